/*
 * Builds the sandbox's HTTP answers and takes request targets apart. json and message wrap a JSON
 * value, or a {"message"} object, with a status. paged cuts an item list into one page in the
 * paginator's shape. Route splits a target into area, decoded segments, decoded query pairs and
 * the raw resource; its is and param methods let the handlers match paths and read parameters.
 */
#include "sandbox/Answers.h"

#include "sandbox/Validation.h"

#include <QByteArray>

#include <algorithm>

namespace kaorvalis::sandbox {

using api::JsonValue;

namespace {

// Query components treat '+' as a space, path segments do not; '+' is replaced before
// percent-decoding so an encoded "%2B" still yields a literal plus.
QString decoded(QByteArray text, bool plusIsSpace)
{
    if (plusIsSpace) {
        text.replace('+', ' ');
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

} // namespace

HttpAnswer json(int status, const JsonValue& value)
{
    return HttpAnswer{status, value.toJson().toStdString()};
}

HttpAnswer message(int status, const QString& text)
{
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("message"), JsonValue::string(text));
    return json(status, o);
}

JsonValue paged(const std::vector<JsonValue>& items, QStringView pageText)
{
    const std::int32_t total = static_cast<std::int32_t>(items.size());
    // Rounded up and never below 1: if kPerPage were 15, 31 items would give 3 pages and no items
    // 1 page.
    const std::int32_t lastPage = std::max(1, (total + Platform::kPerPage - 1) / Platform::kPerPage);
    const std::optional<std::int32_t> asked = parseDecimal(pageText);
    // A page that is not a number, or below 1, is the first; a page past the end is empty.
    const std::int32_t page = asked && *asked >= 1 ? *asked : 1;
    // Kept in 64 bits so a very large page number cannot overflow; such a page lies past the end
    // and gets an empty data array with null from and to.
    const std::int64_t first = (static_cast<std::int64_t>(page) - 1) * Platform::kPerPage;
    JsonValue data = JsonValue::array();
    for (std::int64_t i = first; i < total && i < first + Platform::kPerPage; ++i) {
        data.append(items[static_cast<std::size_t>(i)]);
    }
    const bool empty = data.size() == 0;
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("current_page"), JsonValue::integer(page));
    o.add(QStringLiteral("data"), std::move(data));
    // Positions are 1-based: at 15 per page, page 3 of 31 items has from 31 and, clamped by total,
    // to 31.
    o.add(QStringLiteral("from"), empty ? JsonValue::null() : JsonValue::integer(first + 1));
    o.add(QStringLiteral("last_page"), JsonValue::integer(lastPage));
    o.add(QStringLiteral("per_page"), JsonValue::integer(Platform::kPerPage));
    o.add(QStringLiteral("to"),
          empty ? JsonValue::null() : JsonValue::integer(std::min<std::int64_t>(first + Platform::kPerPage, total)));
    o.add(QStringLiteral("total"), JsonValue::integer(total));
    return o;
}

Platform::Route::Route(const std::string& target)
{
    const QByteArray raw = QByteArray::fromStdString(target);
    // E.g. "/api/pos/7?page=2&q=a+b" gives area "api", segments ["pos","7"], query
    // [("page","2"),("q","a b")] and resource "pos/7?page=2&q=a+b".
    const qsizetype mark = raw.indexOf('?');
    const QByteArray path = mark < 0 ? raw : raw.left(mark);
    if (mark >= 0) {
        for (const QByteArray& pair : raw.mid(mark + 1).split('&')) {
            // Empty pairs from "&&" or a trailing '&' are ignored; a name without '=' gets an
            // empty value.
            if (pair.isEmpty()) {
                continue;
            }
            const qsizetype eq = pair.indexOf('=');
            query.emplace_back(decoded(eq < 0 ? pair : pair.left(eq), true),
                               eq < 0 ? QString() : decoded(pair.mid(eq + 1), true));
        }
    }
    QList<QByteArray> parts = path.split('/');
    if (!parts.isEmpty() && parts.front().isEmpty()) {
        parts.removeFirst();
    }
    if (!parts.isEmpty()) {
        area = decoded(parts.takeFirst(), false);
    }
    for (const QByteArray& part : parts) {
        segments.push_back(decoded(part, false));
    }
    const QByteArray prefix = "/" + area.toUtf8() + "/";
    // The resource keeps its query and percent escapes; a target that does not start with "/area/"
    // is kept whole.
    resource = QString::fromUtf8(raw.startsWith(prefix) ? raw.mid(prefix.size()) : raw);
}

QString Platform::Route::param(QStringView name) const
{
    // The first pair with that name wins; an absent name gives an empty QString.
    for (const auto& [key, value] : query) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool Platform::Route::is(std::initializer_list<QStringView> path) const
{
    // The counts must match, so {u"pos", {}} matches "pos/7" but neither "pos" nor "pos/7/x".
    if (path.size() != segments.size()) {
        return false;
    }
    auto segment = segments.begin();
    for (const QStringView part : path) {
        if (!part.isEmpty() && part != *segment) {
            return false;
        }
        ++segment;
    }
    return true;
}

} // namespace kaorvalis::sandbox
