#include "tef/PaymentJournal.h"

#include "core/Seams.h"
#include "tef/ErpTables.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kaorvalis::tef {

const QString PaymentJournal::kFileName = QStringLiteral("kaorvalis-journal.jsonl");
const QString PaymentJournal::kRotatedFileName = QStringLiteral("kaorvalis-journal.1.jsonl");

namespace {

// Without a movement table to take the mode from, every user may append (the umask still applies).
constexpr mode_t kFileMode = 0666;
// Of the table's mode, only who may read and write is taken: never an execute or set-id bit.
constexpr mode_t kReadWriteBits = 0666;
// A bound on how many times a file replaced under us, without any wait for its lock, makes us open
// the current one again.
constexpr int kMaxReopens = 8;
// How long another program may hold the journal's lock before the append or the read gives up,
// and how often its lock is tried meanwhile (each pause lets the window answer).
constexpr int kLockWaitMs = 10000;
constexpr int kLockPollMs = 20;
// A journal holds two caps and the intents its rotations carried: a file far beyond that is not a
// journal to read into memory.
constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;
// Where a rotation writes the two files before renaming each over its name in one step.
const QString kRotatedDraftName = QStringLiteral("kaorvalis-journal.1.jsonl.new");
const QString kCurrentDraftName = QStringLiteral("kaorvalis-journal.jsonl.new");

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString& path, const QString& what, int error)
{
    throw JournalError(QStringLiteral("The payment journal %1 %2: %3.").arg(path, what, systemText(error)));
}

/// An open descriptor that is closed on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

/// The mode and group the journal's files take: the movement table's, so that every user who may
/// write the table may append. Nothing when the folder holds no movement table.
struct Ownership
{
    mode_t mode;
    gid_t group;
};

std::optional<Ownership> movementTableOwnership(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (entry.compare(tefmov::kFileName, Qt::CaseInsensitive) != 0) {
            continue;
        }
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(dir.filePath(entry)).constData(), &st) == 0) {
            return Ownership{st.st_mode & kReadWriteBits, st.st_gid};
        }
    }
    return std::nullopt;
}

/// Gives a file this process just created the table's group and mode. Only root or a member of
/// the group may give a file that group: anyone else keeps their own group (the mode still lets
/// the table's users in when the folder's group is theirs, as a shop's shared folder is).
void giveOwnership(int fd, const std::optional<Ownership>& ownership, const QString& shownPath)
{
    if (!ownership) {
        return;
    }
    if (::fchown(fd, static_cast<uid_t>(-1), ownership->group) != 0 && errno != EPERM) {
        fail(shownPath, QStringLiteral("cannot be given the movement table's group"), errno);
    }
    if (::fchmod(fd, ownership->mode) != 0) {
        fail(shownPath, QStringLiteral("cannot be given the movement table's mode"), errno);
    }
}

bool tryLock(int fd, int operation, const QString& shownPath)
{
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            fail(shownPath, QStringLiteral("cannot be locked"), errno);
        }
    }
    return true;
}

/// The patience for another program's lock, shared by every file a rotation makes us open again.
/// The wait goes through the sleep seam (the window stays alive) and is bounded: a program that
/// never lets go must not hold a send forever.
class LockWait
{
public:
    /// Takes the lock; answers whether it had to wait for it.
    bool lock(int fd, int operation, const QString& shownPath)
    {
        bool waited = false;
        while (!tryLock(fd, operation, shownPath)) {
            if (m_waitedMs >= kLockWaitMs || std::chrono::steady_clock::now() >= m_deadline) {
                throw JournalError(
                    QStringLiteral(
                        "The payment journal %1 is held by another program: it stayed locked for %2 seconds.")
                        .arg(shownPath)
                        .arg(kLockWaitMs / 1000));
            }
            seams::sleepMs(kLockPollMs);
            m_waitedMs += kLockPollMs;
            waited = true;
        }
        return waited;
    }

private:
    std::chrono::steady_clock::time_point m_deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
    int m_waitedMs = 0;
};

