// Table and index files held in memory, as the fuzz targets hold them: the engine leaves in memory
// the bytes it leaves on the disk, keeps the locks of each open table apart, passes the I/O seam and
// touches no file on the disk.

#include "TableTestSupport.h"

#include "table/IoFault.h"
#include "table/MemoryFiles.h"
#include "table/TableError.h"
#include "table/TableFile.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

const QDateTime kChangeMoment(QDate(2025, 8, 5), QTime(14, 30));

class MemoryFiles : public ::testing::Test
{
protected:
    void TearDown() override
    {
        clearIoFault();
        clearMemoryFiles();
    }

    // The fixture set's TEFMOV table and index, also held in memory under their paths.
    QString memoryCopy(const QTemporaryDir& dir)
    {
        const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
        for (const char* name : {"TEFMOV.DBF", "TEFMOV.CDX"}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            setMemoryFile(path, readFile(path));
        }
        return folder;
    }
};

// An edit of an indexed column and two appends: rows, header and index pages all change.
void changeTefmov(const QString& folder)
{
    FixedClock clock(kChangeMoment);
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    ASSERT_TRUE(t->goToRecord(3));
    t->edit();
    t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(9001);
    t->fieldByName(QStringLiteral("STATUS")).setText(u"E");
    t->post();
    for (int code : {9002, -7}) {
        t->append();
        t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(code);
        // Upper case: a tag over DOC_NO keys it the same under either engine's case mapping.
        t->fieldByName(QStringLiteral("DOC_NO")).setText(u"MEM\u00C7");
        t->post();
    }
    t->verifyIndex();
}

TEST_F(MemoryFiles, LeaveTheBytesTheDiskWould)
{
    QTemporaryDir onDisk;
    QTemporaryDir inMemory;
    const QString diskFolder = copyFixtureSet(onDisk, QStringLiteral("erp"));
    const QString memoryFolder = memoryCopy(inMemory);
    const QByteArray tableBefore = readFile(memoryFolder + QStringLiteral("/TEFMOV.DBF"));
    const QByteArray indexBefore = readFile(memoryFolder + QStringLiteral("/TEFMOV.CDX"));

    changeTefmov(diskFolder);
    changeTefmov(memoryFolder);

    const QByteArray table = readFile(diskFolder + QStringLiteral("/TEFMOV.DBF"));
    const QByteArray index = readFile(diskFolder + QStringLiteral("/TEFMOV.CDX"));
    ASSERT_NE(table, tableBefore);
    ASSERT_NE(index, indexBefore);
    EXPECT_EQ(memoryFile(memoryFolder + QStringLiteral("/TEFMOV.DBF")), table);
    EXPECT_EQ(memoryFile(memoryFolder + QStringLiteral("/TEFMOV.CDX")), index);
    EXPECT_EQ(readFile(memoryFolder + QStringLiteral("/TEFMOV.DBF")), tableBefore) << "the disk was written";
    EXPECT_EQ(readFile(memoryFolder + QStringLiteral("/TEFMOV.CDX")), indexBefore) << "the disk was written";
    EXPECT_EQ(QDir(memoryFolder).entryList(QDir::Files), QDir(diskFolder).entryList(QDir::Files))
        << "a post's note was left on the disk";
    EXPECT_FALSE(TableFile::exists(memoryFolder + QStringLiteral("/TEFMOV.DBF.kaorvalis-note")));
}

// A post's note in a folder held in memory: created, flushed and removed there, never on the disk.
TEST_F(MemoryFiles, CreateNewFilesOfTheirFolderInMemory)
{
    QTemporaryDir dir;
    const QString folder = memoryCopy(dir);
    const QString note = folder + QStringLiteral("/TEFMOV.DBF.kaorvalis-note");
    {
        TableFile file;
        file.create(note);
        file.writeExactly(0, "note", 4);
        file.flush();
        TableFile::syncFolderOf(note);
    }
    EXPECT_TRUE(TableFile::exists(note));
    EXPECT_EQ(memoryFile(note), QByteArray("note"));
    EXPECT_FALSE(QFileInfo::exists(note));
    TableFile::remove(note);
    EXPECT_FALSE(TableFile::exists(note));

    QTemporaryDir elsewhere; // a folder with nothing in memory still goes to the disk
    const QString onDisk = elsewhere.filePath(QStringLiteral("X.kaorvalis-note"));
    TableFile file;
    file.create(onDisk);
    EXPECT_TRUE(QFileInfo::exists(onDisk));
}

TEST_F(MemoryFiles, KeepTheLocksOfEachOpenTableApart)
{
    QTemporaryDir dir;
    const QString folder = memoryCopy(dir);
    auto first = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    auto second = openTable(folder, QStringLiteral("TEFMOV.DBF"));

    ASSERT_TRUE(first->goToRecord(2));
    first->edit();
    ASSERT_TRUE(second->goToRecord(2));
    EXPECT_THROW(second->edit(), TableError) << "the row is locked by the first table";
    ASSERT_TRUE(second->goToRecord(4));
    second->edit();
    second->cancel();

    first->close(); // releases the row, as closing a file releases its locks
    ASSERT_TRUE(second->goToRecord(2));
    EXPECT_NO_THROW(second->edit());
    second->cancel();
}

TEST_F(MemoryFiles, PassTheIoSeam)
{
    QTemporaryDir dir;
    const QString folder = memoryCopy(dir);
    const QString path = folder + QStringLiteral("/TEFMOV.DBF");
    const QByteArray before = memoryFile(path);
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    t->append();
    t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(9002);
    IoFaultPlan plan;
    plan.step = IoStep::Sync;
    plan.at = 1;
    plan.fault = IoFault::Error;
    plan.errorNumber = ENOSPC;
    plan.fileName = QStringLiteral("TEFMOV.DBF");
    setIoFault(plan);

    EXPECT_THROW(t->post(), TableError);
    EXPECT_EQ(memoryFile(path), before) << "the append was taken back";
    clearIoFault();
    t->cancel();
}

} // namespace
