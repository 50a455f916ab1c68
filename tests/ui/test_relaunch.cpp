// One payment per movement, whatever fails: a send broken at each of its instants (the order's
// answer lost or late, the program killed, the row refused, a second launch at the same time),
// then the movement launched again with nothing failing. The real program against the sandbox:
// the platform must end up holding one live payment for the movement, the row must point at it,
// and the payment journal must tell how it came to be so.
#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using namespace kaorvalis::ui::uitest;

namespace {

constexpr int kCode = 1;
const QString kBoxTitle = QStringLiteral("KaOrvalis");
/// Longer than a launch whose order waits out the client's read time-out (about 35 s).
constexpr int kLaunchEndMs = 70000;
constexpr int kPollMs = 50;
/// Beyond the client's read time-out, so that the program gives the order up while the platform
/// still holds it.
constexpr int kPastReadTimeOutMs = 40000;
/// Long enough for the test to act while the program waits for its order's answer.
constexpr int kOrderHoldMs = 3000;
/// Long enough for a second program to start and try the row twice (a send, then the send of its
/// loop once its box is answered) while the first waits.
constexpr int kSecondLaunchHoldMs = 8000;
/// The engine's wait for another program's index lock.
constexpr int kEngineLockWaitMs = 5000;
/// How long the ERP keeps the index after the engine would have given up on it.
constexpr int kIndexHeldPastWaitMs = 2000;
constexpr qint64 kIndexLockOffset = 0x7FFFFFFE;

/// Polls until `done` answers true or `ms` pass; false when the wait ran out.
template <typename Done> bool waitUntil(Done done, int ms = kWaitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) {
            return false;
        }
        QThread::msleep(kPollMs);
    }
    return true;
}

bool running(QProcess& program)
{
    program.waitForFinished(0);
    return program.state() != QProcess::NotRunning;
}

int exitCodeOf(const QProcess& program)
{
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

QJsonObject fault(const char* kind, const char* match)
{
    return {{QStringLiteral("kind"), QString::fromLatin1(kind)},
            {QStringLiteral("match"), QString::fromLatin1(match)},
            {QStringLiteral("count"), 1}};
}

QJsonObject delay(const char* match, int ms)
{
    QJsonObject f = fault("delay", match);
    f.insert(QStringLiteral("delay_ms"), ms);
    return f;
}

/// What an event tells, shortened to what the story needs: "intent", "lookup:adopt",
/// "create-failed:no-answer:maybe", "error:send:table", "status:E>P", ...
QString told(const QJsonObject& e)
{
    const QString event = e[QStringLiteral("event")].toString();
    const auto member = [&e](const char* name) { return e[QLatin1String(name)].toString(); };
    if (event == u"create-failed") {
        return event + u':' + member("kind") +
               (e[QStringLiteral("maybe_created")].toBool() ? QStringLiteral(":maybe") : QStringLiteral(":not"));
    }
    if (event == u"error") {
        return event + u':' + member("step") + u':' + member("kind");
    }
    if (event == u"lookup") {
        return e[QStringLiteral("adopt")].isNull() ? QStringLiteral("lookup:none") : QStringLiteral("lookup:adopt");
    }
    if (event == u"status") {
        return event + u':' + member("from") + u'>' + member("to");
    }
    return event;
}

/// Every line of a company folder's payment journal; a line that is not a JSON object fails the test.
QList<QJsonObject> journalEvents(const QString& folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("kaorvalis-journal.jsonl")));
    QList<QJsonObject> events;
    if (!file.open(QIODevice::ReadOnly)) {
        return events;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const QJsonDocument d = QJsonDocument::fromJson(line);
        EXPECT_TRUE(d.isObject()) << "a journal line that is no event: " << line.toStdString();
        events << d.object();
    }
    return events;
}

