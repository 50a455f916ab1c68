/*
 * Converts between the fixed-width bytes of one column in a record buffer and the values callers
 * use: text, 32-bit whole numbers, currency as an int64 scaled by 10000, and date-times. Each
 * reader checks the column's null bit first and then decodes according to the column type. Numbers
 * pass through an __int128 scaled to four decimals, so any numeric type can be read as or written
 * from any other. Writers call checkWritable, store the value through putScaled, putText or the
 * date forms, and then clear the column's null bit. Values that cannot be read or stored raise
 * TableError naming the column and the file.
 */
#include "table/RecordCodec.h"

#include "core/Conversions.h"
#include "table/ByteOrder.h"
#include "table/CodePage.h"
#include "table/TableError.h"

#include <QDate>
#include <QTime>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kaorvalis::table {

// Stored forms read here:
//   C      text in the table's code page, padded with blanks
//   N, F   ASCII number right-aligned in blanks ("    -15.25"); all blanks is empty
//   I      int32 little-endian
//   Y      int64 little-endian, the value x 10000
//   B      IEEE-754 double little-endian (Visual FoxPro; a 10-byte B is a dBase memo)
//   L      one byte: T/t/Y/y true, F/f/N/n false, blank or ? unknown
//   D      ASCII YYYYMMDD; blanks (or zeros) are empty
//   T      int32 Julian day number, int32 milliseconds since midnight, both little-endian;
//          eight zero bytes are empty