/// Whether the open file is still the one the name leads to: a rotation replaces it.
bool isNamedBy(int fd, const QByteArray& path)
{
    struct stat opened
    {
    };
    struct stat named
    {
    };
    return ::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

/// Opens the current journal (creating it with the table's mode and group when there is none)
/// and takes its lock. A rotation by another process between our open and our lock leaves us
/// holding the replaced file: then the current one is opened again, within the same patience.
/// Nothing when `create` is false and there is no journal.
Descriptor openLocked(const QString& folder, const QString& shownPath, int operation, bool create)
{
    const QByteArray path = QFile::encodeName(shownPath);
    const int access = operation == LOCK_EX ? (O_RDWR | O_APPEND) : O_RDONLY;
    LockWait wait;
    // A file replaced while we waited for its lock is the others' progress, and the wait is
    // bounded; one replaced without any wait again and again is not a journal we can use.
    int unwaitedReopens = 0;
    while (unwaitedReopens < kMaxReopens) {
        Descriptor fd(::open(path.constData(), access | O_CLOEXEC));
        if (!fd.isOpen() && errno == ENOENT) {
            if (!create) {
                return Descriptor();
            }
            fd = Descriptor(::open(path.constData(), access | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
            if (!fd.isOpen() && errno == EEXIST) {
                ++unwaitedReopens;
                continue;
            }
            if (fd.isOpen()) {
                giveOwnership(fd.get(), movementTableOwnership(folder), shownPath);
            }
        }
        if (!fd.isOpen()) {
            fail(shownPath, QStringLiteral("cannot be opened"), errno);
        }
        const bool waited = wait.lock(fd.get(), operation, shownPath);
        if (isNamedBy(fd.get(), path)) {
            return fd;
        }
        unwaitedReopens += waited ? 0 : 1;
    }
    fail(shownPath, QStringLiteral("keeps being replaced"), EAGAIN);
}

void writeAll(int fd, const QByteArray& bytes, const QString& shownPath)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(shownPath, QStringLiteral("cannot be written"), errno);
        }
        done += n;
    }
}

QByteArray readAll(int fd, const QString& shownPath)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        fail(shownPath, QStringLiteral("cannot be read"), errno);
    }
    if (st.st_size > kMaxReadBytes) {
        fail(shownPath, QStringLiteral("cannot be read"), EFBIG);
    }
    QByteArray bytes(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done), done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(shownPath, QStringLiteral("cannot be read"), errno);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

/// The whole file; empty when there is none.
QByteArray readFile(const QString& shownPath)
{
    const Descriptor fd(::open(QFile::encodeName(shownPath).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) {
        if (errno == ENOENT) {
            return {};
        }
        fail(shownPath, QStringLiteral("cannot be read"), errno);
    }
    return readAll(fd.get(), shownPath);
}

/// Appends one line to the locked file. A crash in the middle of a line leaves it without its
/// newline: the line is ended first, so that ours is not joined to it and lost with it.
void appendLine(int fd, const QByteArray& line, bool durable, const QString& shownPath)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        fail(shownPath, QStringLiteral("cannot be written"), errno);
    }
    char last = '\n';
    if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) != 1) {
        fail(shownPath, QStringLiteral("cannot be read"), errno);
    }
    writeAll(fd, last == '\n' ? line : '\n' + line, shownPath);
    if (durable && ::fdatasync(fd) != 0) {
        fail(shownPath, QStringLiteral("cannot be flushed"), errno);
    }
}

QString textOf(const api::JsonValue& event, QStringView name)
{
    const api::JsonValue* m = event.member(name);
    return m && (m->kind() == api::JsonValue::Kind::String || m->kind() == api::JsonValue::Kind::Number) ? m->text()
                                                                                                         : QString();
}

