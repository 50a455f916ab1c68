#include "api/Json.h"

#include <rapidjson/reader.h>

#include <string>
#include <string_view>
#include <vector>

namespace kaorvalis::api {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// End of the JSON number that starts at pos, or npos when the text there is not one.
std::size_t numberEnd(std::string_view text, std::size_t pos)
{
    const std::size_t n = text.size();
    std::size_t i = pos;
    if (i < n && text[i] == '-') {
        ++i;
    }
    if (i >= n || !isDigit(text[i])) {
        return std::string_view::npos;
    }
    if (text[i] == '0') {
        ++i;
    } else {
        while (i < n && isDigit(text[i])) {
            ++i;
        }
    }
    if (i + 1 < n && text[i] == '.' && isDigit(text[i + 1])) {
        i += 2;
        while (i < n && isDigit(text[i])) {
            ++i;
        }
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j])) {
                ++j;
            }
            i = j;
        }
    }
    return i;
}

/// RapidJSON 1.1.0 refuses literals beyond double range (kParseErrorNumberTooBig) even when asked
/// for raw numbers. So every number outside strings is lifted out before it parses: its text is
/// kept in document order and the token is replaced by "0" padded with blanks, which is valid
/// exactly where the original was. The parser then meets each number in the same order.
std::vector<QString> liftNumbers(std::string& text)
{
    std::vector<QString> literals;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                i += text[i] == '\\' ? 2 : 1;
            }
            ++i;
        } else if (c == '-' || isDigit(c)) {
            const std::size_t end = numberEnd(text, i);
            if (end == std::string_view::npos) {
                ++i;
                continue;
            }
            literals.push_back(QString::fromLatin1(text.data() + i, static_cast<qsizetype>(end - i)));
            text[i] = '0';
            for (std::size_t k = i + 1; k < end; ++k) {
                text[k] = ' ';
            }
            i = end;
        } else {
            ++i;
        }
    }
    return literals;
}

class Builder
{
public:
    explicit Builder(std::vector<QString> numbers) : m_numbers(std::move(numbers)) {}

    bool Null() { return put(JsonValue::null()); }
    bool Bool(bool b) { return put(JsonValue::boolean(b)); }
    // Never called with kParseNumbersAsStringsFlag; present because the handler concept needs them.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char*, rapidjson::SizeType, bool)
    {
        if (m_nextNumber >= m_numbers.size()) {
            return false;
        }
        return put(JsonValue::number(std::move(m_numbers[m_nextNumber++])));
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return put(JsonValue::string(QString::fromUtf8(text, static_cast<qsizetype>(length))));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        m_key = QString::fromUtf8(text, static_cast<qsizetype>(length));
        return true;
    }
    bool StartObject() { return open(JsonValue::object()); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::array()); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    std::optional<JsonValue> take()
    {
        if (!m_stack.empty() || !m_root || m_nextNumber != m_numbers.size()) {
            return std::nullopt;
        }
        return std::move(m_root);
    }

private:
    struct Frame
    {
        JsonValue container;
        QString key; // the member name the container goes under in its parent
    };

    bool put(JsonValue value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
        } else if (m_stack.back().container.isObject()) {
            m_stack.back().container.add(std::move(m_key), std::move(value));
        } else {
            m_stack.back().container.append(std::move(value));
        }
        return true;
    }

    bool open(JsonValue container)
    {
        if (static_cast<int>(m_stack.size()) >= kJsonMaxDepth) {
            return false;
        }
        m_stack.push_back(Frame{std::move(container), std::move(m_key)});
        return true;
    }

    bool close()
    {
        Frame frame = std::move(m_stack.back());
        m_stack.pop_back();
        m_key = std::move(frame.key);
        return put(std::move(frame.container));
    }

    std::vector<QString> m_numbers;
    std::size_t m_nextNumber = 0;
    std::vector<Frame> m_stack;
    QString m_key;
    std::optional<JsonValue> m_root;
};

} // namespace

std::optional<JsonValue> parseJson(QStringView text)
{
    // U+0000 is never valid JSON text, but RapidJSON's string stream would take it for the end
    // and accept whatever came before it.
    if (text.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    // The text is our own UTF-8 from a QString, so the parser never meets invalid or truncated
    // sequences (RapidJSON 1.1.0 can read past its buffer on those).
    const QByteArray utf8 = text.toUtf8();
    std::string buffer(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    Builder builder(liftNumbers(buffer));
    rapidjson::Reader reader;
    rapidjson::StringStream stream(buffer.c_str());
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (reader.Parse<kFlags>(stream, builder).IsError()) {
        return std::nullopt;
    }
    return builder.take();
}

} // namespace kaorvalis::api
