/*
 * Reads text as a 32-bit integer under the rules parseInt32 keeps; StrToInt and StrToIntDef differ
 * only on failure, raising or answering the default.
 */
#include "core/Conversions.h"

#include "core/Error.h"

namespace kaorvalis {

namespace {

// Answers -1 for a non-digit or a digit too large for the base: 'a' in base 10 gives 10, not below
// 10, so -1.
int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int v = -1;
    if (u >= u'0' && u <= u'9') {
        v = u - u'0';
    } else if (u >= u'a' && u <= u'f') {
        v = u - u'a' + 10;
    } else if (u >= u'A' && u <= u'F') {
        v = u - u'A' + 10;
    }
    return v < base ? v : -1;
}

} // namespace

std::optional<std::int32_t> parseInt32(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    // Only spaces are skipped. A trailing blank fails, since every later character must be a
    // digit.
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it ("-", "$", "0x") is refused, as is empty text.
    if (i >= n) {
        return std::nullopt;
    }
    // Hexadecimal covers the full 32-bit pattern ($FFFFFFFF is -1); decimal is range checked.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    std::uint64_t value = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Checked after every digit, so value stays far below the uint64 range; "2147483648"
        // passes only when negative.
        if (value > limit) {
            return std::nullopt;
        }
    }
    if (base == 16) {
        auto bits = static_cast<std::uint32_t>(value);
        if (negative) {
            // Unsigned negation wraps: "-$1" gives 0xFFFFFFFF, read as -1.
            bits = 0u - bits;
        }
        return static_cast<std::int32_t>(bits);
    }
    // "-2147483648" negates 2147483648 in 64 bits, which then fits int32 exactly.
    const auto signedValue = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(signedValue);
}

std::int32_t StrToInt(const QString& text)
{
    if (const auto v = parseInt32(text)) {
        return *v;
    }
    throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

std::int32_t StrToIntDef(const QString& text, std::int32_t fallback)
{
    return parseInt32(text).value_or(fallback);
}

} // namespace kaorvalis
