/*
 * Reads typed values out of the members of a parsed JSON object, for the answer parsers. Every
 * reader starts from usable, which treats an absent object, a missing member and JSON null alike
 * as no value. It then converts the member's text: JSONInt through parseInt32, JSONFloat through a
 * strict decimal check before from_chars, and JSONBool by literal or by case-folded text. Any
 * failure gives the type's default, so a caller cannot tell a real zero from an unreadable value.
 */
#include "api/JsonReaders.h"

#include "core/Conversions.h"

#include <charconv>

namespace kaorvalis::api {

namespace {

const JsonValue* usable(const JsonValue* object, QStringView name)
{
    // Null is folded into "missing" here, so every reader gives its default for it.
    const JsonValue* value = object ? object->member(name) : nullptr;
    return value && !value->isNull() ? value : nullptr;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// Digits with an optional fraction and exponent, and at least one digit before the exponent:
/// what from_chars would accept beyond that (inf, nan, hexadecimal) is no number here.
bool isDecimalNumber(std::string_view text)
{
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // Refuses an empty text, ".", ".e5" and "e5"; "5.", ".5" and "1e3" pass.
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        // An exponent mark must carry digits, so "1e" and "1e+" are refused rather than read as 1.
        if (i >= text.size() || !isDigit(text[i])) {
            return false;
        }
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
    }
    return i == text.size();
}

} // namespace

QString JSONStr(const JsonValue* object, QStringView name)
{
    const JsonValue* value = usable(object, name);
    return value ? value->text() : QString();
}

std::int32_t JSONInt(const JsonValue* object, QStringView name)
{
    // Reads the text of any kind of value, so the string "42" and the number 42 give the same text
    // to parse.
    const QString text = JSONStr(object, name);
    // Decimal only: the toolkit's "$FF" and "0x10" forms are no integers in an answer.
    if (text.contains(u'$') || text.contains(u'x') || text.contains(u'X')) {
        // Checked before parsing, so "0x10" gives 0 whatever parseInt32 would make of it.
        return 0;
    }
    return parseInt32(text).value_or(0);
}

bool JSONBool(const JsonValue* object, QStringView name)
{
    const JsonValue* value = usable(object, name);
    if (!value) {
        return false;
    }
    // The literal true needs no text check; a literal false falls through to its text "false",
    // which fails the length test.
    if (value->kind() == JsonValue::Kind::True) {
        return true;
    }
    const QString text = value->text();
    static constexpr char16_t kTrue[] = u"TRUE";
    if (text.size() != 4) {
        return false;
    }
    for (qsizetype i = 0; i < 4; ++i) {
        char16_t c = text[i].unicode();
        // Only ASCII letters are folded, so "True" and "tRuE" match while a non-ASCII look-alike
        // does not.
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        if (c != kTrue[i]) {
            return false;
        }
    }
    return true;
}

long double JSONFloat(const JsonValue* object, QStringView name)
{
    const QString text = JSONStr(object, name);
    qsizetype start = 0;
    // Only blanks are skipped, not tabs: "  -2.5" reads as -2.5.
    while (start < text.size() && text[start] == u' ') {
        ++start;
    }
    const QByteArray latin = text.sliced(start).toLatin1();
    std::string_view digits(latin.constData(), static_cast<std::size_t>(latin.size()));
    bool negative = false;
    // The sign is taken off by hand because the decimal check admits digits only, and from_chars
    // would refuse a leading "+".
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // toLatin1 turns every other character into "?", which no number contains.
    if (!isDecimalNumber(digits)) {
        return 0.0L;
    }
    long double value = 0.0L;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Out-of-range text such as "1e99999" sets an error and also yields 0; trailing text is
    // already excluded by the check.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return 0.0L;
    }
    return negative ? -value : value;
}

} // namespace kaorvalis::api