namespace {

// The scale behind every currency value: 15.25 is held as 152500.
constexpr std::int64_t kCurrencyScale = 10000;
constexpr int kCurrencyDecimals = 4;
// The most digits of a number read from text: scaled to its four decimals, 34 digits stay below
// 10^38, which an __int128 holds (up to about 1.7 * 10^38); one digit more could overflow it.
constexpr int kMaxDigits = 34;
// 24 * 60 * 60 * 1000. A stored T time must lie below this.
constexpr std::int32_t kMillisecondsPerDay = 86400000;

// A view of the column's own bytes inside the record; nothing past column.length is read.
std::string_view bytesOf(const char* record, const Column& column)
{
    return {record + column.offset, static_cast<std::size_t>(column.length)};
}

// 10^n built by repeated multiplication. The callers pass small n, such as kCurrencyDecimals minus
// the column's decimals.
__int128 pow10(int n)
{
    __int128 v = 1;
    while (n-- > 0) {
        v *= 10;
    }
    return v;
}

// A NUL counts as a blank, so padding of either kind is trimmed and counts as empty.
bool isBlank(char c)
{
    return c == ' ' || c == '\0';
}

// A decimal number "  -12.345 " scaled to four decimals, halves rounded away from zero.
// nullopt when the text is not such a number; blank (no digits at all) is 0 with blank set.
struct Decimal
{
    __int128 scaled = 0;
    bool blank = false;
};

// Example: "  -12.345 " trims to "-12.345", sets negative, collects 12345 with fraction 3, scales
// by 10^1 to 123450 and returns -123450. "1.23455" keeps 12345, sees the dropped 5, sets roundUp
// and gives 12346. Because the rounding is applied to the magnitude before the sign, halves round
// away from zero.
std::optional<Decimal> parseDecimal(std::string_view s)
{
    std::size_t i = 0;
    std::size_t end = s.size();
    while (i < end && isBlank(s[i])) {
        ++i;
    }
    while (end > i && isBlank(s[end - 1])) {
        --end;
    }
    // Text that is all blank or NUL reads as 0 with blank set, so N and F columns can keep their
    // empty form.
    if (i == end) {
        return Decimal{0, true};
    }
    bool negative = false;
    if (s[i] == '-' || s[i] == '+') {
        negative = s[i] == '-';
        ++i;
    }
    // The sign is stripped here, so value holds only the magnitude.
    __int128 value = 0;
    int digits = 0;
    int fraction = 0;
    bool point = false;
    bool roundUp = false;
    for (; i < end; ++i) {
        const char c = s[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // Dropped decimals count toward the limit too, so the check comes before they are skipped.
        if (++digits > kMaxDigits) {
            return std::nullopt;
        }
        if (point && fraction == kCurrencyDecimals) {
            // Beyond the fourth decimal only the first dropped digit decides the rounding.
            if (fraction++ == kCurrencyDecimals) {
                roundUp = c >= '5';
            }
            continue;
        }
        if (point && fraction > kCurrencyDecimals) {
            continue;
        }
        value = value * 10 + (c - '0');
        if (point) {
            ++fraction;
        }
    }
    // A lone sign or a lone point has no digits and is rejected.
    if (digits == 0) {
        return std::nullopt;
    }
    // Digits beyond the fourth decimal were not collected, so the scale step below treats the
    // value as having exactly four.
    if (fraction > kCurrencyDecimals) {
        fraction = kCurrencyDecimals;
    }
    value *= pow10(kCurrencyDecimals - fraction);
    if (roundUp) {
        ++value;
    }
    return Decimal{negative ? -value : value, false};
}

// Decimal digits of a non-negative value, most significant first. Zero gives "0" because the loop
// always runs at least once.
std::string digitsOf(__int128 magnitude)
{
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude > 0);
    return s;
}

// value / 10^shift rounded to the nearest, halves away from zero.
__int128 roundAway(__int128 value, int shift)
{
    // Example: value -125 with shift 1 gives q = -12 and r = -5. Twice |r| is 10, which reaches f,
    // so q becomes -13.
    const __int128 f = pow10(shift);
    __int128 q = value / f;
    const __int128 r = value % f;
    if ((r < 0 ? -r : r) * 2 >= f) {
        q += value < 0 ? -1 : 1;
    }
    return q;
}

// value / 10000 rounded to the nearest, halves to even, as the ERP's toolkit rounds.
std::optional<std::int32_t> roundToInt32(__int128 scaled)
{
    // Division truncates toward zero, so the remainder keeps the sign of scaled. Its magnitude
    // decides the rounding. Example: 25000 rounds to 2, 35000 to 4, and -35000 to -4.
    __int128 q = scaled / kCurrencyScale;
    const __int128 r = scaled % kCurrencyScale;
    const __int128 twice = (r < 0 ? -r : r) * 2;
    if (twice > kCurrencyScale || (twice == kCurrencyScale && q % 2 != 0)) {
        q += scaled < 0 ? -1 : 1;
    }
    // nullopt tells the caller the value is outside int32. The callers turn this into a
    // TableError.
    if (q < INT32_MIN || q > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(q);
}

// The fixed-point text of a value scaled by 10^decimals: "-15.25", "0.10", "7".
std::string fixedText(__int128 value, int decimals)
{
    // Example: value 10 with 2 decimals gives digits "10", which are padded to "010" so that there
    // is a whole part, and the result is "0.10". With 0 decimals no point is written.
    const bool negative = value < 0;
    std::string digits = digitsOf(negative ? -value : value);
    if (static_cast<int>(digits.size()) <= decimals) {
        digits.insert(0, static_cast<std::size_t>(decimals + 1) - digits.size(), '0');
    }
    std::string text = negative ? "-" : "";
    text += digits.substr(0, digits.size() - static_cast<std::size_t>(decimals));
    if (decimals > 0) {
        text += '.';
        text += digits.substr(digits.size() - static_cast<std::size_t>(decimals));
    }
    return text;
}

// Shortest text of a currency: "15.25", "-0.5", "0".
QString currencyText(std::int64_t scaled)
{
    // Trailing zeros are stripped after fixedText. The stripping stops at the point because the
    // whole part always has a digit. Example: 0 gives "0.0000", then "0.", then "0". The value
    // 100000 gives "10".
    std::string text = fixedText(scaled, kCurrencyDecimals);
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString doubleText(double value)
{
    char buffer[64];
    // std::to_chars with no format gives the shortest text that reads back to the same double. 64
    // bytes is more than any double needs.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QString twoDigits(int v)
{
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

// Writes dd/mm/yyyy, with the year zero-padded to four digits.
QString dateText(QDate d)
{
    return twoDigits(d.day()) + QLatin1Char('/') + twoDigits(d.month()) + QLatin1Char('/') +
           QString::number(d.year()).rightJustified(4, QLatin1Char('0'));
}

// "dd/mm/yyyy", with " hh:mm:ss" unless the time is midnight.
QString dateTimeText(const QDateTime& dt)
{
    QString text = dateText(dt.date());
    const QTime t = dt.time();
    if (t.msecsSinceStartOfDay() != 0) {
        text += QLatin1Char(' ') + twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute()) + QLatin1Char(':') +
                twoDigits(t.second());
    }
    return text;
}

// Reads only ASCII digits, at most maxDigits of them, and moves pos past those it read. Fewer than
// minDigits gives nullopt, and pos stays moved.
std::optional<int> numberAt(QStringView s, qsizetype& pos, int minDigits, int maxDigits)
{
    int value = 0;
    int count = 0;
    while (pos < s.size() && count < maxDigits && s[pos].isDigit() && s[pos].unicode() < 0x80) {
        value = value * 10 + (s[pos].unicode() - u'0');
        ++pos;
        ++count;
    }
    if (count < minDigits) {
        return std::nullopt;
    }
    return value;
}

// "dd/mm/yyyy" optionally followed by " hh:mm[:ss[.zzz]]"; an empty text is an empty value.
std::optional<QDateTime> parseDateTime(QStringView text)
{
    // The year must be exactly four digits. A fifth digit is left unread and then fails the check
    // for a space or the end of the text. QDate rejects dates that do not exist, such as
    // 31/02/2024.
    const QStringView s = text.trimmed();
    qsizetype pos = 0;
    const auto day = numberAt(s, pos, 1, 2);
    if (!day || pos >= s.size() || s[pos++] != u'/') {
        return std::nullopt;
    }
    const auto month = numberAt(s, pos, 1, 2);
    if (!month || pos >= s.size() || s[pos++] != u'/') {
        return std::nullopt;
    }
    const auto year = numberAt(s, pos, 4, 4);
    const QDate date = year ? QDate(*year, *month, *day) : QDate();
    if (!date.isValid()) {
        return std::nullopt;
    }
    int h = 0, m = 0, sec = 0, ms = 0;
    // Any text after the date must be a space and then a time. Hours take one or two digits, and
    // minutes and seconds take exactly two.
    if (pos < s.size()) {
        if (s[pos++] != u' ') {
            return std::nullopt;
        }
        const auto hh = numberAt(s, pos, 1, 2);
        if (!hh || pos >= s.size() || s[pos++] != u':') {
            return std::nullopt;
        }
        const auto mm = numberAt(s, pos, 2, 2);
        if (!mm) {
            return std::nullopt;
        }
        h = *hh;
        m = *mm;
        if (pos < s.size() && s[pos] == u':') {
            ++pos;
            const auto ss = numberAt(s, pos, 2, 2);
            if (!ss) {
                return std::nullopt;
            }
            sec = *ss;
            if (pos < s.size() && s[pos] == u'.') {
                ++pos;
                const auto zzz = numberAt(s, pos, 3, 3);
                if (!zzz) {
                    return std::nullopt;
                }
                ms = *zzz;
            }
        }
        // Text left over after the time is rejected, so "10:30x" fails.
        if (pos != s.size()) {
            return std::nullopt;
        }
    }
    // QTime rejects values out of range, such as hour 24 or minute 60.
    const QTime time(h, m, sec, ms);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time);
}

// Reads the first 8 bytes as YYYYMMDD. The conditional expression picks y, m or d by position and
// appends the digit to it. A non-digit, or a date QDate does not accept, gives nullopt.
std::optional<QDate> storedDate(std::string_view s)
{
    int y = 0, m = 0, d = 0;
    for (int i = 0; i < 8; ++i) {
        if (s[static_cast<std::size_t>(i)] < '0' || s[static_cast<std::size_t>(i)] > '9') {
            return std::nullopt;
        }
        const int digit = s[static_cast<std::size_t>(i)] - '0';
        (i < 4 ? y : i < 6 ? m : d) = (i < 4 ? y : i < 6 ? m : d) * 10 + digit;
    }
    const QDate date(y, m, d);
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

bool blankBytes(std::string_view s)
{
    for (const char c : s) {
        if (!isBlank(c)) {
            return false;
        }
    }
    return true;
}

// True when every byte is '0'. Readers treat "00000000" as an empty date, the same as blanks.
bool zeroDate(std::string_view s)
{
    return s.find_first_not_of('0') == std::string_view::npos;
}

} // namespace

// Raised when the column's type cannot give or take the kind of value asked for. The kind text is
// placed into the message as it is given.
void RecordCodec::failKind(const Column& column, const char* kind) const
{
    throw TableError(QStringLiteral("Column %1 (type %2) of %3 cannot be used as %4.")
                         .arg(column.name, QChar::fromLatin1(column.type), m_fileName, QLatin1String(kind)));
}

void RecordCodec::failValue(const Column& column, const QString& value, const char* kind) const
{
    throw TableError(QStringLiteral("'%1' is not a valid %2 for column %3 of %4.")
                         .arg(value, QLatin1String(kind), column.name, m_fileName));
}

// Only nullable columns in a layout that has a null-flags column can be null. Bit nullBit is
// counted from the low bit of the first flags byte: nullBit 10 is bit 2 of byte 1.
bool RecordCodec::isNull(const char* record, const Column& column) const
{
    if (!column.isNullable() || m_layout.nullFlagsColumn < 0) {
        return false;
    }
    const Column& flags = m_layout.columns[static_cast<std::size_t>(m_layout.nullFlagsColumn)];
    const auto byte = static_cast<unsigned char>(record[flags.offset + column.nullBit / 8]);
    return (byte >> (column.nullBit % 8)) & 1;
}

// Clears only this column's bit, so other columns' null states in the same byte stay as they are.
void RecordCodec::clearNull(char* record, const Column& column) const
{
    if (column.isNullable() && m_layout.nullFlagsColumn >= 0) {
        const Column& flags = m_layout.columns[static_cast<std::size_t>(m_layout.nullFlagsColumn)];
        record[flags.offset + column.nullBit / 8] &= static_cast<char>(~(1 << (column.nullBit % 8)));
    }
}

// Copies the column's bytes and its single null bit. Other bits in the destination's flags byte
// are kept.
void RecordCodec::copyColumn(char* to, const char* from, const Column& column) const
{
    std::memcpy(to + column.offset, from + column.offset, static_cast<std::size_t>(column.length));
    if (column.isNullable() && m_layout.nullFlagsColumn >= 0) {
        const Column& flags = m_layout.columns[static_cast<std::size_t>(m_layout.nullFlagsColumn)];
        const int at = flags.offset + column.nullBit / 8;
        const auto bit = static_cast<char>(1 << (column.nullBit % 8));
        to[at] = static_cast<char>((to[at] & ~bit) | (from[at] & bit));
    }
}

QString RecordCodec::text(const char* record, const Column& column) const
{
    // Opaque columns cannot be read as text.
    if (column.isOpaque()) {
        failKind(column, "text");
    }
    if (isNull(record, column)) {
        return {};
    }
    const std::string_view s = bytesOf(record, column);
    switch (column.type) {
    case 'C': {
        // Trailing blanks and NULs are trimmed before decoding through the table's code page.
        // Leading blanks are kept.
        std::size_t n = s.size();
        while (n > 0 && isBlank(s[n - 1])) {
            --n;
        }
        return m_layout.codePage->decode(s.data(), static_cast<qsizetype>(n));
    }
    case 'N':
    case 'F':
        // Numbers are given as stored, trimmed, with no reformatting or rounding.
        return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())).trimmed();
    case 'I':
        return QString::number(static_cast<std::int32_t>(le32(s.data())));
    case 'Y':
        return currencyText(static_cast<std::int64_t>(le64(s.data())));
    case 'B':
        return doubleText(std::bit_cast<double>(le64(s.data())));
    // Any byte outside the listed letters, such as a blank or '?', reads as an empty (unknown)
    // value.
    case 'L': {
        const char c = s[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y') {
            return QStringLiteral("T");
        }
        if (c == 'F' || c == 'f' || c == 'N' || c == 'n') {
            return QStringLiteral("F");
        }
        return {};
    }
    case 'D': {
        // A date whose bytes are not a valid YYYYMMDD is shown as its raw 8 bytes instead of
        // raising. dateTime raises on the same bytes.
        if (blankBytes(s) || zeroDate(s)) {
            return {};
        }
        const auto date = storedDate(s);
        return date ? dateText(*date) : QString::fromLatin1(s.data(), 8);
    }
    // Every type not listed above is read through dateTime. That call raises failKind for types
    // other than D and T.
    default: { // 'T'
        const QDateTime dt = dateTime(record, column);
        return dt.isValid() ? dateTimeText(dt) : QString();
    }
    }
}

// A null column reads as 0.
std::int32_t RecordCodec::integer(const char* record, const Column& column) const
{
    if (isNull(record, column)) {
        return 0;
    }
    const std::string_view s = bytesOf(record, column);
    switch (column.type) {
    case 'I':
        return static_cast<std::int32_t>(le32(s.data()));
    // A C column must hold a whole number. Empty text reads as 0.
    case 'C': {
        const QString t = text(record, column);
        if (t.isEmpty()) {
            return 0;
        }
        if (const auto v = parseInt32(t)) {
            return *v;
        }
        failValue(column, t, "whole number");
    }
    // Every numeric type passes through currency, so the four-decimal value is rounded half to
    // even. "2.5" gives 2 and "3.5" gives 4. A result outside int32 raises.
    case 'N':
    case 'F':
    case 'Y':
    case 'B': {
        const std::int64_t scaled = currency(record, column);
        if (const auto v = roundToInt32(scaled)) {
            return *v;
        }
        failValue(column, text(record, column), "32-bit whole number");
    }
    default:
        failKind(column, "a whole number");
    }
}

// The result is the value times 10000. A null column gives 0.
std::int64_t RecordCodec::currency(const char* record, const Column& column) const
{
    if (isNull(record, column)) {
        return 0;
    }
    const std::string_view s = bytesOf(record, column);
    switch (column.type) {
    case 'I':
        return std::int64_t{static_cast<std::int32_t>(le32(s.data()))} * kCurrencyScale;
    case 'Y':
        return static_cast<std::int64_t>(le64(s.data()));
    case 'B': {
        // std::round rounds halves away from zero. The range check sits inside int64's limits and
        // is also false for NaN, so such a double raises instead of being cast.
        const double scaled = std::round(std::bit_cast<double>(le64(s.data())) * kCurrencyScale);
        if (!(scaled >= -9.2e18 && scaled <= 9.2e18)) {
            failValue(column, text(record, column), "currency value");
        }
        return static_cast<std::int64_t>(scaled);
    }
    case 'C':
    case 'N':
    case 'F': {
        // A C column is decoded through the code page and then narrowed to Latin-1 before parsing.
        // N and F columns are parsed straight from their bytes. A blank column gives 0 either way.
        const auto d =
            column.type == 'C' ? parseDecimal(text(record, column).toLatin1().toStdString()) : parseDecimal(s);
        if (!d || d->scaled < INT64_MIN || d->scaled > INT64_MAX) {
            failValue(column, text(record, column), "currency value");
        }
        return static_cast<std::int64_t>(d->scaled);
    }
    default:
        failKind(column, "a currency value");
    }
}

// Both D and T give UTC date-times. A D value is at midnight.
QDateTime RecordCodec::dateTime(const char* record, const Column& column) const
{
    if (isNull(record, column)) {
        return {};
    }
    const std::string_view s = bytesOf(record, column);
    if (column.type == 'D') {
        // Blank or all-zero D bytes are empty. Other bytes must form a real YYYYMMDD date, or the
        // read raises.
        if (blankBytes(s) || zeroDate(s)) {
            return {};
        }
        const auto date = storedDate(s);
        if (!date) {
            failValue(column, QString::fromLatin1(s.data(), 8), "date");
        }
        return QDateTime(*date, QTime(0, 0), Qt::UTC);
    }
    if (column.type != 'T') {
        failKind(column, "a date-time");
    }
    // The first four bytes hold the Julian day and the next four hold milliseconds since midnight.
    // Eight zero bytes mean empty.
    const auto day = static_cast<std::int32_t>(le32(s.data()));
    const auto ms = static_cast<std::int32_t>(le32(s.data() + 4));
    if (day == 0 && ms == 0) {
        return {};
    }
    const QDate date = QDate::fromJulianDay(day);
    // A day at or below zero, or milliseconds outside 0 to 86399999, raise with both raw numbers
    // in the message.
    if (day <= 0 || !date.isValid() || ms < 0 || ms >= kMillisecondsPerDay) {
        failValue(column, QStringLiteral("%1 %2").arg(day).arg(ms), "date-time");
    }
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms), Qt::UTC);
}

