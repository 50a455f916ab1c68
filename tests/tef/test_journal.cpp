// The payment journal of a company folder: whole lines, two writers at once, a bounded size.
#include "api/Json.h"
#include "core/Seams.h"
#include "tef/PaymentJournal.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <set>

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

} // namespace

TEST(PaymentJournal, WritesOneTimeStampedLineAnEventAndReadsThemBackByCode)
{
    QTemporaryDir dir;
    seams::setClockHandler([] {
        return QDateTime(QDate(2026, 12, 13), QTime(9, 5, 1, 250), QTimeZone(-3 * 3600));
    });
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

// A crash in the middle of a line leaves a torn line: it is skipped, and the next line is whole.
TEST(PaymentJournal, SkipsATornLine)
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
    ASSERT_EQ(events.size(), 1u) << "the torn line swallowed the next one's start";
    EXPECT_EQ(events[0].valueAt(QStringLiteral("n")), QStringLiteral("1"));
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
        EXPECT_EQ(events[i].valueAt(QStringLiteral("n")).toInt(), events[i - 1].valueAt(QStringLiteral("n")).toInt() + 1)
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
