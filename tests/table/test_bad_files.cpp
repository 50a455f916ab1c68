// Damaged and impossible table files: a clear error naming the file, no crash, nothing written.

#include "TableTestSupport.h"

#include "table/TableError.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// Three columns make each row a space deletion flag plus 10 + 20 + 8 bytes, 39 in all. The damage
// cases poke fixed offsets into this exact layout: a 32-byte header, then one 32-byte descriptor
// per column from offset 32, so CODIGO is at 32, NOME at 64 and QUANDO at 96.
QByteArray goodTable()
{
    return buildTable({{"CODIGO", 'N', 10}, {"NOME", 'C', 20}, {"QUANDO", 'T', 8, 0, 4}},
                      {" " + QByteArray("         1") + QByteArray(20, 'a') + QByteArray(8, '\0'),
                       " " + QByteArray("         2") + QByteArray(20, 'b') + QByteArray(8, '\0')});
}

// Writes v little-endian into two bytes and keeps only its low 16 bits. The header stores its
// 16-bit lengths that way at offsets 8 and 10.
void put16(QByteArray& b, int at, int v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

struct BadFile
{
    const char* name;
    std::function<void(QByteArray&)> damage;
};

class BadFiles : public ::testing::TestWithParam<BadFile>
{
};

// Reaching FAIL means open() accepted the damage. The byte comparison at the end catches any write
// made by the open or its cleanup, even one made by an open that failed.
TEST_P(BadFiles, OpenRaisesNamingTheFileAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T.DBF"));
    QByteArray bytes = goodTable();
    GetParam().damage(bytes);
    writeFile(path, bytes);
    Connection connection;
    connection.setFolder(dir.path());
    Table table;
    table.setConnection(&connection);
    table.setTableName(QStringLiteral("T.DBF"));
    try {
        table.open();
        FAIL() << "opened";
    } catch (const TableError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
    }
    EXPECT_FALSE(table.isOpen());
    EXPECT_EQ(readFile(path), bytes);
}

// The last lambda turns each case name into a test name, so names must be unique identifiers. The
// offsets follow goodTable: the header is 392 bytes (32 + 3 * 32 + 1 + 263), and the file is 471
// bytes with two 39-byte rows and the end mark. So 200 ends inside the header, 0xFFFF is past the
// file's end, a count of 3 needs 117 row bytes where 78 exist, and 0xFFFFFFFF rows of 39 bytes
// overflow 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFiles,
    ::testing::Values(BadFile{"Empty", [](QByteArray& b) { b.clear(); }},
                      BadFile{"ShorterThanAHeader", [](QByteArray& b) { b.truncate(20); }},
                      BadFile{"EndsInsideTheHeader", [](QByteArray& b) { b.truncate(200); }},
                      BadFile{"UnknownVersion", [](QByteArray& b) { b[0] = 0x02; }},
                      BadFile{"UnknownCodePage", [](QByteArray& b) { b[29] = 0x7A; }},
                      BadFile{"HeaderTooShortForAColumn", [](QByteArray& b) { put16(b, 8, 40); }},
                      BadFile{"HeaderLongerThanTheFile", [](QByteArray& b) { put16(b, 8, 0xFFFF); }},
                      BadFile{"RecordLengthZero", [](QByteArray& b) { put16(b, 10, 0); }},
                      BadFile{"ColumnsWiderThanTheRecord", [](QByteArray& b) { put16(b, 10, 20); }},
                      BadFile{"CountBeyondTheFile", [](QByteArray& b) { b[4] = 3; }},
                      BadFile{"HugeCount", [](QByteArray& b) { b[4] = b[5] = b[6] = b[7] = '\xFF'; }},
                      BadFile{"RecordsCutShort", [](QByteArray& b) { b.chop(20); }},
                      BadFile{"ColumnWithoutName", [](QByteArray& b) { b[32] = '\0'; }},
                      BadFile{"ColumnWithoutWidth", [](QByteArray& b) { b[32 + 16] = 0; }},
                      BadFile{"DateTimeOfWrongWidth", [](QByteArray& b) { b[32 + 64 + 16] = 9; }},
                      BadFile{"NumericTooWide", [](QByteArray& b) { b[32 + 16] = 60; }},
                      BadFile{"DecimalsNotBelowWidth", [](QByteArray& b) { b[32 + 17] = 10; }},
                      BadFile{"NullableWithoutNullFlags", [](QByteArray& b) { b[32 + 32 + 18] = 0x02; }},
                      BadFile{"NoEndOfColumns", [](QByteArray& b) { b[32 + 96] = 'X'; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Dropping the last byte removes the end mark. The header counts one row although the second still
// lies whole after it, so the engine must go by the count, not by the file size.
TEST(BadFiles, ExtraRecordsBeyondTheCountAreIgnoredAndTheEndMarkIsOptional)
{
    QTemporaryDir dir;
    QByteArray bytes = goodTable();
    bytes.chop(1); // no 0x1A
    bytes[4] = 1;  // the second record is not counted yet
    writeFile(dir.filePath(QStringLiteral("T.DBF")), bytes);
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    EXPECT_EQ(t->recordCount(), 1u);
    t->next();
    EXPECT_TRUE(t->eof());
}

TEST(BadFiles, DamagedValueRaisesOnlyWhenRead)
{
    QTemporaryDir dir;
    QByteArray bytes = goodTable();
    // The first record starts after the 32-byte header, three descriptors, the terminator and 263
    // more bytes, at 392. QUANDO follows the flag and 10 + 20 bytes, at +31. Open checks only
    // structure, so the bad value raises at asDateTime while NOME still reads.
    const int record = 32 + 96 + 1 + 263;
    bytes.replace(record + 31, 8, QByteArray::fromHex("01000000ffffffff")); // milliseconds < 0
    writeFile(dir.filePath(QStringLiteral("T.DBF")), bytes);
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("NOME")).asText(), QString(20, QLatin1Char('a')));
    EXPECT_THROW(t->fieldByName(QStringLiteral("QUANDO")).asDateTime(), TableError);
}

TEST(EmptyTable, HasNoRowAndTakesAnAppend)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable({{"CODIGO", 'N', 10}}, {}));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    EXPECT_TRUE(t->eof());
    EXPECT_TRUE(t->bof());
    EXPECT_TRUE(t->isEmpty());
    EXPECT_EQ(t->recordNumber(), 0u);
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO")).asInteger(), 0);
    EXPECT_FALSE(t->locate(QStringLiteral("CODIGO"), 0));
    EXPECT_THROW(t->edit(), TableError);
    t->append();
    t->fieldByName(QStringLiteral("CODIGO")).setInteger(1);
    t->post();
    EXPECT_EQ(t->recordNumber(), 1u);
    EXPECT_FALSE(t->eof());
    // 32 header + 32 descriptor + 1 terminator + 263 + one 11-byte row (flag and CODIGO) + 1 end
    // mark = 340, so the append grew the file by exactly one row.
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("T.DBF"))).size(), 32 + 32 + 1 + 263 + 11 + 1);
}

} // namespace
