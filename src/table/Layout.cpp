/*
 * Reads the header of a dBase or FoxPro table into a Layout and rejects any header whose numbers
 * cannot all be true. parseLayout checks the version byte and code page mark first, then reads the
 * record count and lengths. It then walks the 32-byte field descriptors until the 0x0D mark or the
 * header's end, giving each column the next free offset in the record. Last, assignNullBits
 * numbers the NULL bits once every column is known. Each check throws a TableError naming the
 * file, and fixedWidth gives the widths that both this parser and table creation enforce.
 */
#include "table/Layout.h"

#include "table/ByteOrder.h"
#include "table/CodePage.h"
#include "table/TableError.h"

#include <algorithm>
#include <array>

namespace kaorvalis::table {

// Table file header, little-endian:
//
// | offset | size | meaning                                                                   |
// |--------|------|---------------------------------------------------------------------------|
// | 0      | 1    | version: 0x03 dBase III / FoxPro 2.x, 0x83 the same with a memo file,      |
// |        |      | 0xF5 FoxPro 2.x with memo, 0x30 / 0x31 / 0x32 Visual FoxPro               |
// | 1      | 3    | date of the last update: year % 100, month, day                           |
// | 4      | 4    | record count                                                              |
// | 8      | 2    | header length: offset of the first record                                 |
// | 10     | 2    | record length, deletion flag included                                     |
// | 12     | 16   | reserved                                                                  |
// | 28     | 1    | table flags: 0x01 structural .cdx, 0x02 memo, 0x04 database container     |
// | 29     | 1    | code page mark                                                            |
// | 30     | 2    | reserved                                                                  |
// | 32     | 32 n | field descriptors, ended by 0x0D                                          |
// |        | 263  | Visual FoxPro only: the database container backlink after the 0x0D        |
//
// Field descriptor:
//
// | offset | size | meaning                                                                   |
// |--------|------|---------------------------------------------------------------------------|
// | 0      | 11   | name, ASCII, NUL padded                                                   |
// | 11     | 1    | type letter                                                               |
// | 12     | 4    | offset in the record (Visual FoxPro; zero in older tables, so not used)   |
// | 16     | 1    | length                                                                    |
// | 17     | 1    | decimals                                                                  |
// | 18     | 1    | flags: 0x01 system (hidden) column, 0x02 nullable, 0x04 binary            |
// | 19     | 13   | reserved, autoincrement state                                             |

namespace {

constexpr std::uint8_t kDescriptorEnd = 0x0D;
constexpr int kDescriptorSize = 32;
constexpr int kNameSize = 11;
constexpr std::uint8_t kFlagSystem = 0x01;
constexpr std::uint8_t kFlagNullable = 0x02;
constexpr std::uint8_t kTableFlagStructuralIndex = 0x01;
// Widest N or F column accepted; a wider numeric descriptor is taken as damage.
constexpr int kMaxNumericWidth = 32;

// Any other first byte gets its own "not a table of a known kind" error rather than the "damaged"
// wording of fail.
constexpr std::array<std::uint8_t, 6> kKnownVersions = {0x03, 0x83, 0xF5, 0x30, 0x31, 0x32};

// Reads the byte unsigned, so marks such as 0xF5 or 0x83 compare equal to the constants even where
// char is signed.
std::uint8_t byteAt(QByteArrayView bytes, qsizetype i)
{
    return static_cast<std::uint8_t>(bytes[i]);
}

[[noreturn]] void fail(const QString& fileName, const QString& what)
{
    throw TableError(QStringLiteral("The table %1 is damaged or is not a table: %2.").arg(fileName, what));
}

// Expects d to hold one whole 32-byte descriptor. Flags are read only for Visual FoxPro, so older
// tables never get system or nullable columns.
Column parseDescriptor(QByteArrayView d, bool visualFoxPro, const QString& fileName)
{
    Column column;
    int nameLength = 0;
    // The name ends at its first NUL or after 11 bytes, so an 11-byte name with no NUL is still
    // read whole.
    while (nameLength < kNameSize && d[nameLength] != '\0') {
        ++nameLength;
    }
    column.name = QString::fromLatin1(d.data(), nameLength);
    if (column.name.trimmed().isEmpty()) {
        fail(fileName, QStringLiteral("a column has no name"));
    }
    column.type = d[11];
    column.length = byteAt(d, 16);
    column.decimals = byteAt(d, 17);
    column.flags = visualFoxPro ? byteAt(d, 18) : 0;
    if (column.length == 0) {
        fail(fileName, QStringLiteral("column %1 has no width").arg(column.name));
    }
    // A type of fixed width must match it exactly: a D column declared 10 wide fails with "column
    // X of type D is 10 bytes wide".
    const int fixed = fixedWidth(column.type, visualFoxPro);
    if (fixed != 0 && column.length != fixed) {
        fail(fileName, QStringLiteral("column %1 of type %2 is %3 bytes wide")
                           .arg(column.name, QChar::fromLatin1(column.type))
                           .arg(column.length));
    }
    if (column.type == 'N' || column.type == 'F') {
        // There must be at least one place besides the decimals: N(5,2) passes, while N(5,5) and
        // N(33,0) fail.
        if (column.length > kMaxNumericWidth || column.decimals >= column.length) {
            fail(fileName, QStringLiteral("numeric column %1 is %2 wide with %3 decimals")
                               .arg(column.name)
                               .arg(column.length)
                               .arg(column.decimals));
        }
    } else if (column.type != 'Y') {
        // Only N, F and Y keep their decimals; any other type has its decimals byte forced to 0.
        column.decimals = 0;
    }
    return column;
}

// Visual FoxPro gives each varchar/varbinary column a bit that says "shorter than the width" and
// each nullable column a bit that says NULL, in column order. Only the NULL bits are used here,
// but the length bits shift their numbering.
void assignNullBits(Layout& layout, const QString& fileName)
{
    // Running bit number, shared by the length bits and the NULL bits. With a nullable V column
    // followed by a nullable N column, the V's length bit is 0, its NULL bit is 1 and the N's NULL
    // bit is 2.
    int bit = 0;
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        Column& c = layout.columns[i];
        // System columns take no bits. _NullFlags is found among them by name, ignoring case.
        if (c.isSystem()) {
            if (c.name.compare(QLatin1String("_NullFlags"), Qt::CaseInsensitive) == 0) {
                layout.nullFlagsColumn = static_cast<int>(i);
            }
            continue;
        }
        if (c.type == 'V' || c.type == 'Q') {
            ++bit;
        }
        if (c.flags & kFlagNullable) {
            c.nullBit = bit++;
        }
    }
    // With no varchar, varbinary or nullable column, no bit is used and no _NullFlags column is
    // required.
    if (bit == 0) {
        return;
    }
    if (layout.nullFlagsColumn < 0) {
        fail(fileName, QStringLiteral("nullable columns but no _NullFlags column"));
    }
    // Each byte of _NullFlags holds 8 bits, so 9 bits need a column at least 2 wide.
    if (bit > layout.columns[static_cast<std::size_t>(layout.nullFlagsColumn)].length * 8) {
        fail(fileName, QStringLiteral("_NullFlags is too short for its nullable columns"));
    }
}

} // namespace

