// Sharing a table with other programs: row locks, parallel appends and the whole-file marks of
// shared and exclusive use. A writer ended at each step of a post is in test_crash_points.cpp.

#include "TableTestSupport.h"

#include "table/TableCreation.h"
#include "table/TableError.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <set>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// Rows the table starts with; the append test counts them into both its expected codes and its
// expected file size.
constexpr int kFirstRows = 20;
// Columns of 10 and 60 bytes, so each record is 71 bytes once its deletion flag is added, the
// length the append test's size check uses.
const std::vector<NewColumn> kColumns = {{"CODIGO_LAN", 'N', 10}, {"DESCRICAO", 'C', 60}};

// Sixty characters made by repeating the number's digits: 7 gives sixty 7s and 12 gives "1212…12".
// A row whose description does not match its own code holds bytes from two different writes.
QString pattern(int value)
{
    return QString::number(value).repeated(60).left(60);
}

// One raw 71-byte record in the order of kColumns: a blank deletion flag, the code right-justified
// in 10 bytes, then the 60-byte pattern.
QByteArray row(int value)
{
    return " " + QByteArray::number(value).rightJustified(10, ' ') + pattern(value).toLatin1();
}

// A table of kFirstRows consistent rows, in the format the ERP uses.
QString makeTable(const QTemporaryDir& dir)
{
    std::vector<QByteArray> rows;
    for (int i = 1; i <= kFirstRows; ++i) {
        rows.push_back(row(i));
    }
    // The third argument is the header's version byte, the same place KnownVersions passes its
    // versions.
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable(kColumns, rows, 0x03));
    return dir.path();
}

// Every visible row whole; answers the codes seen.
std::multiset<int> checkedCodes(Table& table)
{
    std::multiset<int> codes;
    // The walk uses the table's own navigation, so it sees only the rows the engine counts as
    // visible.
    for (table.first(); !table.eof(); table.next()) {
        const int code = table.fieldByName(QStringLiteral("CODIGO_LAN")).asInteger();
        EXPECT_EQ(table.fieldByName(QStringLiteral("DESCRICAO")).asText(), pattern(code))
            << "record " << table.recordNumber() << " is mixed";
        // A multiset keeps duplicates, so a row written twice is counted twice and cannot hide a
        // lost one.
        codes.insert(code);
    }
    return codes;
}

// Another program's lock on one byte of the file, taken with classic POSIX record locks (on
// Windows, a lock of table_child's handle).
class ForeignLock
{
public:
    // Blocks until the helper reports the lock or ten seconds pass. A timeout is recorded as a
    // test failure, but the object is still built.
    ForeignLock(const QString& file, std::int64_t offset)
    {
#ifdef _WIN32
        m_process.start(QStringLiteral(TABLE_CHILD), {QStringLiteral("lockbyte"), file, QString::number(offset)});
#else
        // The script keeps its descriptor open while it blocks reading stdin, so the lock lasts
        // until the destructor closes that channel and the script ends.
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(sys.argv[2]))
print('locked', flush=True)
sys.stdin.read()
)PY"),
                                                             file, QString::number(offset)});
#endif
        EXPECT_TRUE(m_process.waitForReadyRead(10000));
        EXPECT_EQ(m_process.readLine().trimmed(), QByteArray("locked"));
    }
    ~ForeignLock()
    {
        // Closing the write channel gives the script end-of-file on stdin, so it exits and the
        // system drops its lock.
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

// Whether another program could take the byte's lock now.
bool lockIsFree(const QString& file, std::int64_t offset)
{
#ifdef _WIN32
    // The probe runs in another process because classic POSIX record locks never conflict with
    // locks held by the same process, so a check made from the test itself would see our own locks
    // as free.
    QProcess probe;
    probe.start(QStringLiteral(TABLE_CHILD), {QStringLiteral("probe"), file, QString::number(offset)});
    EXPECT_TRUE(probe.waitForFinished(30000));
    return probe.readAllStandardOutput().trimmed() == "free";
#else
    return runPython(QStringLiteral(R"PY(
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
try:
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, int(sys.argv[2]))
    print('free')
except OSError:
    print('held')
)PY"),
                     {file, QString::number(offset)})
               .trimmed() == "free";
#endif
}

// Maps a record number to the byte offset its lock uses, counting down from a fixed top: record 3
// gives 0x7FFFFFFB and record 2 gives 0x7FFFFFFC.
std::int64_t recordLock(std::uint32_t record)
{
    return 0x7FFFFFFE - std::int64_t{record};
}