/// The `intent` lines that no later line resolves: an outcome of the same attempt (`created`,
/// `create-failed`, `refused`), or a `recorded` or `adopt` of the same movement. Each is kept as it
/// was written, once (a line an earlier rotation carried is in both files), oldest first.
QByteArray unresolvedIntents(const QByteArray& older, const QByteArray& newer)
{
    std::vector<QByteArray> intents;
    std::vector<bool> resolved;
    std::set<QByteArray> seen;
    // The intents not resolved yet, by attempt and by movement: a resolution only ever concerns
    // the intents before it.
    std::map<QString, std::vector<std::size_t>> openByAttempt;
    std::map<QString, std::vector<std::size_t>> openByCode;
    const auto resolve = [&resolved](std::map<QString, std::vector<std::size_t>>& open, const QString& key) {
        const auto found = open.find(key);
        if (key.isEmpty() || found == open.end()) {
            return;
        }
        for (const std::size_t i : found->second) {
            resolved[i] = true;
        }
        open.erase(found);
    };
    for (const QByteArray* text : {&older, &newer}) {
        for (const QByteArray& line : text->split('\n')) {
            // Most lines tell of other events: only these few are parsed.
            if (!line.contains("\"event\":\"intent\"") && !line.contains("\"event\":\"created\"") &&
                !line.contains("\"event\":\"create-failed\"") && !line.contains("\"event\":\"refused\"") &&
                !line.contains("\"event\":\"recorded\"") && !line.contains("\"event\":\"adopt\"")) {
                continue;
            }
            const std::optional<api::JsonValue> event = api::parseJson(QString::fromUtf8(line));
            if (!event || event->kind() != api::JsonValue::Kind::Object) {
                continue;
            }
            const QString name = textOf(*event, u"event");
            const QString attempt = textOf(*event, u"attempt");
            const QString code = textOf(*event, u"code");
            if (name == u"intent") {
                if (seen.insert(line).second) {
                    openByAttempt[attempt].push_back(intents.size());
                    openByCode[code].push_back(intents.size());
                    intents.push_back(line);
                    resolved.push_back(false);
                }
            } else if (name == u"recorded" || name == u"adopt") {
                resolve(openByCode, code);
            } else {
                resolve(openByAttempt, attempt);
            }
        }
    }
    QByteArray carried;
    for (std::size_t i = 0; i < intents.size(); ++i) {
        if (!resolved[i]) {
            carried += intents[i] + '\n';
        }
    }
    return carried;
}

/// Writes a file of the journal under a draft name, with the table's mode and group, flushed,
/// then renames it over `target` in one step: the name always leads to a whole file.
void replaceFile(const QString& folder, const QString& draftName, const QString& target, const QByteArray& bytes,
                 const std::optional<Ownership>& ownership)
{
    const QString draft = QDir(folder).filePath(draftName);
    const QByteArray draftPath = QFile::encodeName(draft);
    // A draft a crash left behind is of no use to anyone.
    if (::unlink(draftPath.constData()) != 0 && errno != ENOENT) {
        fail(draft, QStringLiteral("cannot be removed"), errno);
    }
    const Descriptor fd(::open(draftPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode));
    if (!fd.isOpen()) {
        fail(draft, QStringLiteral("cannot be created"), errno);
    }
    giveOwnership(fd.get(), ownership, draft);
    writeAll(fd.get(), bytes, draft);
    if (::fdatasync(fd.get()) != 0) {
        fail(draft, QStringLiteral("cannot be flushed"), errno);
    }
    if (::rename(draftPath.constData(), QFile::encodeName(target).constData()) != 0) {
        fail(target, QStringLiteral("cannot be rotated"), errno);
    }
}

/// Makes the folder's new names last. Some file systems (network shares among them) keep no
/// folder of their own to flush.
void syncFolder(const QString& folder, const QString& shownPath)
{
    const Descriptor fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen()) {
        fail(shownPath, QStringLiteral("cannot be flushed"), errno);
    }
    int result = 0;
    while ((result = ::fsync(fd.get())) != 0 && errno == EINTR) {
    }
    if (result != 0 && errno != EINVAL && errno != EROFS) {
        fail(shownPath, QStringLiteral("cannot be flushed"), errno);
    }
}

QString timeStamp()
{
    return seams::now().toOffsetFromUtc(seams::now().offsetFromUtc()).toString(Qt::ISODateWithMs);
}

/// The events on the lines of `all` that hold any of the needles, oldest first. A line seen
/// already (an intent a rotation carried is in both files, byte for byte) is one event.
void collect(const QByteArray& all, const std::vector<QByteArray>& needles, std::set<QByteArray>& seen,
             std::vector<api::JsonValue>& events)
{
    // Only lines that may match are parsed: the journal is read before every guarded send, and a
    // full one holds thousands of other movements' lines.
    std::vector<qsizetype> starts;
    for (const QByteArray& needle : needles) {
        qsizetype from = 0;
        while (from <= all.size()) {
            const qsizetype hit = all.indexOf(needle, from);
            if (hit < 0) {
                break;
            }
            starts.push_back(hit == 0 ? 0 : all.lastIndexOf('\n', hit - 1) + 1);
            const qsizetype end = all.indexOf('\n', hit);
            from = end < 0 ? all.size() + 1 : end + 1;
        }
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (const qsizetype start : starts) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0) {
            end = all.size();
        }
        const QByteArray line = all.mid(start, end - start);
        if (!seen.insert(line).second) {
            continue;
        }
        std::optional<api::JsonValue> event = api::parseJson(QString::fromUtf8(line));
        if (event && event->kind() == api::JsonValue::Kind::Object) {
            events.push_back(std::move(*event));
        }
    }
}

} // namespace

