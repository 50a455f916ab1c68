/*
 * Builds a new empty table file in memory, and when tags are given its structural index too,
 * before touching the disk. tableBytes checks the columns and lays out the header. indexTags
 * parses those same bytes back through Layout and RecordCodec, so each tag's expressions are
 * checked and sized against the header that will be written. CdxFile::create turns the checked
 * tags into index bytes. Only then does createTable make sure neither file exists, write both with
 * writeNew, and remove the table again if the index cannot be written.
 */
#include "table/TableCreation.h"

#include "core/Seams.h"
#include "table/ByteOrder.h"
#include "table/CdxFile.h"
#include "table/KeyExpression.h"
#include "table/Layout.h"
#include "table/RecordCodec.h"
#include "table/TableError.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace kaorvalis::table {

namespace {

constexpr std::uint8_t kVisualFoxPro = 0x30;
constexpr std::uint8_t kWindowsAnsi = 0x03;
constexpr std::uint8_t kStructuralIndex = 0x01;
constexpr std::uint8_t kBinaryColumn = 0x04;
// Counted into the header length after the column descriptors and their terminator; these bytes
// stay zero.
constexpr int kBacklinkSize = 263;
constexpr int kMaxNameLength = 10;
constexpr int kMaxKeyLength = 240;
constexpr char kEndOfFile = 0x1A;

[[noreturn]] void refuse(const QString& path, const QString& why)
{
    throw TableError(QStringLiteral("The table %1 cannot be created: %2.").arg(path, why));
}

int widthOf(const ColumnDefinition& c, const QString& path)
{
    switch (c.type) {
    case 'D':
    case 'T':
    case 'Y':
    case 'I':
    case 'L':
        return fixedWidth(c.type, true);
    case 'C':
        if (c.length < 1 || c.length > 254) {
            refuse(path, QStringLiteral("column %1 is %2 characters wide").arg(c.name).arg(c.length));
        }
        return c.length;
    case 'N':
        if (c.length < 1 || c.length > 20 || c.decimals < 0 || (c.decimals > 0 && c.decimals >= c.length - 1)) {
            refuse(path, QStringLiteral("column %1 is N %2,%3").arg(c.name).arg(c.length).arg(c.decimals));
        }
        return c.length;
    default:
        refuse(path, QStringLiteral("column %1 has the type %2").arg(c.name, QChar::fromLatin1(c.type)));
    }
}

// A name is 1 to 10 characters, starts with a letter and holds only ASCII letters, digits and
// underscores. A non-ASCII first letter passes the first test but is caught by the loop.
bool validName(const QString& name)
{
    if (name.isEmpty() || name.size() > kMaxNameLength || !name[0].isLetter()) {
        return false;
    }
    for (const QChar c : name) {
        if (c.unicode() > 127 || !(c.isLetterOrNumber() || c == u'_')) {
            return false;
        }
    }
    return true;
}

// Header as the table engine reads it (Layout.cpp documents the bytes), no rows, the end mark.
QByteArray tableBytes(const TableDefinition& d, const QString& path)
{
    const int columns = static_cast<int>(d.columns.size());
    if (columns == 0 || columns > 254) {
        refuse(path, QStringLiteral("it has %1 columns").arg(columns));
    }
    // For example, two columns give 32 + 64 + 1 + 263 = 360 bytes.
    const int headerLength = 32 + 32 * columns + 1 + kBacklinkSize;
    QByteArray bytes(headerLength, '\0');
    const QDate today = seams::today();
    bytes[0] = static_cast<char>(kVisualFoxPro);
    // Stores the year as two digits, then the month and day from seams::today().
    bytes[1] = static_cast<char>(today.year() % 100);
    bytes[2] = static_cast<char>(today.month());
    bytes[3] = static_cast<char>(today.day());
    // Byte 28 gets the structural-index flag only when there are tags; byte 29 gets the code page
    // mark.
    bytes[28] = static_cast<char>(d.tags.empty() ? 0 : kStructuralIndex);
    bytes[29] = static_cast<char>(kWindowsAnsi);
    // Byte 0 of every row comes before the first column, so fields start at 1 and offset ends as
    // the row length. A C 10 then an N 5 get offsets 1 and 11 and rows of 16 bytes.
    int offset = 1;
    for (int i = 0; i < columns; ++i) {
        const ColumnDefinition& c = d.columns[static_cast<std::size_t>(i)];
        if (!validName(c.name)) {
            refuse(path, QStringLiteral("the column name \"%1\"").arg(c.name));
        }
        // Names are compared with every earlier column case-insensitively, because they are stored
        // upper-cased.
        for (int j = 0; j < i; ++j) {
            if (d.columns[static_cast<std::size_t>(j)].name.compare(c.name, Qt::CaseInsensitive) == 0) {
                refuse(path, QStringLiteral("column %1 is there twice").arg(c.name));
            }
        }
        const int width = widthOf(c, path);
        char* p = bytes.data() + 32 + 32 * i;
        const QByteArray name = c.name.toUpper().toLatin1();
        // The name has at most 10 Latin-1 bytes, so the rest of its slot before the type byte at
        // 11 stays zero.
        std::memcpy(p, name.constData(), static_cast<std::size_t>(name.size()));
        p[11] = c.type;
        putLe16(p + 12, static_cast<std::uint32_t>(offset));
        p[16] = static_cast<char>(width);
        // Y always declares 4 decimals, N declares its own, and the rest declare 0. Byte 18 then
        // marks I, T and Y as binary.
        p[17] = static_cast<char>(c.type == 'N' ? c.decimals : (c.type == 'Y' ? 4 : 0));
        p[18] = static_cast<char>(c.type == 'I' || c.type == 'T' || c.type == 'Y' ? kBinaryColumn : 0);
        offset += width;
    }
    // The row length must fit the 16-bit field written at byte 10.
    if (offset > 65500) {
        refuse(path, QStringLiteral("its rows are %1 bytes long").arg(offset));
    }
    putLe16(bytes.data() + 8, static_cast<std::uint32_t>(headerLength));
    putLe16(bytes.data() + 10, static_cast<std::uint32_t>(offset));
    // 0x0D ends the descriptors. The end-of-file mark appended right after the header leaves the
    // table with no rows.
    bytes[32 + 32 * columns] = 0x0D;
    bytes.append(kEndOfFile);
    return bytes;
}

// The key length each tag needs: the text of a blank row for character keys, 8 bytes for
// numbers, dates and date-times, 1 for logical keys.
std::vector<CdxTagDefinition> indexTags(const TableDefinition& d, const QByteArray& table, const QString& path)
{
    // Parsing the bytes just built lets the key expressions see exactly the columns and widths of
    // the new file. blank is a row of empty values.
    const Layout layout = parseLayout(table, path);
    const RecordCodec codec(layout, path);
    const QByteArray blank = codec.blankRecord();
    std::vector<CdxTagDefinition> tags;
    for (const TagDefinition& t : d.tags) {
        if (!validName(t.name)) {
            refuse(path, QStringLiteral("the tag name \"%1\"").arg(t.name));
        }
        // Duplicates are checked against the tags already accepted, case-insensitively because
        // names are stored upper-cased.
        for (const CdxTagDefinition& other : tags) {
            if (other.name.compare(t.name, Qt::CaseInsensitive) == 0) {
                refuse(path, QStringLiteral("tag %1 is there twice").arg(t.name));
            }
        }
        const KeyExpression key(t.keyExpression, layout);
        if (!key.isEvaluable()) {
            refuse(path, QStringLiteral("tag %1: %2").arg(t.name, key.problem()));
        }
        if (!t.forExpression.isEmpty()) {
            const KeyExpression condition(t.forExpression, layout);
            if (!condition.isEvaluable() || condition.type() != KeyType::Logical) {
                refuse(path, QStringLiteral("tag %1: the FOR expression %2").arg(t.name, t.forExpression));
            }
        }
        // Numeric, date and date-time keys keep 8 bytes. A character key takes the length of its
        // text evaluated on the blank row.
        int length = 8;
        if (key.type() == KeyType::Logical) {
            length = 1;
        } else if (key.type() == KeyType::Character) {
            length = static_cast<int>(key.evaluate(blank.constData()).text.size());
        }
        if (length < 1 || length > kMaxKeyLength) {
            refuse(path, QStringLiteral("tag %1 has keys %2 bytes long").arg(t.name).arg(length));
        }
        // Both expressions plus two bytes must fit in one index page.
        if (t.keyExpression.size() + t.forExpression.size() + 2 > CdxFile::kPageSize) {
            refuse(path, QStringLiteral("tag %1 has expressions too long").arg(t.name));
        }
        tags.push_back({t.name.toUpper(), t.keyExpression, t.forExpression, length, t.descending});
    }
    return tags;
}

// NewOnly makes the open fail when anything has the name already. The error text is taken before
// closing. The file is removed only when this call opened it, so a file that was already there is
// never deleted.
void writeNew(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString why = file.errorString();
        if (file.isOpen()) {
            file.close();
            QFile::remove(path);
        }
        throw TableError(QStringLiteral("The table file %1 cannot be written: %2.").arg(path, why));
    }
}

} // namespace

