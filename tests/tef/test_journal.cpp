// The payment journal of a company folder: whole lines, two writers at once, a bounded size.
#include "api/Json.h"
#include "core/Seams.h"
#include "tef/PaymentJournal.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kaorvalis;
using namespace kaorvalis::tef;

namespace {

api::JsonValue testEvent(int code, int n)
{
    api::JsonValue e = api::JsonValue::object();
    e.add(QStringLiteral("event"), api::JsonValue::string(QStringLiteral("test")));
    e.add(QStringLiteral("code"), api::JsonValue::integer(code));
    e.add(QStringLiteral("n"), api::JsonValue::integer(n));
    return e;
}

QList<QByteArray> linesOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

api::JsonValue attemptEvent(const char* name, int code, const QString& attempt)
{
    api::JsonValue e = api::JsonValue::object();
    e.add(QStringLiteral("event"), api::JsonValue::string(QString::fromLatin1(name)));
    e.add(QStringLiteral("code"), api::JsonValue::integer(code));
    if (!attempt.isEmpty()) {
        e.add(QStringLiteral("attempt"), api::JsonValue::string(attempt));
    }
    return e;
}

std::vector<std::string> eventNames(const std::vector<api::JsonValue>& events)
{
    std::vector<std::string> names;
    for (const api::JsonValue& e : events) {
        names.push_back((e.valueAt(QStringLiteral("event")) + QLatin1Char(' ') + e.valueAt(QStringLiteral("attempt")))
                            .toStdString());
    }
    return names;
}

struct stat statOf(const QString& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

/// The process's umask for the length of a case.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace

TEST(PaymentJournal, WritesOneTimeStampedLineAnEventAndReadsThemBackByCode)
{
    QTemporaryDir dir;
    seams::setClockHandler([] { return QDateTime(QDate(2026, 12, 13), QTime(9, 5, 1, 250), QTimeZone(-3 * 3600)); });
    const PaymentJournal journal(dir.path());
    journal.append(testEvent(12, 1), true);
    journal.append(testEvent(3, 2));
    journal.append(testEvent(12, 3));
    seams::setClockHandler({});

    const QList<QByteArray> lines = linesOf(journal.path());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(R"({"time":"2026-12-13T09:05:01.250-03:00","pid":)")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(R"("event":"test","code":12,"n":1})")) << lines[0].toStdString();

    const std::vector<api::JsonValue> twelve = journal.eventsOf(12);
    ASSERT_EQ(twelve.size(), 2u);
    EXPECT_EQ(twelve[0].valueAt(QStringLiteral("n")), QStringLiteral("1"));
    EXPECT_EQ(twelve[1].valueAt(QStringLiteral("n")), QStringLiteral("3"));
    EXPECT_TRUE(journal.eventsOf(1).empty()) << "12 must not be read as 1";
    EXPECT_TRUE(PaymentJournal(dir.filePath(QStringLiteral("none"))).eventsOf(12).empty());
}

// A crash in the middle of a line leaves a torn line: it is skipped, and the next writer's line
// starts a line of its own instead of being joined to it.
TEST(PaymentJournal, SkipsATornLineAndKeepsTheNextOneWhole)
{
    QTemporaryDir dir;
    const PaymentJournal journal(dir.path());
    journal.append(testEvent(5, 1));
    {
        QFile f(journal.path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(R"({"time":"x","code":5,"n":)");
    }
    journal.append(testEvent(5, 2));
    const std::vector<api::JsonValue> events = journal.eventsOf(5);
    ASSERT_EQ(events.size(), 2u) << "the torn line swallowed the next one";
    EXPECT_EQ(events[0].valueAt(QStringLiteral("n")), QStringLiteral("1"));
    EXPECT_EQ(events[1].valueAt(QStringLiteral("n")), QStringLiteral("2"));
    const QList<QByteArray> lines = linesOf(journal.path());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], R"({"time":"x","code":5,"n":)");
}

