// The real program through whole option-5 launches on a private display, watched from outside as
// a screen reader watches it: over the accessibility bus, a round of questions every 100 ms to
// every window of the program. The window must answer them all through pauses, requests the
// platform holds and the ERP's long index lock; ESC, pressed on the X server as the operator
// presses it, counts at the step that looks for it.
#include "LaunchTestSupport.h"
#include "PrivateDisplay.h"
#include "SandboxTestSupport.h"
#include "ScreenReader.h"

#include "core/Error.h"
#include "table/Connection.h"
#include "table/Field.h"
#include "table/Table.h"
#include "tef/ErpTables.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>

using namespace kaorvalis;
using namespace kaorvalis::ui::uitest;

namespace {

/// A liveness bound, not a speed: the window usually answers in a few ms, and one that froze
/// through a held request or the ERP's index lock would not answer for seconds. Generous, so a
/// loaded machine does not fail it.
constexpr double kAnswerBoundMs = 2000;
constexpr int kRoundMs = 100;
constexpr int kHeldRequestMs = 10000;
/// Longer than the longest step of a launch (a held request), shorter than a test's patience.
constexpr int kStepWaitMs = 15000;
constexpr int kCode = 1;
constexpr int kRecord = 1; // the folder's only movement
/// Amounts in ten-thousandths; the cents script the sandbox's answers.
constexpr std::int64_t kAuthorisedAmount = 105000;
constexpr std::int64_t kPendingForeverAmount = 105200; // .52

const QString kBoxTitle = QStringLiteral("KaOrvalis");
const QString kPlatformWaits = QStringLiteral("Aguardando resposta da plataforma...");
const QString kErpIndexWaits = QStringLiteral("Aguardando o ERP liberar o índice dos movimentos");
const QString kCancelled = QStringLiteral("Cancelado pelo usuário");
const QString kErrorReportTitle = QStringLiteral("KaOrvalis - relatório de erro");

QString attemptLine(int attempt)
{
    return QStringLiteral("Pgto: %1 Aguarde Tentativa %2").arg(kCode).arg(attempt);
}

/// A company folder with the demo client's provider and one card movement, launched under
/// option 5 on a private display against a sandbox of the test's own.
class AliveLaunch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
        folder = dir.path();
        makeSandboxCompany(folder);
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }

    /// The platform, and the movement of `amount` ready to send.
    void prepare(int authorizeAfter, std::int64_t amount)
    {
        platform = std::make_unique<SandboxPlatform>(authorizeAfter);
        ASSERT_TRUE(platform->url().startsWith(QStringLiteral("https://127.0.0.1:"))) << "the sandbox did not start";
        addSandboxMovement(folder, {.code = kCode, .amount = amount});
    }

    /// Starts the launch and the screen reader that watches it.
    void startLaunch()
    {
        QProcessEnvironment env = kaorvalis::ui::uitest::launchDisplay(display.environment());
        env.insert(QStringLiteral("KAORVALIS_API_URL"), platform->url());
        env.insert(QStringLiteral("KAORVALIS_CA_FILE"), platform->cert());
        env.remove(QStringLiteral("KAORVALIS_API_TOKEN"));
        program.setProcessEnvironment(env);
        kaorvalis::ui::uitest::startLaunch(program, folder, QStringLiteral("5"), kCode);
        reader = std::make_unique<ScreenReader>(display, dir.filePath(QStringLiteral("rounds.jsonl")), kRoundMs);
    }

    int finishLaunch()
    {
        const int code = kaorvalis::ui::uitest::finishLaunch(program);
        reader->stop();
        return code;
    }

    /// ESC on the wait dialog, as the operator presses it; when the key had reached the X server.
    qint64 pressEscape() const
    {
        const QString dialog = display.findWindows(QStringLiteral("Aguarde")).split(u'\n').first();
        EXPECT_FALSE(dialog.isEmpty()) << "no wait dialog";
        display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
        display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        return monotonicMs();
    }

    /// Whether the dialog still says `line` in a round that began after `moment`.
    bool stillShows(const QString& line, qint64 moment) const
    {
        const std::optional<Round> next = reader->nextRound(moment);
        return next && next->line == line;
    }

    void expectAnsweredInTime() const
    {
        const Round worst = reader->slowest();
        ::testing::Test::RecordProperty("slowest_answer_ms", QString::number(worst.worstMs).toStdString());
        EXPECT_LT(worst.worstMs, kAnswerBoundMs) << ::testing::PrintToString(worst);
        EXPECT_FALSE(reader->rounds().empty()) << "the screen reader never reached the program";
    }

    int consults() const
    {
        return platform->requests().filter(QRegularExpression(QStringLiteral("^GET .*pagamentos/by-uniqueid/"))).size();
    }

    /// The ids of every payment the platform holds.
    QStringList paymentIds() const
    {
        QStringList ids;
        for (const QJsonValue& p : platform->payments()) {
            ids.append(QString::number(p[QStringLiteral("payment_uniqueid")].toInt()));
        }
        return ids;
    }

    int paymentOrders() const
    {
        return platform->requests().filter(QRegularExpression(QStringLiteral("^POST "))).size();
    }

    /// The movement's columns as the engine reads them, without the padding.
    QMap<QString, QString> row(const QStringList& columns) const
    {
        QMap<QString, QString> values = engineRowOf(folder, kCode, columns);
        for (QString& value : values) {
            value = value.trimmed();
        }
        return values;
    }

    /// The row says `status` and holds the platform's only payment.
    void expectRowOfTheOnlyPayment(const QString& status) const
    {
        const QStringList ids = paymentIds();
        ASSERT_EQ(ids.size(), 1) << ids.join(u' ').toStdString();
        EXPECT_EQ(paymentOrders(), 1) << platform->requests().join(u'\n').toStdString();
        const QMap<QString, QString> expected{{QStringLiteral("STATUS"), status},
                                              {QStringLiteral("UNIQUEID"), ids.first()}};
        EXPECT_EQ(row(expected.keys()), expected);
        EXPECT_TRUE(rowLockIsFree());
    }

    bool rowLockIsFree() const { return movementRowLockIsFree(folder, kCode); }

    /// The ERP re-indexing TEFMOV from the moment our send locks the row until `holdMs` later.
    void startErpReindex(QProcess& erp, int holdMs) const
    {
        erp.start(QStringLiteral(TABLE_CHILD), {QStringLiteral("indexlock"), folder, QStringLiteral("TEFMOV.DBF"),
                                                QString::number(kRecord), QString::number(holdMs)});
        ASSERT_TRUE(erp.waitForStarted(kaorvalis::ui::uitest::kWaitMs));
    }

    /// An option-5 launch whose send finds the ERP re-indexing: the row lock is taken before the
    /// payment order and held through it, the order itself held a second so that the ERP surely
    /// has the index when the post comes; the ERP lets go 8 s after the row lock appeared.
    void launchBehindTheErpReindex()
    {
        ASSERT_NO_FATAL_FAILURE(prepare(0, kAuthorisedAmount));
        platform->hold(QStringLiteral("pagamentos"), 1000);
        QProcess erp;
        ASSERT_NO_FATAL_FAILURE(startErpReindex(erp, 8000));
        startLaunch();
        ASSERT_TRUE(erp.waitForFinished(kStepWaitMs + kStepWaitMs)) << "the ERP's index lock never ended";
        EXPECT_EQ(erp.exitCode(), 0) << erp.readAllStandardError().toStdString();
        EXPECT_EQ(erp.readAllStandardOutput(), QByteArray("index locked\nindex released\n"));
        EXPECT_EQ(finishLaunch(), 0);
        // The post came while the ERP held the index, not before.
        EXPECT_TRUE(reader->sawLine(kErpIndexWaits));
    }

    PrivateDisplay display;
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<SandboxPlatform> platform;
    QProcess program;
    std::unique_ptr<ScreenReader> reader;
};

} // namespace