/// Moves every line of a company folder's journal `seconds` into the past, as if the next launch
/// came that much later.
void ageJournal(const QString& folder, int seconds)
{
    QFile file(QDir(folder).filePath(QStringLiteral("kaorvalis-journal.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression time(QStringLiteral(R"re("time":"([^"]+)")re"));
    QString aged;
    qsizetype from = 0;
    for (QRegularExpressionMatchIterator it = time.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QDateTime when = QDateTime::fromString(m.captured(1), Qt::ISODateWithMs).addSecs(-seconds);
        aged += text.mid(from, m.capturedStart(1) - from) + when.toString(Qt::ISODateWithMs);
        from = m.capturedEnd(1);
    }
    aged += text.mid(from);
    file.resize(0);
    file.write(aged.toUtf8());
}

/// The journal, launch by launch (a process is a launch), each launch's events as `told`.
QList<QStringList> journalStory(const QList<QJsonObject>& events)
{
    QList<qint64> pids;
    QList<QStringList> story;
    for (const QJsonObject& e : events) {
        const qint64 pid = e[QStringLiteral("pid")].toInteger();
        if (!pids.contains(pid)) {
            pids << pid;
            story << QStringList();
        }
        if (e[QStringLiteral("event")].toString() != u"launch") {
            story[pids.indexOf(pid)] << told(e);
        }
    }
    return story;
}

std::string shown(const QList<QStringList>& story)
{
    QStringList launches;
    for (const QStringList& l : story) {
        launches << u'{' + l.join(QStringLiteral(", ")) + u'}';
    }
    return launches.join(u' ').toStdString();
}

/// Another program's lock on a structural index, as the ERP's engine takes it for a re-index: one
/// byte far beyond the file's end, write-locked on its own open file.
class IndexLock
{
public:
    explicit IndexLock(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC))
    {
        struct flock lock
        {
        };
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kIndexLockOffset;
        lock.l_len = 1;
        m_held = m_fd >= 0 && waitUntil([&] { return ::fcntl(m_fd, F_OFD_SETLK, &lock) == 0; });
    }
    ~IndexLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

class Relaunch;

/// A fault met by the launches before the last one, and what it must have left behind.
struct SendFault
{
    const char* name;
    void (Relaunch::*meet)();
    /// What each box said, in order, as patterns; {id} stands for the live payment's id.
    QStringList boxes;
    /// The journal, launch by launch, including the last launch when it writes anything.
    QList<QStringList> story;
    /// Payments the platform holds for the movement at the end, live or not.
    int payments = 1;
    /// What the boxes of the last launch said.
    QStringList lastBoxes = {};
};

void PrintTo(const SendFault& f, std::ostream* os)
{
    *os << f.name;
}

class Relaunch : public SandboxLaunch, public ::testing::WithParamInterface<SendFault>
{
public:
    void answerDropped();
    void answerPastReadTimeOut();
    void killedWhileOrderTravels();
    void killedBeforeRowWrite();
    void indexHeldAWhile();
    void rowWriteRefused();
    void twoLaunchesAtOnce();
    void earlierPaymentCancelled();
    void lookupFails();

protected:
    // A platform of its own for each case: a request one case leaves held must not reach the next.
    static void SetUpTestSuite() {}
    void SetUp() override
    {
        ASSERT_FALSE(m_display.name().isEmpty()) << "Xvfb did not start";
        platform = new SandboxPlatform;
        SandboxLaunch::SetUp();
    }
    void TearDown() override
    {
        delete platform;
        platform = nullptr;
    }

    QString firstBox() const { return m_display.findWindows(kBoxTitle).split(u'\n').first(); }

    bool boxShows(const QString& window) const
    {
        return m_display.findWindows(kBoxTitle).split(u'\n').contains(window);
    }

    /// Reads the box and presses Return on it until it closes, as the operator would.
    void answer(const QString& window)
    {
        m_boxes << m_display.waitForBoxTexts(kBoxTitle).join(u'\n');
        for (int press = 0; press < 5 && boxShows(window); ++press) {
            m_display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
            m_display.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
            waitUntil([&] { return !boxShows(window); }, 2000);
        }
    }

    /// Waits for the launches to end, answering every box they show; a launch still running at the
    /// end of the wait is stuck and is killed.
    void answerUntilEnd(std::initializer_list<QProcess*> programs)
    {
        const auto anyRunning = [&] {
            bool any = false;
            for (QProcess* p : programs) {
                any = running(*p) || any;
            }
            return any;
        };
        waitUntil(
            [&] {
                if (const QString box = firstBox(); !box.isEmpty()) {
                    answer(box);
                }
                return !anyRunning();
            },
            kLaunchEndMs);
        for (QProcess* p : programs) {
            if (running(*p)) {
                p->kill();
                p->waitForFinished();
                ADD_FAILURE() << "a launch did not end: " << p->readAllStandardError().toStdString();
            }
        }
    }