// The child is owned by parent, so it is destroyed together with the fixture's m_processes.
QProcess* startChild(QObject* parent, const QStringList& arguments)
{
    auto* p = new QProcess(parent);
    p->start(QStringLiteral(TABLE_CHILD), arguments);
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
}

class Sharing : public ::testing::Test
{
protected:
    // Each test gets a fresh folder holding the 20-row table.
    void SetUp() override { m_folder = makeTable(m_dir); }
    QString file() const { return m_folder + QStringLiteral("/T.DBF"); }

    QTemporaryDir m_dir;
    QString m_folder;
    // Declared after m_dir, so it is destroyed first: the children it owns end before the
    // temporary folder is removed.
    QObject m_processes;
};

TEST_F(Sharing, EditOfARowAnotherProgramHoldsFailsAtOnce)
{
    auto t = openTable(m_folder, QStringLiteral("T.DBF"));
    {
        ForeignLock lock(file(), recordLock(3));
        ASSERT_TRUE(t->goToRecord(3));
        try {
            t->edit();
            // Reached only if edit returns instead of throwing.
            FAIL() << "no error";
        } catch (const TableError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Record 3 of %1 is locked by another user.").arg(file()));
        }
        // The refused edit leaves the table browsing, not half in edit mode.
        EXPECT_EQ(t->state(), Table::State::Browse);
        ASSERT_TRUE(t->goToRecord(4));
        t->edit(); // other rows stay free
        t->cancel();
    }
    ASSERT_TRUE(t->goToRecord(3));
    t->edit();
    // The lock is probed from another process, which is where another program would meet it.
    EXPECT_FALSE(lockIsFree(file(), recordLock(3))) << "our lock is seen by other programs";
    t->cancel();
    EXPECT_TRUE(lockIsFree(file(), recordLock(3)));
}

TEST_F(Sharing, RowHeldByAnotherProcessOfOursIsRefusedUntilItEnds)
{
    // The child holds record 5 and writes a line once it does. Waiting for that line makes sure
    // its lock exists before our edit.
    QProcess* child =
        startChild(&m_processes, {QStringLiteral("hold"), m_folder, QStringLiteral("T.DBF"), QStringLiteral("5")});
    ASSERT_TRUE(child->waitForReadyRead(10000));
    auto t = openTable(m_folder, QStringLiteral("T.DBF"));
    ASSERT_TRUE(t->goToRecord(5));
    EXPECT_THROW(t->edit(), TableError);
    // Killing the child ends its process, and the system releases the locks it held, so the next
    // edit succeeds without the child ever unlocking.
    child->kill();
    child->waitForFinished(10000);
    t->edit();
    t->fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(5));
    t->post();
}

TEST_F(Sharing, TwoTablesOnOneFileKeepTheirLocksApart)
{
    auto a = openTable(m_folder, QStringLiteral("T.DBF"));
    auto b = openTable(m_folder, QStringLiteral("T.DBF"));
    ASSERT_TRUE(a->goToRecord(2));
    a->edit();
    ASSERT_TRUE(b->goToRecord(2));
    // Both tables live in one process, so the system's locks alone would not refuse b. The refusal
    // shows that the engine tracks its own locks across tables on one file.
    EXPECT_THROW(b->edit(), TableError);
    // With classic POSIX record locks, closing any descriptor of a file drops every lock the
    // process holds on it. This close must not take a's lock on record 2 with it.
    b->close();
    EXPECT_FALSE(lockIsFree(file(), recordLock(2))) << "closing the other table kept this one's lock";
    a->post();
    EXPECT_TRUE(lockIsFree(file(), recordLock(2)));
}

TEST_F(Sharing, EditReadsTheRowAgainUnderTheLock)
{
    auto a = openTable(m_folder, QStringLiteral("T.DBF"));
    auto b = openTable(m_folder, QStringLiteral("T.DBF"));
    // Both tables stand on record 6 before b changes it, so a's buffer holds the old row until its
    // edit.
    ASSERT_TRUE(a->goToRecord(6));
    ASSERT_TRUE(b->goToRecord(6));
    b->edit();
    b->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(606);
    b->fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(606));
    b->post();
    // Edit takes the lock and then reads the row from the file, so a sees b's 606 instead of its
    // stale copy of code 6.
    a->edit();
    EXPECT_EQ(a->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), 606);
    // Posting a writes back the refreshed row, so b's change survives: the row still reads 606
    // with a matching description.
    a->post();
    ASSERT_TRUE(b->locate(QStringLiteral("CODIGO_LAN"), 606));
    EXPECT_EQ(b->fieldByName(QStringLiteral("DESCRICAO")).asText(), pattern(606));
}