// Three attempts, the second one's consult held by the platform for 10 s: the loop's pauses and
// the held request leave the window answering, and the dialog says the platform is being waited for.
TEST_F(AliveLaunch, WindowAnswersThroughTheLoopAndAHeldConsult)
{
    ASSERT_NO_FATAL_FAILURE(prepare(3, kAuthorisedAmount));
    startLaunch();
    const std::optional<Round> pause = reader->waitForLine(attemptLine(2));
    ASSERT_TRUE(pause) << "the loop never reached its second attempt";
    platform->hold(QStringLiteral("pagamentos/by-uniqueid"), kHeldRequestMs);
    ASSERT_TRUE(stillShows(attemptLine(2), monotonicMs())) << "the hold came after the second consult had gone";

    EXPECT_EQ(finishLaunch(), 0);

    expectAnsweredInTime();
    EXPECT_TRUE(reader->sawLine(kPlatformWaits));
    EXPECT_TRUE(reader->sawLine(attemptLine(3)));
    EXPECT_FALSE(reader->sawWindow(kBoxTitle));
    EXPECT_EQ(consults(), 4);
    expectRowOfTheOnlyPayment(QStringLiteral("P"));
}

// The ERP re-indexes TEFMOV while a payment is being recorded: the window goes on answering.
TEST_F(AliveLaunch, WindowAnswersWhileThePostWaitsForTheErpIndex)
{
    ASSERT_NO_FATAL_FAILURE(launchBehindTheErpReindex());

    expectAnsweredInTime();
}

