/*
 * Builds and queries the JSON values of the platform's requests and answers. The factories make
 * each kind, and numbers are stored as literal text, with formatDouble writing a double's literal.
 * An object holds its names and values in two parallel vectors. find walks a dotted path with [n]
 * indexes through member and at, and valueAt turns the result into text or raises a path or
 * conversion error.
 */
#include "api/Json.h"

#include "api/JsonError.h"

#include <array>
#include <charconv>
#include <cmath>

namespace kaorvalis::api {

namespace {

/// "%.15g" without the C library's locale, its exponent written the way the platform has always
/// received it: 1E20, 1E-5 (no plus sign, no leading zeros). Ordinary amounts have no exponent.
QString formatDouble(double value)
{
    if (value == 0.0) {
        return QStringLiteral("0"); // also for -0.0
    }
    std::array<char, 64> buffer{};
    // Precision 15 in general format behaves like "%.15g": 0.30000000000000004 becomes "0.3", and
    // 1e20 comes out as "1e+20", which the lines below rewrite as "1E20". 1e-5 comes out as
    // "1e-05" and leaves as "1E-5".
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
    const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const auto e = text.find('e');
    if (e == std::string_view::npos) {
        return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    }
    std::string_view exponent = text.substr(e + 1);
    const bool negative = exponent.front() == '-';
    exponent.remove_prefix(1); // to_chars always writes a sign
    while (exponent.size() > 1 && exponent.front() == '0') {
        exponent.remove_prefix(1);
    }
    std::string out(text.substr(0, e));
    out += negative ? "E-" : "E";
    out += exponent;
    return QString::fromLatin1(out.data(), static_cast<qsizetype>(out.size()));
}

// The type name a JsonConversionError reports for a value that is not a scalar.
QString kindClassName(JsonValue::Kind kind)
{
    switch (kind) {
    case JsonValue::Kind::Object:
        return QStringLiteral("TJSONObject");
    case JsonValue::Kind::Array:
        return QStringLiteral("TJSONArray");
    default:
        return QStringLiteral("TJSONValue");
    }
}

} // namespace

JsonValue JsonValue::object()
{
    return JsonValue(Kind::Object);
}

JsonValue JsonValue::array()
{
    return JsonValue(Kind::Array);
}

JsonValue JsonValue::string(QString text)
{
    return JsonValue(Kind::String, std::move(text));
}

JsonValue JsonValue::number(QString literal)
{
    return JsonValue(Kind::Number, std::move(literal));
}

JsonValue JsonValue::integer(std::int64_t value)
{
    return JsonValue(Kind::Number, QString::number(value));
}

JsonValue JsonValue::floating(long double value)
{
    // Rounding comes first, so a long double beyond double range, such as 1e5000L, becomes
    // infinity here and is refused.
    const auto rounded = static_cast<double>(value);
    if (!std::isfinite(rounded)) {
        throw JsonWriteError(QStringLiteral("Invalid floating point value"));
    }
    return JsonValue(Kind::Number, formatDouble(rounded));
}

JsonValue JsonValue::boolean(bool value)
{
    return JsonValue(value ? Kind::True : Kind::False);
}

QString JsonValue::text() const
{
    switch (m_kind) {
    case Kind::String:
    case Kind::Number:
        return m_text;
    case Kind::True:
        return QStringLiteral("true");
    case Kind::False:
        return QStringLiteral("false");
    default:
        return {};
    }
}

const JsonValue* JsonValue::member(QStringView name) const
{
    if (m_kind != Kind::Object) {
        return nullptr;
    }
    for (std::size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == name) {
            return &m_items[i];
        }
    }
    return nullptr;
}

JsonValue& JsonValue::add(QString name, JsonValue value)
{
    m_names.push_back(std::move(name));
    m_items.push_back(std::move(value));
    return m_items.back();
}

JsonValue& JsonValue::append(JsonValue value)
{
    m_items.push_back(std::move(value));
    return m_items.back();
}

const JsonValue* JsonValue::find(const QString& path) const
{
    const JsonValue* current = this;
    qsizetype i = 0;
    const qsizetype n = path.size();
    // Trace for "data[0].id": "data" is looked up as a member and i stops on '['. The index 0
    // picks the first element, and the '.' after ']' is skipped. Then "id" is looked up. A missing
    // member makes current null and ends the loop; an empty path returns this value itself.
    while (current && i < n) {
        if (path[i] == u'[') {
            const qsizetype close = path.indexOf(u']', i);
            if (close < 0 || !current->isArray()) {
                return nullptr;
            }
            bool ok = false;
            const qsizetype index = QStringView(path).sliced(i + 1, close - i - 1).toLongLong(&ok);
            // A negative or out-of-range index, or non-numeric text such as "[x]", gives nullptr
            // rather than an exception from at().
            if (!ok || index < 0 || index >= current->size()) {
                return nullptr;
            }
            current = &current->at(index);
            i = close + 1;
            if (i < n && path[i] == u'.') {
                ++i;
            }
            continue;
        }
        qsizetype end = i;
        while (end < n && path[end] != u'.' && path[end] != u'[') {
            ++end;
        }
        current = current->member(QStringView(path).sliced(i, end - i));
        i = end < n && path[end] == u'.' ? end + 1 : end;
    }
    return current;
}

QString JsonValue::valueAt(const QString& path) const
{
    const JsonValue* value = find(path);
    if (!value) {
        throw JsonPathError(path);
    }
    // A null found at the path is not an error: its text() is empty, so valueAt returns an empty
    // string.
    if (value->isObject() || value->isArray()) {
        throw JsonConversionError(kindClassName(value->kind()), QStringLiteral("string"));
    }
    return value->text();
}

} // namespace kaorvalis::api