TEST(PaymentJournal, RotatesAtItsCapAndKeepsTheRecentHistory)
{
    QTemporaryDir dir;
    const PaymentJournal journal(dir.path(), 4096);
    for (int n = 0; n < 200; ++n) {
        journal.append(testEvent(8, n));
    }
    EXPECT_LE(QFile(journal.path()).size(), 4096);
    EXPECT_LE(QFile(journal.rotatedPath()).size(), 4096);
    const std::vector<api::JsonValue> events = journal.eventsOf(8);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().valueAt(QStringLiteral("n")), QStringLiteral("199"));
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_EQ(events[i].valueAt(QStringLiteral("n")).toInt(),
                  events[i - 1].valueAt(QStringLiteral("n")).toInt() + 1)
            << "the kept history has no gap";
    }
}

TEST(PaymentJournal, AnUnwritableFolderIsAClearError)
{
    const PaymentJournal journal(QStringLiteral("/proc/kaorvalis-no-such-folder"));
    try {
        journal.append(testEvent(1, 1), true);
        FAIL() << "no error";
    } catch (const JournalError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("The payment journal /proc/kaorvalis-no-such-folder/")))
            << e.message().toStdString();
    }
}

// Two workstations append at once, with rotations between them: no line is lost, torn or mixed.
TEST(PaymentJournal, TwoProcessesAppendingAtOnceLoseAndMixNothing)
{
    QTemporaryDir dir;
    constexpr int kCount = 2000;
    const QString cap = QString::number(256 * 1024);
    QProcess a;
    QProcess b;
    a.start(QStringLiteral(JOURNAL_CHILD), {dir.path(), QStringLiteral("A"), QString::number(kCount), cap});
    b.start(QStringLiteral(JOURNAL_CHILD), {dir.path(), QStringLiteral("B"), QString::number(kCount), cap});
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().toStdString();
    ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().toStdString();

    const PaymentJournal journal(dir.path(), 256 * 1024);
    QList<QByteArray> all = linesOf(journal.rotatedPath());
    all += linesOf(journal.path());
    std::map<QString, std::set<int>> seen;
    std::map<QString, int> last{{QStringLiteral("A"), -1}, {QStringLiteral("B"), -1}};
    for (const QByteArray& line : all) {
        const std::optional<api::JsonValue> e = api::parseJson(QString::fromUtf8(line));
        ASSERT_TRUE(e.has_value()) << "a torn or mixed line: " << line.left(80).toStdString();
        const QString tag = e->valueAt(QStringLiteral("tag"));
        const int n = e->valueAt(QStringLiteral("n")).toInt();
        EXPECT_GT(n, last[tag]) << "each writer's lines stay in its order";
        last[tag] = n;
        seen[tag].insert(n);
    }
    // The two files keep at least the last cap's worth: every line after the first kept one of a
    // writer is there.
    for (const auto& [tag, numbers] : seen) {
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(*numbers.rbegin(), kCount - 1) << tag.toStdString();
        EXPECT_EQ(static_cast<int>(numbers.size()), kCount - *numbers.begin()) << tag.toStdString() << ": a gap";
    }
}