PaymentJournal::PaymentJournal(QString folder, std::int64_t capBytes)
    : m_folder(std::move(folder)), m_capBytes(capBytes)
{
}

QString PaymentJournal::path() const
{
    return QDir(m_folder).filePath(kFileName);
}

QString PaymentJournal::rotatedPath() const
{
    return QDir(m_folder).filePath(kRotatedFileName);
}

void PaymentJournal::append(const api::JsonValue& event, bool durable) const
{
    api::JsonValue line = api::JsonValue::object();
    line.add(QStringLiteral("time"), api::JsonValue::string(timeStamp()));
    line.add(QStringLiteral("pid"), api::JsonValue::integer(::getpid()));
    line.add(QStringLiteral("host"), api::JsonValue::string(QSysInfo::machineHostName()));
    for (qsizetype i = 0; i < event.size(); ++i) {
        line.add(event.nameAt(i), event.at(i));
    }
    const QByteArray bytes = line.toJson().toUtf8() + '\n';

    const QString shown = path();
    const Descriptor fd = openLocked(m_folder, shown, LOCK_EX, true);
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && st.st_size + bytes.size() > m_capBytes) {
        // Still under our lock: a writer that opened the old file before the rename notices the
        // change once it holds the lock, and opens the new one.
        rotate(fd.get());
        const Descriptor fresh = openLocked(m_folder, shown, LOCK_EX, true);
        appendLine(fresh.get(), bytes, durable, shown);
        return;
    }
    appendLine(fd.get(), bytes, durable, shown);
}

void PaymentJournal::rotate(int lockedFd) const
{
    // Whoever holds the current file's lock alone may replace either file, and readers hold it
    // shared while they read both: so a reader sees the two files of one moment. The rotated file
    // is written first: at every step the two names hold every line at least once.
    const QString shown = path();
    const QByteArray current = readAll(lockedFd, shown);
    // The older file's open intents were carried into the current one by the rotation that made
    // it; it is read only for a journal older than that. One that cannot be read (another user's,
    // from before the files took the table's mode) must not stop every send: it is replaced as
    // before.
    QByteArray older;
    try {
        older = readFile(rotatedPath());
    } catch (const JournalError& error) {
        qWarning("%s", error.what());
    }
    const QByteArray carried = unresolvedIntents(older, current);
    const std::optional<Ownership> ownership = movementTableOwnership(m_folder);
    replaceFile(m_folder, kRotatedDraftName, rotatedPath(), current, ownership);
    replaceFile(m_folder, kCurrentDraftName, shown, carried, ownership);
    syncFolder(m_folder, shown);
}

std::vector<api::JsonValue> PaymentJournal::eventsWith(const std::vector<QByteArray>& needles) const
{
    QByteArray rotated;
    QByteArray current;
    {
        const QString shown = path();
        const Descriptor fd = openLocked(m_folder, shown, LOCK_SH, false);
        rotated = readFile(rotatedPath());
        if (fd.isOpen()) {
            current = readAll(fd.get(), shown);
        }
    }
    std::set<QByteArray> seen;
    std::vector<api::JsonValue> events;
    collect(rotated, needles, seen, events);
    collect(current, needles, seen, events);
    return events;
}

std::vector<api::JsonValue> PaymentJournal::eventsOf(std::int32_t launchCode) const
{
    std::vector<api::JsonValue> events = eventsWith({"\"code\":" + QByteArray::number(launchCode)});
    const QString code = QString::number(launchCode);
    std::erase_if(events, [&code](const api::JsonValue& event) {
        const api::JsonValue* member = event.member(u"code");
        return !member || member->kind() != api::JsonValue::Kind::Number || member->text() != code;
    });
    return events;
}

} // namespace kaorvalis::tef