TEST_F(Sharing, TwoProcessesAppendingLoseNothing)
{
    // Codes start at 100000 and 200000, ranges that never meet the first 20 rows or each other.
    constexpr int kEach = 150;
    QProcess* one = startChild(&m_processes, {QStringLiteral("append"), m_folder, QStringLiteral("T.DBF"),
                                              QString::number(kEach), QStringLiteral("100000")});
    QProcess* two = startChild(&m_processes, {QStringLiteral("append"), m_folder, QStringLiteral("T.DBF"),
                                              QString::number(kEach), QStringLiteral("200000")});
    ASSERT_TRUE(one->waitForFinished(60000));
    ASSERT_TRUE(two->waitForFinished(60000));
    // The child's stderr is printed only when its exit code is wrong.
    EXPECT_EQ(one->exitCode(), 0) << one->readAllStandardError().toStdString();
    EXPECT_EQ(two->exitCode(), 0) << two->readAllStandardError().toStdString();

    auto t = openTable(m_folder, QStringLiteral("T.DBF"));
    const auto codes = checkedCodes(*t.table);
    std::multiset<int> expected;
    for (int i = 1; i <= kFirstRows; ++i) {
        expected.insert(i);
    }
    for (int i = 0; i < kEach; ++i) {
        expected.insert(100000 + i);
        expected.insert(200000 + i);
    }
    // Multiset equality fails on a lost row, on a duplicate, and on a foreign code.
    EXPECT_EQ(codes, expected);
    const QByteArray bytes = readFile(file());
    // A 32-byte header, two 32-byte column descriptors, one terminator byte, 320 records of 71
    // bytes and the end mark: 32 + 64 + 1 + 22720 + 1 = 22818.
    EXPECT_EQ(bytes.size(), 32 + 64 + 1 + (kFirstRows + 2 * kEach) * 71 + 1);
    EXPECT_EQ(bytes.back(), '\x1A');
    // When the peer tools are installed, dbfread counts the rows a second, independent time.
    if (kPeersAvailable) {
        EXPECT_EQ(runPython(QStringLiteral("import sys\nfrom dbfread import DBF\nprint(len(list(DBF(sys.argv[1]))))"),
                            {file()})
                      .trimmed(),
                  QByteArray::number(kFirstRows + 2 * kEach));
    }
}

// An indexed table of three rows, made by the engine: T.DBF and T.CDX.
QString makeIndexedTable(const QTemporaryDir& dir)
{
    // A tag named CODIGO on CODIGO_LAN makes createTable write T.CDX beside the table.
    createTable(dir.path(), {QStringLiteral("T.DBF"),
                             {{QStringLiteral("CODIGO_LAN"), 'N', 10}, {QStringLiteral("DESCRICAO"), 'C', 60}},
                             {{QStringLiteral("CODIGO"), QStringLiteral("CODIGO_LAN")}}});
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    // The rows go through append and post, so the engine keeps the index in step with them.
    for (int i = 1; i <= 3; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(i);
        t->fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(i));
        t->post();
    }
    return dir.path();
}

