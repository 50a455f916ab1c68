#include "tef/PaymentJournal.h"

#include "core/Seams.h"
#include "platform/File.h"
#include "tef/ErpTables.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace kaorvalis::tef {

const QString PaymentJournal::kFileName = QStringLiteral("kaorvalis-journal.jsonl");
const QString PaymentJournal::kRotatedFileName = QStringLiteral("kaorvalis-journal.1.jsonl");

namespace {

using platform::LockKind;
using platform::LockResult;
using platform::NativeFile;
using platform::Ownership;
using platform::SystemError;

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

[[noreturn]] void fail(const QString& path, const QString& what, const SystemError& error)
{
    throw JournalError(QStringLiteral("The payment journal %1 %2: %3.").arg(path, what, error.text()));
}

/// The mode and group the journal's files take: the movement table's, so that every user who may
/// write the table may append. Nothing when the folder holds no movement table (every user may
/// append then, the umask still applying), or on a system where files take their folder's
/// permissions.
std::optional<Ownership> movementTableOwnership(const QString& folder)
{
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (entry.compare(tefmov::kFileName, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (std::optional<Ownership> ownership = platform::ownershipOf(dir.filePath(entry))) {
            return ownership;
        }
    }
    return std::nullopt;
}

/// Gives a file this process just created the table's group and mode. Only root or a member of
/// the group may give a file that group: anyone else keeps their own group (the mode still lets
/// the table's users in when the folder's group is theirs, as a shop's shared folder is).
void giveOwnership(NativeFile& file, const std::optional<Ownership>& ownership, const QString& shownPath)
{
    if (!ownership) {
        return;
    }
    switch (file.give(*ownership)) {
    case NativeFile::Given::Yes:
        return;
    case NativeFile::Given::GroupRefused:
        fail(shownPath, QStringLiteral("cannot be given the movement table's group"), file.error());
    case NativeFile::Given::ModeRefused:
        fail(shownPath, QStringLiteral("cannot be given the movement table's mode"), file.error());
    }
}

bool tryLock(NativeFile& file, LockKind kind, const QString& shownPath)
{
    switch (file.tryLockWhole(kind)) {
    case LockResult::Taken:
        return true;
    case LockResult::Busy:
        return false;
    case LockResult::Failed:
        break;
    }
    fail(shownPath, QStringLiteral("cannot be locked"), file.error());
}

/// The patience for another program's lock, shared by every file a rotation makes us open again.
/// The wait goes through the sleep seam (the window stays alive) and is bounded: a program that
/// never lets go must not hold a send forever.
class LockWait
{
public:
    /// Takes the lock; answers whether it had to wait for it.
    bool lock(NativeFile& file, LockKind kind, const QString& shownPath)
    {
        bool waited = false;
        while (!tryLock(file, kind, shownPath)) {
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

/// Opens the current journal (creating it with the table's mode and group when there is none)
/// and takes its lock. A rotation by another process between our open and our lock leaves us
/// holding the replaced file: then the current one is opened again, within the same patience.
/// Nothing open when `create` is false and there is no journal.
NativeFile openLocked(const QString& folder, const QString& shownPath, LockKind kind, bool create)
{
    const platform::Access access = kind == LockKind::Exclusive ? platform::Access::Append : platform::Access::Read;
    LockWait wait;
    // A file replaced while we waited for its lock is the others' progress, and the wait is
    // bounded; one replaced without any wait again and again is not a journal we can use.
    int unwaitedReopens = 0;
    while (unwaitedReopens < kMaxReopens) {
        NativeFile file;
        NativeFile::Opened opened = file.open(shownPath, access);
        if (opened == NativeFile::Opened::NotFound) {
            if (!create) {
                return NativeFile();
            }
            const NativeFile::Created created = file.createNew(shownPath, access);
            if (created == NativeFile::Created::Exists) {
                ++unwaitedReopens;
                continue;
            }
            if (created == NativeFile::Created::Yes) {
                giveOwnership(file, movementTableOwnership(folder), shownPath);
                opened = NativeFile::Opened::Yes;
            }
        }
        if (opened != NativeFile::Opened::Yes) {
            fail(shownPath, QStringLiteral("cannot be opened"), file.error());
        }
        const bool waited = wait.lock(file, kind, shownPath);
        if (file.isNamedBy(shownPath)) {
            return file;
        }
        unwaitedReopens += waited ? 0 : 1;
    }
    fail(shownPath, QStringLiteral("keeps being replaced"), SystemError::fromErrno(EAGAIN));
}

void writeAll(NativeFile& file, const QByteArray& bytes, const QString& shownPath)
{
    if (!file.append(bytes.constData(), bytes.size())) {
        fail(shownPath, QStringLiteral("cannot be written"), file.error());
    }
}

QByteArray readAll(NativeFile& file, const QString& shownPath)
{
    const std::optional<std::int64_t> size = file.size();
    if (!size) {
        fail(shownPath, QStringLiteral("cannot be read"), file.error());
    }
    if (*size > kMaxReadBytes) {
        fail(shownPath, QStringLiteral("cannot be read"), SystemError::fromErrno(EFBIG));
    }
    QByteArray bytes(static_cast<qsizetype>(*size), '\0');
    const std::int64_t done = file.readAt(0, bytes.data(), bytes.size());
    if (done < 0) {
        fail(shownPath, QStringLiteral("cannot be read"), file.error());
    }
    bytes.truncate(static_cast<qsizetype>(done));
    return bytes;
}

/// The whole file; empty when there is none.
QByteArray readFile(const QString& shownPath)
{
    NativeFile file;
    switch (file.open(shownPath, platform::Access::Read)) {
    case NativeFile::Opened::Yes:
        return readAll(file, shownPath);
    case NativeFile::Opened::NotFound:
        return {};
    case NativeFile::Opened::Failed:
        break;
    }
    fail(shownPath, QStringLiteral("cannot be read"), file.error());
}

/// Appends one line to the locked file. A crash in the middle of a line leaves it without its
/// newline: the line is ended first, so that ours is not joined to it and lost with it.
void appendLine(NativeFile& file, const QByteArray& line, bool durable, const QString& shownPath)
{
    const std::optional<std::int64_t> size = file.size();
    if (!size) {
        fail(shownPath, QStringLiteral("cannot be written"), file.error());
    }
    char last = '\n';
    if (*size > 0 && file.readAt(*size - 1, &last, 1) != 1) {
        fail(shownPath, QStringLiteral("cannot be read"), file.error());
    }
    writeAll(file, last == '\n' ? line : '\n' + line, shownPath);
    if (durable && !file.flush()) {
        fail(shownPath, QStringLiteral("cannot be flushed"), file.error());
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
    // A draft a crash left behind is of no use to anyone.
    if (const SystemError error = platform::removeFile(draft); error.failed()) {
        fail(draft, QStringLiteral("cannot be removed"), error);
    }
    {
        NativeFile file;
        if (file.createNew(draft, platform::Access::Append) != NativeFile::Created::Yes) {
            fail(draft, QStringLiteral("cannot be created"), file.error());
        }
        giveOwnership(file, ownership, draft);
        writeAll(file, bytes, draft);
        if (!file.flush()) {
            fail(draft, QStringLiteral("cannot be flushed"), file.error());
        }
    }
    if (const SystemError error = platform::replaceFile(draft, target); error.failed()) {
        fail(target, QStringLiteral("cannot be rotated"), error);
    }
}

/// Makes the folder's new names last.
void syncFolder(const QString& folder, const QString& shownPath)
{
    if (const SystemError error = platform::syncFolder(folder); error.failed()) {
        fail(shownPath, QStringLiteral("cannot be flushed"), error);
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
    line.add(QStringLiteral("pid"), api::JsonValue::integer(platform::processId()));
    line.add(QStringLiteral("host"), api::JsonValue::string(QSysInfo::machineHostName()));
    for (qsizetype i = 0; i < event.size(); ++i) {
        line.add(event.nameAt(i), event.at(i));
    }
    const QByteArray bytes = line.toJson().toUtf8() + '\n';

    const QString shown = path();
    NativeFile file = openLocked(m_folder, shown, LockKind::Exclusive, true);
    const std::optional<std::int64_t> size = file.size();
    if (size && *size > 0 && *size + bytes.size() > m_capBytes) {
        // Still under our lock: a writer that opened the old file before the rename notices the
        // change once it holds the lock, and opens the new one.
        rotate(file);
        NativeFile fresh = openLocked(m_folder, shown, LockKind::Exclusive, true);
        appendLine(fresh, bytes, durable, shown);
        return;
    }
    appendLine(file, bytes, durable, shown);
}

void PaymentJournal::rotate(NativeFile& locked) const
{
    // Whoever holds the current file's lock alone may replace either file, and readers hold it
    // shared while they read both: so a reader sees the two files of one moment. The rotated file
    // is written first: at every step the two names hold every line at least once.
    const QString shown = path();
    const QByteArray current = readAll(locked, shown);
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
        NativeFile file = openLocked(m_folder, shown, LockKind::Shared, false);
        rotated = readFile(rotatedPath());
        if (file.isOpen()) {
            current = readAll(file, shown);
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
