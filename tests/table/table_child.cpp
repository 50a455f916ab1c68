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
//   table_child probe FILE OFFSET                 print "free" when another program could take a write
//                                                 lock on the byte now, else "held"
//   table_child lockbyte FILE OFFSET              take a write lock on the byte (the ERP's own), print
//                                                 "locked" and hold it until standard input ends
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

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
#ifdef _WIN32
        Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}

// The engines' convention: one byte per lock counted down from here; the index's own lock is
// this byte of the .cdx, a record's lock this byte minus its number in the table.
constexpr std::int64_t kLockBase = 0x7FFFFFFE;
constexpr auto kLockPoll = std::chrono::milliseconds(1);
constexpr auto kRowLockWait = std::chrono::seconds(60);

/// A file as the ERP's engine holds it: its own open, its own locks, no engine of ours. On Linux a
/// classic POSIX record lock (it belongs to the process: closing any descriptor of the file, the
/// engine's own included, would drop it early, so there is no engine here); on Windows a byte
/// lock of its handle.
class ErpFile
{
public:
    bool open(const QString& path, bool write)
    {
#ifdef _WIN32
        m_handle =
            CreateFileW(path.toStdWString().c_str(), write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_handle != INVALID_HANDLE_VALUE;
#else
        m_fd = ::open(QFile::encodeName(path).constData(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        return m_fd >= 0;
#endif
    }

    enum class Marked { Yes, CannotOpen, Refused };
    /// Opens the file marked for shared or exclusive use as the ERP's engine does when it opens a
    /// table: a flock on Linux, the share mode of the open on Windows.
    Marked openMarked(const QString& path, bool exclusive)
    {
#ifdef _WIN32
        m_handle = CreateFileW(path.toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE,
                               exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            return GetLastError() == ERROR_SHARING_VIOLATION ? Marked::Refused : Marked::CannotOpen;
        }
        return Marked::Yes;
#else
        if (!open(path, false)) {
            return Marked::CannotOpen;
        }
        return ::flock(m_fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? Marked::Yes : Marked::Refused;
#endif
    }

    /// Whether another program holds a write lock on the byte.
    bool isWriteLocked(std::int64_t offset) const
    {
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        if (LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
            return true;
        }
        UnlockFileEx(m_handle, 0, 1, 0, &at);
        return false;
#else
        struct flock probe = oneByteWriteLock(offset);
        // An open file description's query sees every other holder, OFD or classic.
        return ::fcntl(m_fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK;
#endif
    }

    bool tryWriteLock(std::int64_t offset)
    {
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        return LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
#else
        struct flock lock = oneByteWriteLock(offset);
        return ::fcntl(m_fd, F_SETLK, &lock) == 0;
#endif
    }

    /// Closes the file: its locks go with it.
    void close()
    {
#ifdef _WIN32
        // Windows lets a closed handle's locks go when it gets to it: they go first, at once.
        for (const std::int64_t offset : m_locked) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            UnlockFileEx(m_handle, 0, 1, 0, &at);
        }
        CloseHandle(m_handle);
#else
        ::close(m_fd);
#endif
    }

    /// Takes the lock at offset, trying until it is free or the time is up.
    bool writeLockBy(std::int64_t offset, std::chrono::steady_clock::time_point giveUp)
    {
        while (!tryWriteLock(offset)) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                return false;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
        m_locked.push_back(offset);
        return true;
    }

private:
#ifdef _WIN32
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    // A write lock on the one byte at offset.
    static struct flock oneByteWriteLock(std::int64_t offset)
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
    int m_fd = -1;
#endif
    std::vector<std::int64_t> m_locked;
};

int holdFlock(const QString& path, bool exclusive)
{
    ErpFile file;
    switch (file.openMarked(path, exclusive)) {
    case ErpFile::Marked::Yes:
        break;
    case ErpFile::Marked::CannotOpen:
        std::fprintf(stderr, "table_child flock: cannot open %s\n", qPrintable(path));
        return 1;
    case ErpFile::Marked::Refused:
        std::printf("refused\n");
        return 4;
    }
    std::printf("flocked\n");
    std::fflush(stdout);
    waitUntilKilled();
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

int holdIndexLock(const QString& folderPath, const QString& table, std::int64_t record, int milliseconds)
{
    const QDir folder(folderPath);
    ErpFile dbf;
    ErpFile cdx;
    if (!dbf.open(folder.filePath(table), false) || !cdx.open(indexBeside(folder, table), true)) {
        std::fprintf(stderr, "table_child indexlock: cannot open the table or its index\n");
        return 1;
    }
    const auto giveUp = std::chrono::steady_clock::now() + kRowLockWait;
    while (!dbf.isWriteLocked(kLockBase - record)) {
        if (std::chrono::steady_clock::now() >= giveUp) {
            std::fprintf(stderr, "table_child indexlock: record %lld was never locked\n",
                         static_cast<long long>(record));
            return 4;
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    const auto release = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The other program may hold the index for a moment itself (a lookup's shared lock).
    if (!cdx.writeLockBy(kLockBase, release)) {
        std::fprintf(stderr, "table_child indexlock: the index was never free\n");
        return 5;
    }
    std::printf("index locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_until(release);
    cdx.close();
    std::printf("index released\n");
    std::fflush(stdout);
    return 0;
}

constexpr auto kHeaderLockWait = std::chrono::seconds(15);

// The ERP's engine is another program, with locks of its own.
int holdRowThenTakeHeader(const QString& folderPath, const QString& table, std::int64_t record)
{
    ErpFile dbf;
    if (!dbf.open(QDir(folderPath).filePath(table), true)) {
        std::fprintf(stderr, "table_child rowthenheader: cannot open the table\n");
        return 1;
    }
    if (!dbf.writeLockBy(kLockBase - record, std::chrono::steady_clock::now() + kRowLockWait)) {
        std::fprintf(stderr, "table_child rowthenheader: record %lld was never free\n", static_cast<long long>(record));
        return 4;
    }
    std::printf("row locked\n");
    std::fflush(stdout);
    char line[16];
    if (std::fgets(line, sizeof line, stdin) == nullptr) {
        return 3;
    }
    if (!dbf.writeLockBy(kLockBase, std::chrono::steady_clock::now() + kHeaderLockWait)) {
        std::fprintf(stderr, "table_child rowthenheader: the header was never free\n");
        return 5;
    }
    std::printf("header locked\n");
    std::fflush(stdout);
    dbf.close(); // both locks go with it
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
    if (command == u"probe" && argc == 4) {
        ErpFile file;
        if (!file.open(QString::fromLocal8Bit(argv[2]), true)) {
            return 1;
        }
        std::printf("%s\n", file.tryWriteLock(std::atoll(argv[3])) ? "free" : "held");
        file.close();
        return 0;
    }
    if (command == u"lockbyte" && argc == 4) {
        ErpFile file;
        if (!file.open(QString::fromLocal8Bit(argv[2]), true) ||
            !file.writeLockBy(std::atoll(argv[3]), std::chrono::steady_clock::now())) {
            return 4;
        }
        std::printf("locked\n");
        std::fflush(stdout);
        char line[16];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
        }
        file.close();
        return 0;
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
