// What one seek and one move of a row-by-row walk read, and what a post does besides its writes,
// held to a budget through the I/O seam: every positioned read, question for a file's size, wait
// for the disk, and file created or removed by the engine passes there.
#include "TableTestSupport.h"

#include "table/IoFault.h"
#include "table/Table.h"
#include "table/TableCreation.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

constexpr std::uint32_t kRows = 60000;
constexpr int kRecordLength = 1 + 10 + 20; // deletion mark, CODIGO N(10), NOME C(20)

/// T.DBF with kRows rows (codes 1..kRows in record order) and a CODIGO tag of three levels,
/// built by the engine's own reindex.
class LargeTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        createTable(dir.path(), {QStringLiteral("T.DBF"),
                                 {{QStringLiteral("CODIGO"), 'N', 10}, {QStringLiteral("NOME"), 'C', 20}},
                                 {{QStringLiteral("CODIGO"), QStringLiteral("CODIGO")}}});
        QFile dbf(dir.filePath(QStringLiteral("T.DBF")));
        ASSERT_TRUE(dbf.open(QIODevice::ReadWrite));
        QByteArray header = dbf.read(32);
        const qint64 headerLength =
            static_cast<unsigned char>(header[8]) | (static_cast<unsigned char>(header[9]) << 8);
        ASSERT_EQ(static_cast<unsigned char>(header[10]) | (static_cast<unsigned char>(header[11]) << 8),
                  kRecordLength);
        QByteArray rows;
        rows.reserve(static_cast<qsizetype>(kRows) * kRecordLength + 1);
        for (std::uint32_t n = 1; n <= kRows; ++n) {
            rows += ' ' + QByteArray::number(n).rightJustified(10, ' ') + QByteArray("ROW").leftJustified(20, ' ');
        }
        rows += '\x1A';
        ASSERT_TRUE(dbf.seek(headerLength));
        dbf.write(rows);
        for (int i = 0; i < 4; ++i) {
            header[4 + i] = static_cast<char>((kRows >> (8 * i)) & 0xFF);
        }
        ASSERT_TRUE(dbf.seek(0));
        dbf.write(header);
        dbf.close();
        table = openTable(dir.path(), QStringLiteral("T.DBF"));
        table->reindex();
    }
    void TearDown() override { clearIoFault(); }

    struct Counts
    {
        int reads = 0;
        int sizes = 0;
    };
    /// What the files of that name went through during the work.
    Counts counted(const QString& fileName, const std::function<void()>& work)
    {
        IoFaultPlan plan;
        plan.fileName = fileName;
        setIoFault(plan);
        work();
        Counts c{ioStepCount(IoStep::Read), ioStepCount(IoStep::Size)};
        clearIoFault();
        return c;
    }

    QTemporaryDir dir;
    OpenTable table;
};

} // namespace

TEST_F(LargeTable, ASeekReadsTheDirectoryTheTagAndItsPathOnly)
{
    for (const std::uint32_t code : {1u, kRows / 2, kRows}) {
        SCOPED_TRACE(code);
        bool found = false;
        const Counts index = counted(QStringLiteral("T.CDX"), [&] {
            found = table->locate(QStringLiteral("CODIGO"), static_cast<std::int32_t>(code));
        });
        ASSERT_TRUE(found);
        EXPECT_EQ(table->recordNumber(), code);
        // The file header, the directory's leaf, the tag's header, then root, interior and leaf.
        EXPECT_EQ(index.reads, 6) << "a tag of three levels";
        EXPECT_EQ(index.sizes, 0);
        const Counts rows = counted(QStringLiteral("T.DBF"),
                                    [&] { table->locate(QStringLiteral("CODIGO"), static_cast<std::int32_t>(code)); });
        EXPECT_EQ(rows.reads, 1) << "the candidate row, and not the header's count";
        EXPECT_EQ(rows.sizes, 0);
    }
}