    void start(QProcess& program) const { startOn(m_display, program, QStringLiteral("5"), kCode); }

    /// A send-and-confirm launch of the movement, to its end; its exit code.
    int launchToEnd()
    {
        QProcess program;
        start(program);
        answerUntilEnd({&program});
        return exitCodeOf(program);
    }

    /// A send-and-confirm launch ended with SIGKILL once `when` answers true.
    void killLaunchWhen(const std::function<bool()>& when)
    {
        QProcess program;
        start(program);
        EXPECT_TRUE(waitUntil([&] { return when() || !running(program); })) << "the moment never came";
        EXPECT_TRUE(running(program)) << "the launch ended before it was killed";
        program.kill();
        program.waitForFinished();
    }

    int posts() const { return platform->requests().filter(QRegularExpression(QStringLiteral("^POST "))).size(); }

    /// The order has reached the platform: its fault is spent.
    static bool orderArrived() { return platform->pendingFaults().isEmpty(); }

    QStringList takeBoxes() { return std::exchange(m_boxes, {}); }

    PrivateDisplay m_display;
    QStringList m_boxes;
};

// The creation is carried out and its answer lost on the way back.
void Relaunch::answerDropped()
{
    QJsonObject drop = fault("drop", "pagamentos");
    drop.insert(QStringLiteral("process"), true);
    platform->addFault(drop);
    EXPECT_EQ(launchToEnd(), 0);
}

// The platform holds the order past the client's read time-out and creates the payment once the
// program has given up on it.
void Relaunch::answerPastReadTimeOut()
{
    platform->addFault(delay("pagamentos", kPastReadTimeOutMs));
    EXPECT_EQ(launchToEnd(), 0);
    EXPECT_TRUE(waitUntil([&] { return posts() == 1; }, kPastReadTimeOutMs)) << "the platform made no payment";
}

// Killed while the order is on its way: the platform creates the payment after the program died.
void Relaunch::killedWhileOrderTravels()
{
    platform->addFault(delay("pagamentos", kOrderHoldMs));
    killLaunchWhen(orderArrived);
    EXPECT_TRUE(waitUntil([&] { return posts() == 1; })) << "the platform made no payment";
}

// Killed after the platform answered the order, while the payment's detail is awaited: the row
// was never written.
void Relaunch::killedBeforeRowWrite()
{
    platform->addFault(delay("pagamentos/by-uniqueid", 4 * kOrderHoldMs));
    killLaunchWhen([&] { return posts() == 1; });
}

// The ERP holds the movements' index from the moment the order leaves until after the engine's
// usual 5 s of waiting for it: the program waits longer and writes the row.
void Relaunch::indexHeldAWhile()
{
    platform->addFault(delay("pagamentos", kOrderHoldMs));
    QProcess program;
    start(program);
    ASSERT_TRUE(waitUntil(orderArrived)) << "no order reached the platform";
    {
        IndexLock lock(QDir(folder).filePath(QStringLiteral("TEFMOV.CDX")));
        ASSERT_TRUE(lock.held());
        waitUntil([&] { return !firstBox().isEmpty() || !running(program); },
                  kOrderHoldMs + kEngineLockWaitMs + kIndexHeldPastWaitMs);
    }
    answerUntilEnd({&program});
    EXPECT_EQ(exitCodeOf(program), 0);
}

