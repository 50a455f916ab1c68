#include "tef/PaymentJournal.h"

#include "core/Seams.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kaorvalis::tef {

const QString PaymentJournal::kFileName = QStringLiteral("kaorvalis-journal.jsonl");
const QString PaymentJournal::kRotatedFileName = QStringLiteral("kaorvalis-journal.1.jsonl");

namespace {

// Shops share the company folder between workstations and users: every one of them must be able
// to append (the umask still applies).
constexpr mode_t kFileMode = 0666;
// A bound on how many times a rotation by another process can make us open the file again.
constexpr int kMaxReopens = 8;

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
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

/// Opens the journal for appending and takes its lock. A rotation by another process between our
/// open and our lock leaves us holding the renamed file: then the current one is opened again.
int openLocked(const QByteArray& path, const QString& shownPath)
{
    for (int attempt = 0; attempt < kMaxReopens; ++attempt) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
        if (fd < 0) {
            fail(shownPath, QStringLiteral("cannot be opened"), errno);
        }
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            const int error = errno;
            ::close(fd);
            fail(shownPath, QStringLiteral("cannot be locked"), error);
        }
        struct stat opened
        {
        };
        struct stat named
        {
        };
        if (::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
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

QString timeStamp()
{
    return seams::now().toOffsetFromUtc(seams::now().offsetFromUtc()).toString(Qt::ISODateWithMs);
}

void collect(const QString& path, std::int32_t launchCode, std::vector<api::JsonValue>& events)
{
    QFile file(path);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw JournalError(QStringLiteral("The payment journal %1 cannot be read: %2.").arg(path, file.errorString()));
    }
    // Only lines that may name the code are parsed: the journal is read before every guarded
    // send, and a full one holds thousands of other movements' lines.
    const QByteArray needle = "\"code\":" + QByteArray::number(launchCode);
    const QByteArray all = file.readAll();
    qsizetype from = 0;
    while (true) {
        const qsizetype hit = all.indexOf(needle, from);
        if (hit < 0) {
            return;
        }
        const qsizetype start = all.lastIndexOf('\n', hit) + 1;
        qsizetype end = all.indexOf('\n', hit);
        if (end < 0) {
            end = all.size();
        }
        from = end;
        std::optional<api::JsonValue> event = api::parseJson(QString::fromUtf8(all.mid(start, end - start)));
        if (!event || event->kind() != api::JsonValue::Kind::Object) {
            continue;
        }
        const api::JsonValue* code = event->member(u"code");
        if (code && code->kind() == api::JsonValue::Kind::Number && code->text() == QString::number(launchCode)) {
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
    const QByteArray name = QFile::encodeName(shown);
    Descriptor fd(openLocked(name, shown));
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && st.st_size + bytes.size() > m_capBytes) {
        // Still under our lock: a writer that opened the old file before the rename notices the
        // change once it holds the lock, and opens the new one.
        if (::rename(name.constData(), QFile::encodeName(rotatedPath()).constData()) != 0) {
            fail(shown, QStringLiteral("cannot be rotated"), errno);
        }
        Descriptor fresh(openLocked(name, shown));
        writeAll(fresh.get(), bytes, shown);
        if (durable && ::fdatasync(fresh.get()) != 0) {
            fail(shown, QStringLiteral("cannot be flushed"), errno);
        }
        return;
    }
    writeAll(fd.get(), bytes, shown);
    if (durable && ::fdatasync(fd.get()) != 0) {
        fail(shown, QStringLiteral("cannot be flushed"), errno);
    }
}

std::vector<api::JsonValue> PaymentJournal::eventsWith(const std::vector<QByteArray>& needles) const
{
    std::vector<api::JsonValue> events;
    for (const QString& file : {rotatedPath(), path()}) {
        QFile f(file);
        if (!f.exists()) {
            continue;
        }
        if (!f.open(QIODevice::ReadOnly)) {
            throw JournalError(QStringLiteral("The payment journal %1 cannot be read: %2.").arg(file, f.errorString()));
        }
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (std::none_of(needles.begin(), needles.end(), [&](const QByteArray& n) { return line.contains(n); })) {
                continue;
            }
            std::optional<api::JsonValue> event = api::parseJson(QString::fromUtf8(line));
            if (event && event->isObject()) {
                events.push_back(std::move(*event));
            }
        }
    }
    return events;
}

std::vector<api::JsonValue> PaymentJournal::eventsOf(std::int32_t launchCode) const
{
    std::vector<api::JsonValue> events;
    collect(rotatedPath(), launchCode, events);
    collect(path(), launchCode, events);
    return events;
}

} // namespace kaorvalis::tef