// A reader racing a writer's rotations sees one unbroken stretch of history: never the older
// rotated file beside a current file that already replaced the one it followed.
TEST(PaymentJournal, AReadDuringRotationsSeesNoGap)
{
    QTemporaryDir dir;
    constexpr int kCap = 8 * 1024;
    QProcess writer;
    writer.start(QStringLiteral(JOURNAL_CHILD),
                 {dir.path(), QStringLiteral("A"), QStringLiteral("6000"), QString::number(kCap)});
    ASSERT_TRUE(writer.waitForStarted());
    const PaymentJournal journal(dir.path(), kCap);
    int reads = 0;
    int gaps = 0;
    while (writer.state() != QProcess::NotRunning) {
        const std::vector<api::JsonValue> events = journal.eventsOf(7);
        ++reads;
        for (std::size_t i = 1; i < events.size(); ++i) {
            if (events[i].valueAt(QStringLiteral("n")).toInt() !=
                events[i - 1].valueAt(QStringLiteral("n")).toInt() + 1) {
                ++gaps;
                break;
            }
        }
        writer.waitForFinished(0);
    }
    ASSERT_EQ(writer.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(gaps, 0) << "of " << reads << " reads";
}

// An intent whose outcome never came is the one line the guard cannot do without: a rotation
// carries it, byte for byte, into the new file; resolved intents age out with the rest.
TEST(PaymentJournal, RotationCarriesTheIntentsThatGotNoOutcome)
{
    QTemporaryDir dir;
    const PaymentJournal journal(dir.path(), 4096);
    journal.append(attemptEvent("intent", 1, QStringLiteral("open")));
    journal.append(attemptEvent("intent", 2, QStringLiteral("created")));
    journal.append(attemptEvent("created", 2, QStringLiteral("created")));
    journal.append(attemptEvent("intent", 3, QStringLiteral("failed")));
    journal.append(attemptEvent("create-failed", 3, QStringLiteral("failed")));
    journal.append(attemptEvent("intent", 4, QStringLiteral("refused")));
    journal.append(attemptEvent("refused", 4, QStringLiteral("refused")));
    journal.append(attemptEvent("intent", 5, QStringLiteral("recorded")));
    journal.append(attemptEvent("recorded", 5, {}));
    journal.append(attemptEvent("intent", 6, QStringLiteral("adopted")));
    journal.append(attemptEvent("adopt", 6, {}));
    // An outcome of another movement or attempt resolves nothing.
    journal.append(attemptEvent("intent", 8, QStringLiteral("other")));
    journal.append(attemptEvent("created", 8, QStringLiteral("someone-else")));
    journal.append(attemptEvent("recorded", 9, {}));
    const QByteArray open = linesOf(journal.path()).at(0);

    for (int n = 0; n < 100; ++n) {
        journal.append(testEvent(100, n));
    }
    ASSERT_GT(journal.eventsOf(100).front().valueAt(QStringLiteral("n")).toInt(), 0) << "two rotations at least";
    const QList<QByteArray> current = linesOf(journal.path());
    EXPECT_TRUE(current.contains(open)) << "the carried line is the line as it was written";
    std::vector<std::string> kept;
    for (int code = 1; code <= 8; ++code) {
        for (const std::string& name : eventNames(journal.eventsOf(code))) {
            kept.push_back(name);
        }
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"intent open", "intent other"}));
    EXPECT_LE(QFile(journal.path()).size(), 4096);
}