// B is fixed at 8 only in Visual FoxPro. In older tables any width passes here, and isOpaque then
// treats any width other than 8 as opaque.
int fixedWidth(char type, bool visualFoxPro)
{
    switch (type) {
    case 'D':
    case 'T':
    case 'Y':
        return 8;
    case 'I':
        return 4;
    case 'L':
        return 1;
    case 'B':
        return visualFoxPro ? 8 : 0;
    default:
        return 0;
    }
}

bool Column::isSystem() const
{
    return (flags & kFlagSystem) != 0;
}

bool Column::isOpaque() const
{
    switch (type) {
    case 'C':
    case 'N':
    case 'F':
    case 'L':
    case 'D':
    case 'T':
    case 'I':
    case 'Y':
        return false;
    case 'B':
        return length != 8;
    default:
        return true;
    }
}

bool Layout::isVisualFoxPro() const
{
    return version == 0x30 || version == 0x31 || version == 0x32;
}

bool Layout::hasStructuralIndex() const
{
    return (tableFlags & kTableFlagStructuralIndex) != 0;
}

// Needs only the 32-byte prefix, so a caller can learn how many header bytes to read before
// calling parseLayout.
std::uint32_t announcedHeaderLength(QByteArrayView prefix)
{
    return le16(prefix.data() + 8);
}