TEST_F(LargeTable, AWalkReadsRowsInBlocksAndTheCountOnlyAtItsEnd)
{
    table->first();
    const Counts walk = counted(QStringLiteral("T.DBF"), [&] {
        for (int i = 0; i < 10000; ++i) {
            table->next();
        }
    });
    EXPECT_EQ(table->recordNumber(), 10001u);
    EXPECT_EQ(walk.sizes, 0) << "no question for the size per move";
    EXPECT_LE(walk.reads, 10000 * kRecordLength / (64 * 1024) + 2) << "rows in blocks, no header per move";

    table->goToRecord(kRows - 1);
    const Counts end = counted(QStringLiteral("T.DBF"), [&] {
        table->next();
        table->next();
    });
    EXPECT_TRUE(table->eof());
    EXPECT_EQ(end.sizes, 1) << "the count is read again at the end of the rows known";
}

// The ERP appends while we walk: the walk reaches its row once it comes to the end.
TEST_F(LargeTable, AWalkReachesARowAppendedMeanwhile)
{
    table->goToRecord(kRows - 2);
    table->next();
    {
        OpenTable erp = openTable(dir.path(), QStringLiteral("T.DBF"));
        erp->append();
        erp->fieldByName(QStringLiteral("CODIGO")).setInteger(static_cast<std::int32_t>(kRows + 1));
        erp->post();
    }
    table->next();
    EXPECT_EQ(table->recordNumber(), kRows);
    table->next();
    EXPECT_FALSE(table->eof());
    EXPECT_EQ(table->recordNumber(), kRows + 1);
    EXPECT_EQ(table->fieldByName(QStringLiteral("CODIGO")).asInteger(), static_cast<std::int32_t>(kRows + 1));
    table->next();
    EXPECT_TRUE(table->eof());
}

// A post of an indexed table keeps its note file from the first post on: later posts create and
// remove no file and never wait for the folder, only for the note, the row and the index.
TEST_F(LargeTable, APostCreatesRemovesAndSyncsNoFileButItsOwn)
{
    const auto edit = [&](std::int32_t code) {
        ASSERT_TRUE(table->goToRecord(7));
        table->edit();
        table->fieldByName(QStringLiteral("CODIGO")).setInteger(code); // moves a key: the post takes a note
        table->post();
    };
    const auto append = [&](std::int32_t code) {
        table->append();
        table->fieldByName(QStringLiteral("CODIGO")).setInteger(code);
        table->post();
    };
    const QString folderName = QFileInfo(dir.path()).fileName();
    struct Case
    {
        const char* name;
        std::function<void(std::int32_t)> post;
    };
    for (const Case& c : {Case{"an edit", edit}, Case{"an append", append}}) {
        SCOPED_TRACE(c.name);
        IoFaultPlan plan;
        setIoFault(plan);
        c.post(kRows + 10);
        const int createdFirst = ioStepCount(IoStep::Create);
        for (const std::int32_t code : {kRows + 11, kRows + 12}) {
            setIoFault(plan);
            c.post(static_cast<std::int32_t>(code));
            EXPECT_EQ(ioStepCount(IoStep::Create), 0);
            EXPECT_EQ(ioStepCount(IoStep::Remove), 0);
            IoFaultPlan folderOnly;
            folderOnly.fileName = folderName;
            setIoFault(folderOnly);
            c.post(static_cast<std::int32_t>(code) + 100);
            EXPECT_EQ(ioStepCount(IoStep::Sync), 0) << "a wait for the folder";
        }
        EXPECT_LE(createdFirst, 1);
        clearIoFault();
    }
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("T.DBF.kaorvalis-note"))));
    table.table->close();
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("T.DBF.kaorvalis-note"))))
        << "the note goes with the last run that keeps the table open";
    EXPECT_NO_THROW(openTable(dir.path(), QStringLiteral("T.DBF"))->verifyIndex());
}