// The platform holds the payment: the post outwaits the ERP's re-index, says so in the wait
// dialog (launchBehindTheErpReindex reads it), and writes the row.
TEST_F(AliveLaunch, PostOutwaitsTheErpIndexLockAndWritesTheRow)
{
    ASSERT_NO_FATAL_FAILURE(launchBehindTheErpReindex());

    EXPECT_FALSE(reader->sawWindow(kBoxTitle));
    expectRowOfTheOnlyPayment(QStringLiteral("P"));
}

// The operator gives up on the ERP's re-index, which goes on: the box names the payment, so that
// it can be settled instead of charged again, the movement stays unsent, and the launch still ends
// by itself, with boxes the operator can read and no error report.
TEST_F(AliveLaunch, EscapeWhileTheErpHoldsTheIndexNamesThePaymentAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(prepare(0, kAuthorisedAmount));
    platform->hold(QStringLiteral("pagamentos"), 1000);
    QProcess erp;
    ASSERT_NO_FATAL_FAILURE(startErpReindex(erp, 60000));
    startLaunch();
    ASSERT_TRUE(reader->waitForLine(kErpIndexWaits)) << "the post never said it waits for the ERP";
    ASSERT_TRUE(stillShows(kErpIndexWaits, pressEscape())) << "ESC came after the wait for the ERP";

    const QStringList first = display.answerBox(kBoxTitle);
    const QStringList ids = paymentIds();
    ASSERT_EQ(ids.size(), 1);
    EXPECT_TRUE(first.join(u'\n').contains(QStringLiteral("Enviado Id: ") + ids.first()))
        << first.join(u'|').toStdString();
    QStringList later;
    const auto reported = [](const Round& r) { return r.windows.contains(kErrorReportTitle); };
    QElapsedTimer t;
    t.start();
    while (program.state() != QProcess::NotRunning && !reader->first(reported) && t.elapsed() < kStepWaitMs) {
        if (!display.findWindows(kBoxTitle).isEmpty()) {
            later << display.answerBox(kBoxTitle).join(u'\n');
        }
        program.waitForFinished(kRoundMs);
    }
    const bool ended = program.state() == QProcess::NotRunning;
    reader->stop();
    program.kill();
    program.waitForFinished();
    // The re-index ends here: the row can be read again.
    erp.kill();
    erp.waitForFinished();
    EXPECT_FALSE(reader->first(reported)) << "an error report instead of a box";
    EXPECT_TRUE(ended && program.exitCode() == 0)
        << "the launch did not end well; boxes after the first: " << later.join(u'|').toStdString();

    EXPECT_EQ(paymentOrders(), 1);
    const QMap<QString, QString> r = row({QStringLiteral("STATUS"), QStringLiteral("UNIQUEID")});
    EXPECT_EQ(r.value(QStringLiteral("STATUS")), QStringLiteral("G"));
    EXPECT_EQ(r.value(QStringLiteral("UNIQUEID")).toInt(), 0);
}