// The ERP holds the movements' index from the moment the order leaves: the program waits for it
// past the engine's usual 5 s, until the operator gives up with ESC in its wait dialog and the row
// is never written.
void Relaunch::rowWriteRefused()
{
    platform->addFault(delay("pagamentos", kOrderHoldMs));
    QProcess program;
    start(program);
    ASSERT_TRUE(waitUntil(orderArrived)) << "no order reached the platform";
    {
        IndexLock lock(QDir(folder).filePath(QStringLiteral("TEFMOV.CDX")));
        ASSERT_TRUE(lock.held());
        QElapsedTimer held;
        held.start();
        EXPECT_TRUE(waitUntil(
            [&] {
                if (!firstBox().isEmpty() || !running(program)) {
                    return true;
                }
                const QString dialog = m_display.findWindows(QStringLiteral("Aguarde")).split(u'\n').first();
                if (held.elapsed() > kOrderHoldMs + kEngineLockWaitMs && !dialog.isEmpty()) {
                    m_display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
                    m_display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
                }
                return false;
            },
            kLaunchEndMs))
            << "the row's write did not fail";
    }
    answerUntilEnd({&program});
    EXPECT_EQ(exitCodeOf(program), 0);
}

// A second launch of the movement reaches the row while the first one's order is on its way.
void Relaunch::twoLaunchesAtOnce()
{
    platform->addFault(delay("pagamentos", kSecondLaunchHoldMs));
    QProcess first;
    start(first);
    ASSERT_TRUE(waitUntil(orderArrived)) << "no order reached the platform";
    QProcess second;
    start(second);
    answerUntilEnd({&first, &second});
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(exitCodeOf(second), 0);
}

// The lost payment was cancelled at the terminal before the movement was launched again: it can
// charge no one, so a new one is made.
void Relaunch::earlierPaymentCancelled()
{
    answerDropped();
    const QJsonArray payments = platform->payments();
    ASSERT_EQ(payments.size(), 1);
    platform->setPaymentStatus(payments[0][QStringLiteral("payment_uniqueid")].toInt(), 5);
    // The relaunch comes minutes later: the lost order can no longer reach the platform, so the
    // look-up's answer is final at once.
    ageJournal(folder, 600);
}

// Whether the lost payment exists cannot be asked, however often the launch tries: nothing is sent
// and the row stays as it was.
void Relaunch::lookupFails()
{
    answerDropped();
    const int sent = posts();
    QJsonObject unavailable = fault("status", "pagamentos?");
    unavailable.insert(QStringLiteral("status"), 503);
    unavailable.insert(QStringLiteral("count"), 100);
    platform->addFault(unavailable);
    EXPECT_EQ(launchToEnd(), 0);
    platform->clearFaults();
    EXPECT_EQ(posts(), sent);
    expectRow(kCode,
              {{QStringLiteral("STATUS"), QStringLiteral("G")}, {QStringLiteral("UNIQUEID"), QStringLiteral("0")}});
}

const QString kNotSent = QStringLiteral("^Registro não enviado$");
const QString kLookupFailed = QStringLiteral("^Não foi possível verificar na plataforma se este movimento já tem um "
                                             "pagamento; nada foi enviado..HTTP/1.1 503 Service Unavailable$");
const QString kAlreadySent = QStringLiteral("^Registro   já Enviado$");
const QString kRowLocked = QStringLiteral("^Record 1 of .*TEFMOV.DBF is locked by another user.$");
const QStringList kOrderLost{QStringLiteral("intent"), QStringLiteral("create-failed:no-answer:maybe")};
const QStringList kAdopted{QStringLiteral("lookup:adopt"), QStringLiteral("adopt"), QStringLiteral("recorded"),
                           QStringLiteral("status:E>P")};
const QStringList kSentAndPaid{QStringLiteral("intent"), QStringLiteral("created"), QStringLiteral("detail"),
                               QStringLiteral("recorded"), QStringLiteral("status:E>P")};

