// A second program on the same tables, for the tests of sharing: it appends, edits and holds
// rows through the engine while the test process works on the same file.
//
//   table_child append FOLDER TABLE COUNT FIRST   append COUNT rows, CODIGO_LAN = FIRST, FIRST+1, ...
//   table_child hold FOLDER TABLE RECORD          edit RECORD, print "locked", wait until killed
//   table_child crash FOLDER TABLE RECORD STEP AT the changed row of ChangedRow.h posted to RECORD (0:
//                                                 appended); the process ends with code 86 before
//                                                 the AT-th step (write or sync) of its files, or,
//                                                 with AT 0, prints "WRITES SYNCS" it took
//   table_child mix FOLDER TABLE COUNT FIRST      COUNT times: append a row (CODIGO_LAN = FIRST + i),
//                                                 then edit it (CODIGO_LAN + 500000, STATUS "E")
//   table_child flock FOLDER FILE ex|sh           mark FILE with an exclusive or shared flock, as the
//                                                 ERP's engine marks its use of a table, print
//                                                 "flocked" and wait until killed; print "refused"
//                                                 and end with code 4 when another program's mark
//                                                 is in the way
//   table_child indexlock FOLDER TABLE RECORD MS  as soon as another program edits RECORD (its row
//                                                 lock appears), hold the table's index lock the way
//                                                 the ERP's engine holds it through a re-index: a
//                                                 classic POSIX write lock, for MS ms counted from
//                                                 the row lock's appearance; prints "index locked"
//                                                 and "index released"
//   table_child reopen FOLDER TABLE STEP AT       open the table, which finishes a post a crash left
//                                                 noted, ending as crash does before the AT-th step
//   table_child rowthenheader FOLDER TABLE RECORD as the ERP's engine appending while it edits a
//                                                 row: hold RECORD's lock (a classic POSIX write
//                                                 lock), print "row locked", wait for a line on
//                                                 standard input, then take the header lock; print
//                                                 "header locked" and end with 0, or end with 5
//                                                 when it stayed taken for 15 s
//
// Every row written carries its number in CODIGO_LAN and the same number, repeated, in
// DESCRICAO, so that a reader can tell a whole row from a mixed one.

#include "ChangedRow.h"

#include "core/Seams.h"
#include "table/Connection.h"
#include "table/IoFault.h"
#include "table/Table.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace kaorvalis;
using namespace kaorvalis::table;

namespace {

QString pattern(int value)
{
    return QString::number(value).repeated(60).left(60);
}

void writeRow(Table& table, int value)
{
    table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(value);
    table.fieldByName(QStringLiteral("DESCRICAO")).setText(pattern(value));
}

[[noreturn]] void waitUntilKilled()
{
    for (;;) {
        ::pause();
    }
}

int holdFlock(const QString& path, bool exclusive)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        return 1;
    }
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        std::printf("refused\n");
        return 4;
    }
    std::printf("flocked\n");
    std::fflush(stdout);
    waitUntilKilled();
}

// The engines' convention: one byte per lock counted down from here; the index's own lock is
// this byte of the .cdx, a record's lock this byte minus its number in the table.
constexpr off_t kLockBase = 0x7FFFFFFE;
constexpr auto kLockPoll = std::chrono::milliseconds(1);
constexpr auto kRowLockWait = std::chrono::seconds(60);

// A write lock on the one byte at offset.
struct flock oneByteWriteLock(off_t offset)
{
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    return lock;
}

bool byteWriteLocked(int fd, off_t offset)
{
    struct flock probe = oneByteWriteLock(offset);
    // An open file description's query sees every other holder, OFD or classic.
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
}

bool takeClassicWriteLock(int fd, off_t offset)
{
    struct flock lock = oneByteWriteLock(offset);
    return ::fcntl(fd, F_SETLK, &lock) == 0;
}

QString indexBeside(const QDir& folder, const QString& table)
{
    const QString wanted = table.section(u'.', 0, 0) + QStringLiteral(".cdx");
    for (const QString& entry : folder.entryList(QDir::Files)) {
        if (entry.compare(wanted, Qt::CaseInsensitive) == 0) {
            return folder.filePath(entry);
        }
    }
    return {};
}