void createTable(const QString& folder, const TableDefinition& definition)
{
    const QDir dir(folder);
    const QString path = dir.filePath(definition.fileName);
    const QByteArray table = tableBytes(definition, path);
    QString indexPath;
    QByteArray index;
    if (!definition.tags.empty()) {
        const QFileInfo info(path);
        // The index copies the case of the table's extension: TEFMOV.DBF gives TEFMOV.CDX and
        // tefmov.dbf gives tefmov.cdx. An extension without letters counts as upper case.
        const bool upper = info.suffix() == info.suffix().toUpper();
        indexPath = dir.filePath(info.completeBaseName() + (upper ? QStringLiteral(".CDX") : QStringLiteral(".cdx")));
        // Both byte arrays are built before any file is touched, so a bad column or tag raises
        // with nothing on disk.
        index = CdxFile::create(indexTags(definition, table, path));
    }
    // Both names are checked before either file is written, so an existing index cannot leave a
    // fresh table behind. An empty indexPath means there are no tags.
    for (const QString& p : {path, indexPath}) {
        if (!p.isEmpty() && QFileInfo::exists(p)) {
            refuse(path, QStringLiteral("the file %1 is already there").arg(p));
        }
    }
    writeNew(path, table);
    if (!indexPath.isEmpty()) {
        try {
            writeNew(indexPath, index);
        } catch (...) {
            QFile::remove(path);
            throw;
        }
    }
}

} // namespace kaorvalis::table