namespace {

struct EscapeCase
{
    const char* name;
    std::int64_t amount;
    int authorizeAfter;
    int attempt;        ///< the attempt whose pause, or whose consult, takes the ESC
    bool duringConsult; ///< in its consult, held by the platform; otherwise in the pause before it
    bool settles;       ///< its consult answers authorised
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class AliveEscape : public AliveLaunch, public ::testing::WithParamInterface<EscapeCase>
{
};

} // namespace

// ESC pressed during a pause or a held consult is looked at after that attempt's consult and its
// status: a payment that settled in that attempt ends as settled, any other ends the loop with the
// box; no further consult, no second payment order.
TEST_P(AliveEscape, CountsAfterTheAttemptsConsult)
{
    const EscapeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(c.authorizeAfter, c.amount));
    startLaunch();
    ASSERT_TRUE(reader->waitForLine(attemptLine(c.attempt))) << "the loop never reached its attempt";
    if (c.duringConsult) {
        platform->hold(QStringLiteral("pagamentos/by-uniqueid"), kHeldRequestMs);
        ASSERT_TRUE(stillShows(attemptLine(c.attempt), monotonicMs())) << "the hold came after the consult had gone";
        ASSERT_TRUE(reader->waitForLine(kPlatformWaits, monotonicMs())) << "the consult was not held";
    }
    const QString before = c.duringConsult ? kPlatformWaits : attemptLine(c.attempt);
    const qint64 pressed = pressEscape();
    ASSERT_TRUE(stillShows(before, pressed)) << "ESC came after the step it was meant for";

    if (c.settles) {
        EXPECT_EQ(finishLaunch(), 0);
        EXPECT_FALSE(reader->sawWindow(kBoxTitle));
    } else {
        // The box is answered only once a round has seen it: a round every 100 ms can miss a box
        // that is answered at once, the more so on a busy machine.
        const std::optional<Round> box = reader->waitFor(
            0, [](const Round& r) { return r.windows.contains(kBoxTitle); }, kStepWaitMs);
        EXPECT_EQ(display.answerBox(kBoxTitle), QStringList{kCancelled});
        EXPECT_EQ(finishLaunch(), 0);
        // The box came once the step's consult was over, not when the key was pressed.
        const std::optional<Round> lastWait = reader->last([&](const Round& r) { return r.line == before; });
        ASSERT_TRUE(box && lastWait);
        EXPECT_GT(box->at, lastWait->at);
    }

    EXPECT_EQ(consults(), c.attempt + 1) << platform->requests().join(u'\n').toStdString();
    expectRowOfTheOnlyPayment(c.settles ? QStringLiteral("P") : QStringLiteral("E"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AliveEscape,
    ::testing::Values(EscapeCase{"PauseOfAPendingPayment", kPendingForeverAmount, 3, 2, false, false},
                      EscapeCase{"HeldConsultOfAPendingPayment", kPendingForeverAmount, 3, 1, true, false},
                      EscapeCase{"PauseBeforeTheSettlingConsult", kAuthorisedAmount, 2, 2, false, true},
                      EscapeCase{"HeldSettlingConsult", kAuthorisedAmount, 1, 1, true, true}),
    [](const auto& info) { return std::string(info.param.name); });