// Another program's whole-file mark of its use of a file, as the ERP's engine sets it on every
// table it opens, held by table_child until the object ends.
class ForeignMark
{
public:
    // Reads the helper's one-line answer; "ex" asks for an exclusive mark and "sh" for a shared
    // one.
    ForeignMark(const QString& folder, const QString& file, bool exclusive)
    {
        m_process.start(QStringLiteral(TABLE_CHILD), {QStringLiteral("flock"), folder, file,
                                                      exclusive ? QStringLiteral("ex") : QStringLiteral("sh")});
        EXPECT_TRUE(m_process.waitForReadyRead(10000));
        m_answer = m_process.readLine().trimmed();
    }
    ~ForeignMark()
    {
        // The helper is killed rather than asked to stop, and its end releases the mark.
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    /// "flocked", or "refused" when a mark of ours was in the way.
    const QByteArray& answer() const { return m_answer; }

private:
    QProcess m_process;
    QByteArray m_answer;
};

struct ExclusiveCase
{
    // Suffix of the instantiated test's name.
    const char* name;
    // Which of the two files the other program marks for exclusive use.
    const char* heldFile;
    // Passed to openTable, so the refusal is checked when opening for reading as well as for
    // writing.
    bool readOnly;
};

class ExclusiveUse : public ::testing::TestWithParam<ExclusiveCase>
{
};

TEST_P(ExclusiveUse, RefusesTheOpenNamingTheFileAndWritesNothing)
{
    const ExclusiveCase& c = GetParam();
    QTemporaryDir dir;
    const QString folder = makeIndexedTable(dir);
    const QString table = dir.filePath(QStringLiteral("T.DBF"));
    const QString index = dir.filePath(QStringLiteral("T.CDX"));
    // Both files are read before the mark is taken, so the later comparisons show that the refused
    // open changed no byte.
    const QByteArray tableBytes = readFile(table);
    const QByteArray indexBytes = readFile(index);
    {
        ForeignMark mark(folder, QLatin1String(c.heldFile), true);
        ASSERT_EQ(mark.answer(), QByteArray("flocked"));
        try {
            // The Index case expects this open of T.DBF to be refused over the mark on T.CDX, so
            // opening the table also takes in its index.
            openTable(folder, QStringLiteral("T.DBF"), c.readOnly);
            FAIL() << "no error";
        } catch (const FileInUseError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("The file %1 is open for exclusive use by another program; the "
                                                  "table was not opened.")
                                       .arg(dir.filePath(QLatin1String(c.heldFile))));
        }
    }
    // Read once the mark is gone: on Windows a file held for exclusive use cannot be read at all.
    EXPECT_EQ(readFile(table), tableBytes);
    EXPECT_EQ(readFile(index), indexBytes);
    // The same open as above, now expected to succeed.
    auto t = openTable(folder, QStringLiteral("T.DBF"), c.readOnly);
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), 1) << "the end of the exclusive use frees it";
}

INSTANTIATE_TEST_SUITE_P(Sharing, ExclusiveUse,
                         ::testing::Values(ExclusiveCase{"Table", "T.DBF", false},
                                           ExclusiveCase{"TableForReading", "T.DBF", true},
                                           ExclusiveCase{"Index", "T.CDX", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedUse, AnotherProgramsSharedMarksLeaveReadingAndWritingAsTheyWere)
{
    QTemporaryDir dir;
    const QString folder = makeIndexedTable(dir);
    // Both marks stay held for the whole test, because the objects live to its end.
    ForeignMark tableMark(folder, QStringLiteral("T.DBF"), false);
    ForeignMark indexMark(folder, QStringLiteral("T.CDX"), false);
    ASSERT_EQ(tableMark.answer(), QByteArray("flocked"));
    ASSERT_EQ(indexMark.answer(), QByteArray("flocked"));

    auto t = openTable(folder, QStringLiteral("T.DBF"));
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 2));
    t->edit();
    t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(22);
    t->fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(22));
    t->post();
    t->append();
    t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(4);
    t->fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(4));
    t->post();
    // Row 2 became 22 and row 4 was appended, so the codes are 1, 3, 4 and 22, each with a
    // matching description.
    EXPECT_EQ(checkedCodes(*t.table), (std::multiset<int>{1, 3, 4, 22}));
    // The index still agrees with the rows after an edit and an append made under another
    // program's shared marks.
    EXPECT_NO_THROW(t->verifyIndex());
}

TEST(SharedUse, OurOpenTablesKeepAnotherProgramFromExclusiveUse)
{
    QTemporaryDir dir;
    const QString folder = makeIndexedTable(dir);
    {
        auto a = openTable(folder, QStringLiteral("T.DBF"));
        // a is opened for writing and b for reading, and both hold marks on the same files.
        auto b = openTable(folder, QStringLiteral("T.DBF"), true); // two of ours on one file share it
        for (const char* file : {"T.DBF", "T.CDX"}) {
            // Each temporary ForeignMark is destroyed at the end of its statement, so its mark is
            // gone before the next request.
            EXPECT_EQ(ForeignMark(folder, QLatin1String(file), true).answer(), QByteArray("refused")) << file;
            EXPECT_EQ(ForeignMark(folder, QLatin1String(file), false).answer(), QByteArray("flocked")) << file;
        }
        // Closing a leaves b open, and b's mark alone must still refuse exclusive use.
        a->close();
        EXPECT_EQ(ForeignMark(folder, QStringLiteral("T.DBF"), true).answer(), QByteArray("refused"))
            << "the other table still holds its mark";
    }
    // Both tables ended with the block, so nothing of ours holds a mark and exclusive use is
    // granted on both files.
    for (const char* file : {"T.DBF", "T.CDX"}) {
        EXPECT_EQ(ForeignMark(folder, QLatin1String(file), true).answer(), QByteArray("flocked")) << file;
    }
}

} // namespace