// The journal takes the movement table's mode and group, whatever the umask of the program that
// creates it, so that every user who may write the table may also append.
TEST(PaymentJournal, TakesTheMovementTablesModeAndGroup)
{
    QTemporaryDir dir;
    QFile table(dir.filePath(QStringLiteral("tefmov.dbf")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.close();
    const QByteArray tableName = QFile::encodeName(table.fileName());
    ASSERT_EQ(::chmod(tableName.constData(), 0660), 0);
    const bool root = ::geteuid() == 0;
    const gid_t group = root ? 4242 : ::getegid();
    if (root) {
        ASSERT_EQ(::chown(tableName.constData(), static_cast<uid_t>(-1), group), 0);
    }

    const ScopedUmask mask(077);
    const PaymentJournal journal(dir.path(), 4096);
    journal.append(testEvent(1, 0));
    EXPECT_EQ(statOf(journal.path()).st_mode & 07777, 0660u);
    EXPECT_EQ(statOf(journal.path()).st_gid, group);
    for (int n = 1; n < 80; ++n) {
        journal.append(testEvent(1, n));
    }
    ASSERT_TRUE(QFile::exists(journal.rotatedPath()));
    EXPECT_EQ(statOf(journal.path()).st_mode & 07777, 0660u);
    EXPECT_EQ(statOf(journal.rotatedPath()).st_mode & 07777, 0660u);
    EXPECT_EQ(statOf(journal.rotatedPath()).st_gid, group);
}

/// The writer program, copied where any user may run it: the checkout's own folders may be
/// closed to other users (a clone under a private temporary folder). Empty when it cannot be.
QString writerForAnyUser(const QTemporaryDir& place)
{
    const QString copy = QDir(place.path()).filePath(QStringLiteral("journal_child"));
    const QByteArray folder = QFile::encodeName(place.path());
    if (::chmod(folder.constData(), 0755) != 0 || !QFile::copy(QStringLiteral(JOURNAL_CHILD), copy) ||
        ::chmod(QFile::encodeName(copy).constData(), 0755) != 0) {
        return {};
    }
    return copy;
}

// Real users of one counter: the first creates the journal with a strict umask, a second of the
// table's group appends. A creator outside the table's group cannot give the journal that group
// (EPERM) and still writes.
TEST(PaymentJournal, AnotherUserOfTheTablesGroupMayAppend)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the writers as other users";
    }
    struct Writer
    {
        uid_t uid;
        gid_t gid;
    };
    struct Case
    {
        const char* name;
        Writer first;
        gid_t journalGroup;
    };
    constexpr gid_t kTableGroup = 4242;
    const Case cases[] = {{"creator in the table's group", {64001, kTableGroup}, kTableGroup},
                          {"creator outside it", {64001, 64001}, 64001}};
    QTemporaryDir programs;
    const QString writer = writerForAnyUser(programs);
    ASSERT_FALSE(writer.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path());
        ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
        QFile table(dir.filePath(QStringLiteral("TEFMOV.DBF")));
        ASSERT_TRUE(table.open(QIODevice::WriteOnly));
        table.close();
        const QByteArray tableName = QFile::encodeName(table.fileName());
        ASSERT_EQ(::chown(tableName.constData(), 0, kTableGroup), 0);
        ASSERT_EQ(::chmod(tableName.constData(), 0664), 0);

        const auto run = [&](Writer w, const QString& tag) {
            QProcess p;
            p.setChildProcessModifier([w] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(w.gid) != 0 || ::setuid(w.uid) != 0) {
                    ::_exit(3);
                }
                ::umask(077);
            });
            p.start(writer, {dir.path(), tag, QStringLiteral("3"), QStringLiteral("4096")});
            EXPECT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitCode(), 0) << tag.toStdString() << ": " << p.readAllStandardError().toStdString();
        };
        run(c.first, QStringLiteral("first"));
        const PaymentJournal journal(dir.path());
        EXPECT_EQ(statOf(journal.path()).st_mode & 07777, 0664u);
        EXPECT_EQ(statOf(journal.path()).st_gid, c.journalGroup);
        if (c.journalGroup == kTableGroup) {
            run({64002, kTableGroup}, QStringLiteral("second"));
            EXPECT_EQ(journal.eventsOf(7).size(), 6u);
        }
    }
}

// A rotated file another user left unreadable (from before the files took the table's mode) is
// replaced as it always was: it must not stop every send of the user who rotates.
TEST(PaymentJournal, AnUnreadableRotatedFileDoesNotStopTheRotation)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the writer as another user";
    }
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const PaymentJournal journal(dir.path(), 4096);
    journal.append(attemptEvent("intent", 1, QStringLiteral("old")));
    ASSERT_TRUE(QFile::rename(journal.path(), journal.rotatedPath()));
    ASSERT_EQ(::chmod(QFile::encodeName(journal.rotatedPath()).constData(), 0600), 0);
    while (QFile(journal.path()).size() < 4000) {
        journal.append(testEvent(2, 0));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(journal.path()).constData(), 0666), 0);

    QTemporaryDir programs;
    const QString program = writerForAnyUser(programs);
    ASSERT_FALSE(program.isEmpty());
    QProcess writer;
    writer.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(64001) != 0 || ::setuid(64001) != 0) {
            ::_exit(3);
        }
    });
    writer.start(program, {dir.path(), QStringLiteral("A"), QStringLiteral("3"), QStringLiteral("4096")});
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    EXPECT_EQ(journal.eventsOf(7).size(), 3u);
}