void RecordCodec::checkWritable(const Column& column) const
{
    if (column.isOpaque() || column.isSystem()) {
        failKind(column, "a value to write");
    }
}

// Bytes longer than the column are cut without an error. Shorter ones are padded with blanks.
void RecordCodec::putText(char* record, const Column& column, const QByteArray& bytes) const
{
    const auto n = std::min<qsizetype>(bytes.size(), column.length);
    std::memcpy(record + column.offset, bytes.constData(), static_cast<std::size_t>(n));
    std::memset(record + column.offset + n, ' ', static_cast<std::size_t>(column.length - n));
}

// scaled holds the value times 10000. shown is only used in error messages.
void RecordCodec::putScaled(char* record, const Column& column, __int128 scaled, const QString& shown) const
{
    char* p = record + column.offset;
    switch (column.type) {
    case 'N':
    case 'F': {
        // Example: scaled 123456 (12.3456) into N 8,2 goes through roundAway(123456, 2) to 1235.
        // fixedText makes "12.35", which is right-aligned as "   12.35". With more than four
        // decimals the value is multiplied up instead.
        const int d = column.decimals;
        const __int128 v =
            d <= kCurrencyDecimals ? roundAway(scaled, kCurrencyDecimals - d) : scaled * pow10(d - kCurrencyDecimals);
        const std::string text = fixedText(v, d);
        // The length is checked before anything is written, so a value that does not fit leaves
        // the column as it was.
        if (static_cast<int>(text.size()) > column.length) {
            throw TableError(QStringLiteral("The value %1 does not fit column %2 (%3 %4,%5) of %6.")
                                 .arg(shown, column.name, QChar::fromLatin1(column.type))
                                 .arg(column.length)
                                 .arg(column.decimals)
                                 .arg(m_fileName));
        }
        std::memset(p, ' ', static_cast<std::size_t>(column.length));
        std::memcpy(p + column.length - static_cast<int>(text.size()), text.data(), text.size());
        break;
    }
    case 'I': {
        // The value is rounded to a whole number with halves away from zero, so 2.5 is stored as
        // 3. Reading through integer rounds halves to even.
        const __int128 v = roundAway(scaled, kCurrencyDecimals);
        if (v < INT32_MIN || v > INT32_MAX) {
            failValue(column, shown, "32-bit whole number");
        }
        putLe32(p, static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
        break;
    }
    case 'Y':
        if (scaled < INT64_MIN || scaled > INT64_MAX) {
            failValue(column, shown, "currency value");
        }
        putLe64(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled)));
        break;
    case 'B':
        // Stored as a double, so values finer than the double can hold are rounded by the
        // conversion.
        putLe64(p, std::bit_cast<std::uint64_t>(static_cast<double>(scaled) / kCurrencyScale));
        break;
    case 'C': {
        // C columns get the shortest currency text, such as "15.25", and raise if it is longer
        // than the column.
        const QString text = currencyText(static_cast<std::int64_t>(scaled));
        if (text.size() > column.length) {
            throw TableError(QStringLiteral("The value %1 does not fit column %2 (C %3) of %4.")
                                 .arg(shown, column.name)
                                 .arg(column.length)
                                 .arg(m_fileName));
        }
        putText(record, column, text.toLatin1());
        break;
    }
    default:
        failKind(column, "a number");
    }
    // Every type that did not raise above reaches this line, so a stored number is never left
    // marked null.
    clearNull(record, column);
}