const SendFault kSendFaults[] = {
    {"AnswerDropped", &Relaunch::answerDropped, {kNotSent}, {kOrderLost, kAdopted}},
    {"AnswerPastReadTimeOut", &Relaunch::answerPastReadTimeOut, {kNotSent}, {kOrderLost, kAdopted}},
    {"KilledWhileOrderTravels", &Relaunch::killedWhileOrderTravels, {}, {{QStringLiteral("intent")}, kAdopted}},
    {"KilledBeforeRowWrite", &Relaunch::killedBeforeRowWrite, {}, {{QStringLiteral("intent")}, kAdopted}},
    {"IndexHeldAWhile", &Relaunch::indexHeldAWhile, {}, {kSentAndPaid}, 1, {kAlreadySent}},
    {"RowWriteRefused",
     &Relaunch::rowWriteRefused,
     {QStringLiteral("TEFMOV.CDX is locked by another user; nothing was written..*Enviado Id: {id}$"), kNotSent},
     {{QStringLiteral("intent"), QStringLiteral("created"), QStringLiteral("detail"),
       QStringLiteral("error:send:table")},
      kAdopted}},
    {"TwoLaunchesAtOnce",
     &Relaunch::twoLaunchesAtOnce,
     {kRowLocked, kRowLocked, kNotSent},
     {kSentAndPaid, {QStringLiteral("error:send:table"), QStringLiteral("error:send:table")}},
     1,
     {kAlreadySent}},
    {"EarlierPaymentCancelled",
     &Relaunch::earlierPaymentCancelled,
     {kNotSent},
     {kOrderLost, QStringList{QStringLiteral("lookup:none")} + kSentAndPaid},
     2},
    {"LookupFails",
     &Relaunch::lookupFails,
     {kNotSent, kLookupFailed, kLookupFailed, kNotSent},
     {kOrderLost,
      {QStringLiteral("error:lookup:server-error"), QStringLiteral("error:send:other"),
       QStringLiteral("error:lookup:server-error"), QStringLiteral("error:send:other")},
      kAdopted}},
};

/// Each box's texts match their pattern, in order; {id} stands for the live payment's id.
void expectBoxes(const QStringList& boxes, const QStringList& patterns, const QString& id)
{
    EXPECT_EQ(boxes.size(), patterns.size()) << boxes.join(QStringLiteral(" | ")).toStdString();
    for (qsizetype i = 0; i < std::min(boxes.size(), patterns.size()); ++i) {
        const QRegularExpression pattern(QString(patterns[i]).replace(QStringLiteral("{id}"), id),
                                         QRegularExpression::DotMatchesEverythingOption);
        EXPECT_TRUE(pattern.match(boxes[i]).hasMatch())
            << "box " << i << ": " << boxes[i].toStdString() << "\nexpected " << pattern.pattern().toStdString();
    }
}

} // namespace

TEST_P(Relaunch, LeavesOneLivePaymentForTheMovement)
{
    const SendFault& f = GetParam();
    add({.code = kCode});
    (this->*f.meet)();
    if (HasFatalFailure()) {
        return;
    }
    const QStringList faultBoxes = takeBoxes();

    EXPECT_EQ(launchToEnd(), 0);
    const QStringList lastBoxes = takeBoxes();

    const QJsonArray payments = platform->payments();
    QJsonArray live;
    for (const QJsonValue& p : payments) {
        EXPECT_EQ(p[QStringLiteral("payment_order")][QStringLiteral("order_id")].toString(), QStringLiteral("PED-1"));
        const int status = p[QStringLiteral("payment_status")].toInt();
        if (status == 1 || status == 4) {
            live.append(p);
        }
    }
    EXPECT_EQ(payments.size(), f.payments) << QJsonDocument(payments).toJson().toStdString();
    EXPECT_EQ(posts(), f.payments);
    ASSERT_EQ(live.size(), 1) << QJsonDocument(payments).toJson().toStdString();
    const QString id = QString::number(live[0][QStringLiteral("payment_uniqueid")].toInt());
    expectRow(kCode, {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("UNIQUEID"), id}});
    EXPECT_TRUE(rowLockIsFree(kCode));

    expectBoxes(faultBoxes, f.boxes, id);
    expectBoxes(lastBoxes, f.lastBoxes, id);

    const QList<QJsonObject> events = journalEvents(folder);
    const QList<QStringList> story = journalStory(events);
    EXPECT_EQ(shown(story), shown(f.story));
    for (const QJsonObject& e : events) {
        const QString event = e[QStringLiteral("event")].toString();
        if (event == u"adopt" || event == u"recorded") {
            EXPECT_EQ(QString::number(e[QStringLiteral("payment")].toInteger()), id) << event.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, Relaunch, ::testing::ValuesIn(kSendFaults),
                         [](const auto& info) { return std::string(info.param.name); });