Layout parseLayout(QByteArrayView header, const QString& fileName)
{
    if (header.size() < kHeaderPrefixSize) {
        fail(fileName, QStringLiteral("the file is shorter than a table header"));
    }
    Layout layout;
    layout.version = byteAt(header, 0);
    if (std::find(kKnownVersions.begin(), kKnownVersions.end(), layout.version) == kKnownVersions.end()) {
        throw TableError(QStringLiteral("The file %1 is not a table of a known kind (version byte 0x%2).")
                             .arg(fileName)
                             .arg(layout.version, 2, 16, QLatin1Char('0')));
    }
    layout.recordCount = le32(header.data() + 4);
    layout.headerLength = le16(header.data() + 8);
    layout.recordLength = le16(header.data() + 10);
    layout.tableFlags = byteAt(header, 28);
    layout.codePageMark = byteAt(header, 29);
    // A null result means the mark is not one CodePage knows, which gets its own message rather
    // than fail's.
    layout.codePage = CodePage::forMark(layout.codePageMark);
    if (layout.codePage == nullptr) {
        throw TableError(QStringLiteral("The table %1 uses a code page this program cannot read (mark 0x%2).")
                             .arg(fileName)
                             .arg(layout.codePageMark, 2, 16, QLatin1Char('0')));
    }
    // The smallest possible header is the 32-byte prefix, one descriptor and the end mark: 65
    // bytes.
    if (layout.headerLength < kHeaderPrefixSize + kDescriptorSize + 1) {
        fail(fileName, QStringLiteral("header length %1").arg(layout.headerLength));
    }
    // Every descriptor read below lies inside headerLength, so this check keeps each read inside
    // the given bytes.
    if (header.size() < qsizetype{layout.headerLength}) {
        fail(fileName, QStringLiteral("the file ends inside its header"));
    }
    // A record needs its deletion flag plus at least one byte of data.
    if (layout.recordLength < 2) {
        fail(fileName, QStringLiteral("record length %1").arg(layout.recordLength));
    }

    const bool vfp = layout.isVisualFoxPro();
    // Byte 0 of each record is the deletion flag, so the first column starts at 1.
    int offset = 1;
    qsizetype pos = kHeaderPrefixSize;
    bool ended = false;
    while (pos < qsizetype{layout.headerLength}) {
        if (byteAt(header, pos) == kDescriptorEnd) {
            ended = true;
            break;
        }
        // A partial descriptor before the header's end stops the walk; the end-mark check below
        // then fails it.
        if (pos + kDescriptorSize > qsizetype{layout.headerLength}) {
            break;
        }
        Column column = parseDescriptor(header.sliced(pos, kDescriptorSize), vfp, fileName);
        column.offset = offset;
        offset += column.length;
        // Checked after each column: with records 10 long, columns 4 and 6 wide reach offset 1+4+6
        // = 11, so the header fails.
        if (offset > static_cast<int>(layout.recordLength)) {
            fail(fileName,
                 QStringLiteral("its columns are wider than its records (%1 bytes)").arg(layout.recordLength));
        }
        layout.columns.push_back(std::move(column));
        pos += kDescriptorSize;
    }
    // A missing 0x0D is accepted only when the descriptors fill the header exactly.
    if (!ended && pos != qsizetype{layout.headerLength}) {
        fail(fileName, QStringLiteral("the column list has no end mark"));
    }
    if (layout.columns.empty()) {
        fail(fileName, QStringLiteral("it has no columns"));
    }
    assignNullBits(layout, fileName);
    return layout;
}

} // namespace kaorvalis::table