void RecordCodec::setText(char* record, const Column& column, QStringView value) const
{
    // Opaque and system columns raise before any byte is written.
    checkWritable(column);
    switch (column.type) {
    case 'C':
        // Text encoded in the code page is truncated to the column length by putText without an
        // error.
        putText(record, column, m_layout.codePage->encode(value));
        clearNull(record, column);
        return;
    case 'N':
    case 'F':
    case 'Y':
    case 'B': {
        // Non-Latin-1 characters become '?' in the conversion, and parseDecimal then rejects them.
        const auto d = parseDecimal(value.toLatin1().toStdString());
        if (!d) {
            failValue(column, value.toString(), "number");
        }
        // Blank text empties an N or F column with all blanks. For Y and B, blank text parses as 0
        // and 0 is stored.
        if (d->blank && (column.type == 'N' || column.type == 'F')) {
            std::memset(record + column.offset, ' ', static_cast<std::size_t>(column.length));
            clearNull(record, column);
            return;
        }
        putScaled(record, column, d->scaled, value.toString().trimmed());
        return;
    }
    case 'I': {
        const QString t = value.toString().trimmed();
        // Empty text stores 0. Other text must parse as an int32, and it is then stored through
        // setInteger.
        const auto v = t.isEmpty() ? std::optional<std::int32_t>(0) : parseInt32(t);
        if (!v) {
            failValue(column, value.toString(), "whole number");
        }
        setInteger(record, column, *v);
        return;
    }
    case 'L': {
        // The match ignores case and surrounding blanks. Empty text stores a blank, which reads
        // back as unknown.
        const QString t = value.toString().trimmed().toUpper();
        char c = ' ';
        if (t == u"T" || t == u"Y" || t == u"TRUE" || t == u".T.") {
            c = 'T';
        } else if (t == u"F" || t == u"N" || t == u"FALSE" || t == u".F.") {
            c = 'F';
        } else if (!t.isEmpty()) {
            failValue(column, value.toString(), "logical value");
        }
        record[column.offset] = c;
        clearNull(record, column);
        return;
    }
    default: { // D, T
        // Blank text passes an invalid QDateTime, which setDateTime stores in the empty form of
        // the column type.
        if (value.trimmed().isEmpty()) {
            setDateTime(record, column, QDateTime());
            return;
        }
        const auto dt = parseDateTime(value);
        if (!dt) {
            failValue(column, value.toString(), "date (dd/mm/yyyy)");
        }
        setDateTime(record, column, *dt);
        return;
    }
    }
}

