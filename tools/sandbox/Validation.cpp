/*
 * Reads members of a parsed request body and turns each missing, null, mistyped or out-of-range
 * member into an ApiError 422 whose Portuguese message names the member. present() makes null
 * count the same as missing for every reader. Each required reader calls its optional counterpart
 * and adds only the check for absence. Integers and amounts accept either a JSON number or a
 * string and read both through the value's trimmed text, and both parsers refuse the text unless
 * all of it is consumed.
 */
#include "sandbox/Validation.h"

#include "sandbox/SandboxError.h"

#include <charconv>
#include <cmath>

namespace kaorvalis::sandbox {

namespace {

constexpr int kUnprocessable = 422;
// Inclusive upper bound, compared as a double before the value is rounded to cents.
constexpr double kMaxAmount = 999999999.99;

[[noreturn]] void reject(const QString& text)
{
    throw ApiError(kUnprocessable, text);
}

// The pattern's %1 is replaced by the member name, so every message says which member was wrong.
QString fieldText(const char16_t* pattern, QStringView name)
{
    return QString::fromUtf16(pattern).arg(name);
}

const api::JsonValue* present(const api::JsonValue& body, QStringView name)
{
    const api::JsonValue* value = body.member(name);
    return value && !value->isNull() ? value : nullptr;
}

// Uses the general format, so exponent forms pass: "1e2" gives 100. Trailing characters ("12abc"),
// an empty text and an infinite or NaN result give nothing. Characters outside Latin-1 become '?'
// in the conversion and then fail.
std::optional<double> parseNumber(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    double value = 0;
    const char* end = latin.constData() + latin.size();
    const auto [ptr, ec] = std::from_chars(latin.constData(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || latin.isEmpty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> parseDecimal(QStringView text)
{
    const QByteArray latin = text.toLatin1();
    // A leading plus is refused, so "+5" fails while "-5" passes. A value beyond 32 bits, such as
    // "2147483648", fails through the from_chars error check below.
    if (latin.isEmpty() || latin.startsWith('+')) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    const char* end = latin.constData() + latin.size();
    const auto [ptr, ec] = std::from_chars(latin.constData(), end, value);
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

api::JsonValue bodyObject(const std::string& body)
{
    std::optional<api::JsonValue> parsed =
        api::parseJson(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
    // Invalid JSON, an array or a lone scalar all get the same message.
    if (!parsed || !parsed->isObject()) {
        reject(QStringLiteral("O corpo da requisição deve ser um objeto JSON."));
    }
    return std::move(*parsed);
}

QString requiredText(const api::JsonValue& body, QStringView name)
{
    const QString text = optionalText(body, name);
    // An empty string counts as missing and gets the "obrigatório" message, not a type error.
    if (text.isEmpty()) {
        reject(fieldText(u"O campo %1 é obrigatório.", name));
    }
    return text;
}

QString optionalText(const api::JsonValue& body, QStringView name)
{
    const api::JsonValue* value = present(body, name);
    if (!value) {
        return {};
    }
    // Numbers, booleans, arrays and objects are refused here rather than converted.
    if (value->kind() != api::JsonValue::Kind::String) {
        reject(fieldText(u"O campo %1 deve ser um texto.", name));
    }
    return value->text();
}

std::int32_t requiredInteger(const api::JsonValue& body, QStringView name)
{
    const std::optional<std::int32_t> value = optionalInteger(body, name);
    if (!value) {
        reject(fieldText(u"O campo %1 é obrigatório.", name));
    }
    return *value;
}

std::optional<std::int32_t> optionalInteger(const api::JsonValue& body, QStringView name)
{
    const api::JsonValue* value = present(body, name);
    if (!value) {
        return std::nullopt;
    }
    // A string such as " 42 " is trimmed and accepted, while "4.2" or "42a" gets the whole-number
    // message. Booleans and objects fail without being parsed.
    const bool textual = value->kind() == api::JsonValue::Kind::Number || value->kind() == api::JsonValue::Kind::String;
    const std::optional<std::int32_t> number = textual ? parseDecimal(value->text().trimmed()) : std::nullopt;
    if (!number) {
        reject(fieldText(u"O campo %1 deve ser um número inteiro.", name));
    }
    return number;
}

Amount requiredAmount(const api::JsonValue& body, QStringView name)
{
    const api::JsonValue* value = present(body, name);
    if (!value) {
        reject(fieldText(u"O campo %1 é obrigatório.", name));
    }
    const bool textual = value->kind() == api::JsonValue::Kind::Number || value->kind() == api::JsonValue::Kind::String;
    const QString literal = value->text().trimmed();
    const std::optional<double> number = textual ? parseNumber(literal) : std::nullopt;
    if (!number) {
        reject(fieldText(u"O campo %1 deve ser um número.", name));
    }
    // Zero and negatives fail, and so does anything above 999999999.99.
    if (*number <= 0 || *number > kMaxAmount) {
        reject(fieldText(u"O campo %1 deve estar entre 0,01 e 999999999,99.", name));
    }
    // Example: 10.50 gives 1050 cents. A positive value that rounds to no cents, such as 0.004
    // (0.4, rounded to 0), is refused by the next check.
    const auto cents = static_cast<std::int64_t>(std::llround(*number * 100));
    if (cents < 1) {
        reject(fieldText(u"O campo %1 deve estar entre 0,01 e 999999999,99.", name));
    }
    // A number is echoed as it was written; a text is written back as a plain JSON number.
    const bool isNumber = value->kind() == api::JsonValue::Kind::Number;
    return Amount{isNumber ? literal : api::JsonValue::floating(*number).text(), cents};
}

} // namespace kaorvalis::sandbox