// Another program holding the journal's lock is waited for through the sleep seam (so that a
// window stays alive) and for a bounded time, then the append fails naming the file.
TEST(PaymentJournal, ALockHeldByAnotherProgramIsWaitedForABoundedTime)
{
    QTemporaryDir dir;
    const PaymentJournal journal(dir.path());
    journal.append(testEvent(1, 0));
    const int holder = ::open(QFile::encodeName(journal.path()).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::atomic<long> slept{0};
    seams::setSleepHandler([&slept](int ms) { slept += ms; });
    auto appended = std::async(std::launch::async, [&journal]() -> QString {
        try {
            journal.append(testEvent(1, 1), true);
            return {};
        } catch (const JournalError& e) {
            return e.message();
        }
    });
    // A guard against hanging the suite, not a measure: the wait is counted through the seam.
    const bool finished = appended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(holder);
    const QString message = appended.get();
    seams::setSleepHandler({});
    ASSERT_TRUE(finished) << "the append waited for the lock without end";
    EXPECT_EQ(message, QStringLiteral("The payment journal %1 is held by another program: it stayed locked for "
                                      "10 seconds.")
                           .arg(journal.path()));
    EXPECT_GE(slept.load(), 10000);
    EXPECT_EQ(linesOf(journal.path()).size(), 1);
}

// The guard looks for a movement's lines by what they hold: every line that holds any needle is
// one event, in the journal's order, rotated file first; lines that are not an object are skipped.
TEST(PaymentJournal, FindsTheEventsOnLinesHoldingAnyNeedle)
{
    QTemporaryDir dir;
    const PaymentJournal journal(dir.path(), 1024);
    const auto order = [](int code, const char* reference) {
        api::JsonValue e = attemptEvent("intent", code, QStringLiteral("a%1").arg(code));
        e.add(QStringLiteral("order"), api::JsonValue::string(QString::fromUtf8(reference)));
        return e;
    };
    journal.append(order(42, "NF 12"));
    journal.append(order(41, "NF 12"));
    journal.append(order(43, "NF 120"));
    for (int n = 0; n < 12; ++n) {
        journal.append(testEvent(90, n));
    }
    ASSERT_TRUE(QFile::exists(journal.rotatedPath()));
    journal.append(attemptEvent("created", 42, QStringLiteral("a42")));
    {
        QFile f(journal.path());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("\"code\":42 is not an object\n[\"order\":\"NF 12\"]\n");
    }

    const std::vector<api::JsonValue> events = journal.eventsWith({"\"code\":42", "\"order\":\"NF 12\""});
    std::vector<std::string> found;
    for (const api::JsonValue& e : events) {
        found.push_back(
            (e.valueAt(QStringLiteral("event")) + QLatin1Char(' ') + e.valueAt(QStringLiteral("code"))).toStdString());
    }
    // The two intents are in the rotated file and, carried, in the current one: once each.
    EXPECT_EQ(found, (std::vector<std::string>{"intent 42", "intent 41", "created 42"}));
    EXPECT_TRUE(journal.eventsWith({"\"order\":\"NF 99\""}).empty());
    EXPECT_TRUE(PaymentJournal(dir.filePath(QStringLiteral("none"))).eventsWith({"\"code\":42"}).empty());
}

TEST(PaymentJournal, AJournalThatCannotBeReadIsAnError)
{
    QTemporaryDir dir;
    const PaymentJournal journal(dir.path());
    journal.append(testEvent(1, 0));
    ASSERT_TRUE(QDir().mkdir(journal.rotatedPath()));
    try {
        journal.eventsWith({"\"code\":1"});
        FAIL() << "no error";
    } catch (const JournalError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("The payment journal %1 cannot be read: Is a directory.").arg(journal.rotatedPath()));
    }
}