void RecordCodec::setInteger(char* record, const Column& column, std::int32_t value) const
{
    checkWritable(column);
    // A C column gets the plain decimal digits. The column must be long enough for them, sign
    // included.
    if (column.type == 'C') {
        const QString text = QString::number(value);
        if (text.size() > column.length) {
            throw TableError(QStringLiteral("The value %1 does not fit column %2 (C %3) of %4.")
                                 .arg(text, column.name)
                                 .arg(column.length)
                                 .arg(m_fileName));
        }
        putText(record, column, text.toLatin1());
        clearNull(record, column);
        return;
    }
    // The value is scaled into an __int128, so INT32_MIN times 10000 cannot overflow.
    putScaled(record, column, __int128{value} * kCurrencyScale, QString::number(value));
}

void RecordCodec::setCurrency(char* record, const Column& column, std::int64_t value) const
{
    checkWritable(column);
    // value is taken as already scaled by 10000.
    putScaled(record, column, value, currencyText(value));
}

void RecordCodec::setDateTime(char* record, const Column& column, const QDateTime& value) const
{
    checkWritable(column);
    char* p = record + column.offset;
    switch (column.type) {
    // An invalid value writes eight zero bytes, which dateTime reads back as empty. The date and
    // time parts are taken from the value as it is, with no conversion between time zones.
    case 'T':
        if (!value.isValid()) {
            std::memset(p, 0, 8);
        } else {
            putLe32(p, static_cast<std::uint32_t>(value.date().toJulianDay()));
            putLe32(p + 4, static_cast<std::uint32_t>(value.time().msecsSinceStartOfDay()));
        }
        break;
    case 'D':
        if (!value.isValid()) {
            std::memset(p, ' ', 8);
        } else {
            const QDate d = value.date();
            // YYYYMMDD holds only four-digit years, so years outside 1 to 9999 raise before any
            // byte is written.
            if (d.year() < 1 || d.year() > 9999) {
                failValue(column, dateText(d), "date");
            }
            const QByteArray text = (QString::number(d.year()).rightJustified(4, QLatin1Char('0')) +
                                     twoDigits(d.month()) + twoDigits(d.day()))
                                        .toLatin1();
            std::memcpy(p, text.constData(), 8);
        }
        break;
    case 'C':
        // A C column gets dd/mm/yyyy with the time added unless it is midnight. An invalid value
        // stores all blanks.
        putText(record, column, value.isValid() ? dateTimeText(value).toLatin1() : QByteArray());
        break;
    default:
        failKind(column, "a date-time");
    }
    clearNull(record, column);
}