// Raw descriptors and no engine: a classic lock belongs to the process, and closing any descriptor
// of the index, the engine's own included, would drop it early.
int holdIndexLock(const QString& folderPath, const QString& table, off_t record, int milliseconds)
{
    const QDir folder(folderPath);
    const int dbf = ::open(QFile::encodeName(folder.filePath(table)).constData(), O_RDONLY | O_CLOEXEC);
    const int cdx = ::open(QFile::encodeName(indexBeside(folder, table)).constData(), O_RDWR | O_CLOEXEC);
    if (dbf < 0 || cdx < 0) {
        std::perror("table_child indexlock");
        return 1;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kRowLockWait;
    while (!byteWriteLocked(dbf, kLockBase - record)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            std::fprintf(stderr, "table_child indexlock: record %lld was never locked\n",
                         static_cast<long long>(record));
            return 4;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    const auto release = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The other program may hold the index for a moment itself (a lookup's shared lock).
    while (!takeClassicWriteLock(cdx, kLockBase)) {
        if (std::chrono::steady_clock::now() >= release) {
            std::fprintf(stderr, "table_child indexlock: the index was never free\n");
            return 5;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    std::printf("index locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_until(release);
    ::close(cdx);
    std::printf("index released\n");
    std::fflush(stdout);
    return 0;
}

constexpr auto kHeaderLockWait = std::chrono::seconds(15);

// Takes the lock at offset of the open file, trying until it is free or the time is up.
bool takeClassicWriteLockBy(int fd, off_t offset, std::chrono::steady_clock::time_point giveUp)
{
    while (!takeClassicWriteLock(fd, offset)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    return true;
}

// Raw descriptors, as in holdIndexLock: the ERP's engine is another program, with locks of its own.
int holdRowThenTakeHeader(const QString& folderPath, const QString& table, off_t record)
{
    const int dbf = ::open(QFile::encodeName(QDir(folderPath).filePath(table)).constData(), O_RDWR | O_CLOEXEC);
    if (dbf < 0) {
        std::perror("table_child rowthenheader");
        return 1;
    }
    if (!takeClassicWriteLockBy(dbf, kLockBase - record, std::chrono::steady_clock::now() + kRowLockWait)) {
        std::fprintf(stderr, "table_child rowthenheader: record %lld was never free\n", static_cast<long long>(record));
        return 4;
    }
    std::printf("row locked\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return 3;
    }
    if (!takeClassicWriteLockBy(dbf, kLockBase, std::chrono::steady_clock::now() + kHeaderLockWait)) {
        std::fprintf(stderr, "table_child rowthenheader: the header was never free\n");
        return 5;
    }
    std::printf("header locked\n");
    std::fflush(stdout);
    ::close(dbf); // both locks go with it
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(
            stderr, "usage: table_child append|mix|hold|crash|reopen|flock|indexlock|rowthenheader FOLDER TABLE ...\n");
        return 2;
    }
    const QString command = QString::fromLocal8Bit(argv[1]);
    if (command == u"flock" && argc == 5) {
        return holdFlock(QDir(QString::fromLocal8Bit(argv[2])).filePath(QString::fromLocal8Bit(argv[3])),
                         QByteArray(argv[4]) == "ex");
    }
    if (command == u"indexlock" && argc == 6) {
        return holdIndexLock(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]),
                             std::atoi(argv[5]));
    }
    if (command == u"rowthenheader" && argc == 5) {
        return holdRowThenTakeHeader(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                     std::atoi(argv[4]));
    }
    Connection connection;
    connection.setFolder(QString::fromLocal8Bit(argv[2]));
    Table table;
    table.setConnection(&connection);
    table.setTableName(QString::fromLocal8Bit(argv[3]));
    try {
        if (command == u"reopen" && argc == 6) {
            IoFaultPlan plan;
            plan.step = QString::fromLocal8Bit(argv[4]) == u"sync" ? IoStep::Sync : IoStep::Write;
            plan.at = std::atoi(argv[5]);
            plan.fault = plan.at == 0 ? IoFault::None : IoFault::Exit;
            setIoFault(plan);
            table.open();
            std::printf("%d %d\n", ioStepCount(IoStep::Write), ioStepCount(IoStep::Sync));
            return 0;
        }
        table.open();
        if (command == u"append" && argc == 6) {
            const int count = std::atoi(argv[4]);
            const int first = std::atoi(argv[5]);
            for (int i = 0; i < count; ++i) {
                table.append();
                writeRow(table, first + i);
                table.post();
            }
            return 0;
        }
        if (command == u"mix" && argc == 6) {
            const int count = std::atoi(argv[4]);
            const int first = std::atoi(argv[5]);
            for (int i = 0; i < count; ++i) {
                table.append();
                writeRow(table, first + i);
                table.post();
                if (!table.goToRecord(table.recordNumber())) {
                    return 3;
                }
                table.edit();
                table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(first + i + 500000);
                table.fieldByName(QStringLiteral("STATUS")).setText(u"E");
                table.post();
            }
            return 0;
        }
        if (command == u"crash" && argc == 7) {
            seams::setClockHandler([] { return testing::changeMoment(); });
            const QString step = QString::fromLocal8Bit(argv[5]);
            IoFaultPlan plan;
            plan.step = step == u"sync" ? IoStep::Sync : IoStep::Write;
            plan.at = std::atoi(argv[6]);
            plan.fault = plan.at == 0 ? IoFault::None : IoFault::Exit;
            setIoFault(plan);
            testing::changeRow(table, static_cast<std::uint32_t>(std::atoi(argv[4])));
            std::printf("%d %d\n", ioStepCount(IoStep::Write), ioStepCount(IoStep::Sync));
            return 0;
        }
        if (command == u"hold" && argc == 5) {
            if (!table.goToRecord(static_cast<std::uint32_t>(std::atoi(argv[4])))) {
                return 3;
            }
            table.edit();
            std::printf("locked\n");
            std::fflush(stdout);
            waitUntilKilled();
        }
    } catch (const TableError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 2;
}