// Compares without raising. A null column equals only 0.
bool RecordCodec::equalsInteger(const char* record, const Column& column, std::int32_t value) const
{
    if (isNull(record, column)) {
        return value == 0;
    }
    const std::string_view s = bytesOf(record, column);
    switch (column.type) {
    case 'I':
        return static_cast<std::int32_t>(le32(s.data())) == value;
    case 'Y':
        return static_cast<std::int64_t>(le64(s.data())) == std::int64_t{value} * kCurrencyScale;
    case 'B':
        // A B value must equal the integer exactly, so 2.0000001 is not equal to 2.
        return std::bit_cast<double>(le64(s.data())) == value;
    case 'C':
    case 'N':
    case 'F': {
        // Raw bytes are parsed here, C included. Text that is not a number gives false, and blank
        // text equals 0.
        const auto d = parseDecimal(s);
        return d && d->scaled == __int128{value} * kCurrencyScale;
    }
    default:
        return false;
    }
}

// A new record starts as all blanks. Binary column types are then zeroed so that they read as 0 or
// empty: I, Y, T, 8-byte B, system columns and, in Visual FoxPro tables, opaque columns other than
// V.
QByteArray RecordCodec::blankRecord() const
{
    QByteArray record(static_cast<qsizetype>(m_layout.recordLength), ' ');
    for (const Column& c : m_layout.columns) {
        const bool binary = c.type == 'I' || c.type == 'Y' || c.type == 'T' || (c.type == 'B' && c.length == 8) ||
                            c.isSystem() || (m_layout.isVisualFoxPro() && c.isOpaque() && c.type != 'V');
        if (binary) {
            std::memset(record.data() + c.offset, 0, static_cast<std::size_t>(c.length));
        }
    }
    // Every nullable column starts marked null. Its bit is set after the zeroing above, so the bit
    // survives.
    if (m_layout.nullFlagsColumn >= 0) {
        const Column& flags = m_layout.columns[static_cast<std::size_t>(m_layout.nullFlagsColumn)];
        for (const Column& c : m_layout.columns) {
            if (c.isNullable()) {
                record[flags.offset + c.nullBit / 8] |= static_cast<char>(1 << (c.nullBit % 8));
            }
        }
    }
    return record;
}

} // namespace kaorvalis::table
