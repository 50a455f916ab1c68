// The send-and-confirm loop behind "Enviar /Consultar" and the send-and-confirm launch.
#include "MovementTestSupport.h"

#include "ui/TfrmeAguarde.h"

#include <QTest>

#include <atomic>

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

constexpr int kPauseBeforeConsult = 4000;

PaymentAnswer pending(int id)
{
    PaymentAnswer a;
    a.id = id;
    a.status = 1;
    return a;
}

class Loop : public MovementWindow
{
protected:
    /// The platform answers the payment's detail with these answers in turn, the last one for good.
    void answerDetails(int id, std::vector<PaymentAnswer> answers)
    {
        auto calls = std::make_shared<std::atomic<std::size_t>>(0);
        std::vector<std::string> bodies;
        for (const PaymentAnswer& a : answers) {
            bodies.push_back(tef::testing::paymentJson(a));
        }
        server.route("/api/pagamentos/by-uniqueid/" + std::to_string(id),
                     [calls, bodies](const httplib::Request&, httplib::Response& r) {
                         const std::size_t n = (*calls)++;
                         r.set_content(bodies[std::min(n, bodies.size() - 1)], "application/json");
                     });
    }

    /// Records every pause and what the wait dialog says during the pauses before a consult;
    /// the operator presses ESC during the pause of attempt escAt (0: never).
    void followAttempts(int escAt = 0)
    {
        kaorvalis::seams::setSleepHandler([this, escAt](int ms) {
            sleeps.push_back(ms);
            if (ms != kPauseBeforeConsult) {
                return;
            }
            TfrmeAguarde* dialog = TfrmeAguarde::instance();
            ASSERT_NE(dialog, nullptr);
            attemptTexts.append(dialog->lblMensagem->text());
            cancelHintShown.push_back(!dialog->lblCancelar->isHidden());
            if (attemptTexts.size() == escAt) {
                QTest::keyClick(escOnTheGrid ? static_cast<QWidget*>(uitest::child<QTableView>(*w, "DBGrid1")) : dialog,
                                Qt::Key_Escape);
            }
        });
    }

    /// Opens the tables and makes the launch code's row current, as the operator would in the grid.
    void selectRow(int code)
    {
        ASSERT_TRUE(w->AbreTabelas());
        ASSERT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->locate(QStringLiteral("CODIGO_LAN"), code));
    }

    std::vector<std::string> methods() const
    {
        std::vector<std::string> m;
        for (const auto& r : server.requests()) {
            m.push_back(r.method);
        }
        return m;
    }

    QStringList attemptTexts;
    std::vector<bool> cancelHintShown;
    bool escOnTheGrid = false; ///< ESC goes to the main window's grid instead of the dialog
};

} // namespace

TEST_F(Loop, SendsThenConsultsUntilAuthorised)
{
    open(QStringLiteral("erp"), 1);
    answerCreation(pending(4711));
    answerDetails(4711, {pending(4711), tef::testing::authorisedPayment(4711)});
    followAttempts();
    selectRow(1);

    uitest::child<QPushButton>(*w, "Button6")->click();

    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711",
                                                   "GET /api/pagamentos/by-uniqueid/4711"}));
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("P")},
                  {QStringLiteral("UNIQUEID"), QStringLiteral("4711")},
                  {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")},
                  {QStringLiteral("P_NSU"), QStringLiteral("000123")}});
    EXPECT_EQ(attemptTexts, QStringList{QStringLiteral("Pgto: 1 Aguarde Tentativa 1")});
    EXPECT_EQ(cancelHintShown, std::vector<bool>{true});
    EXPECT_EQ(sleeps, (std::vector<int>{500, kPauseBeforeConsult, 500}));
    EXPECT_EQ(waitTexts.first(), QStringLiteral("Buscando Registro:1"));
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    EXPECT_EQ(w->runValues().iCodigoLan, 1);
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled() &&
                uitest::child<QTableView>(*w, "DBGrid1")->isEnabled());
}

namespace {

struct EscapeCase
{
    const char* name;
    int escAt;      ///< attempt during whose pause ESC is pressed
    int settlesAt;  ///< consult that answers authorised (0: it stays pending)
    int attempts;   ///< attempts made
    bool cancelled; ///< "Cancelado pelo usuário" shown
    const char* status;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoopEscape : public Loop, public ::testing::WithParamInterface<EscapeCase>
{
};

} // namespace

// ESC is looked at only after the consult and its status: a payment that settles in the same
// attempt ends the loop as settled.
TEST_P(LoopEscape, EndsAfterTheAttemptsConsult)
{
    const EscapeCase& c = GetParam();
    open(QStringLiteral("erp"), 9); // sent, pending, UNIQUEID 101
    std::vector<PaymentAnswer> answers(c.settlesAt > 0 ? c.settlesAt - 1 : 1, pending(101));
    if (c.settlesAt > 0) {
        answers.push_back(tef::testing::authorisedPayment(101));
    }
    answerDetails(101, answers);
    followAttempts(c.escAt);
    selectRow(9);

    uitest::child<QPushButton>(*w, "Button6")->click();

    // Already sent: no second payment and no "already sent" box.
    EXPECT_EQ(methods(), std::vector<std::string>(static_cast<std::size_t>(c.attempts), "GET"));
    QStringList expectedTexts;
    for (int i = 1; i <= c.attempts; ++i) {
        expectedTexts.append(QStringLiteral("Pgto: 9 Aguarde Tentativa %1").arg(i));
    }
    EXPECT_EQ(attemptTexts, expectedTexts);
    EXPECT_EQ(seams.messages, c.cancelled ? QStringList{QStringLiteral("Cancelado pelo usuário")} : QStringList{});
    expectRow(9, {{QStringLiteral("STATUS"), QString::fromLatin1(c.status)},
                  {QStringLiteral("UNIQUEID"), QStringLiteral("101")}});
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopEscape,
                         ::testing::Values(EscapeCase{"EscWhilePending", 3, 0, 3, true, "E"},
                                           EscapeCase{"EscInTheSettlingAttempt", 2, 2, 2, false, "P"},
                                           EscapeCase{"NoEscSettlesLater", 0, 4, 4, false, "P"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The operator brought the main window to the front rather than the dialog: ESC there stops the
// loop all the same.
TEST_F(Loop, EscOnTheMainWindowCancelsToo)
{
    open(QStringLiteral("erp"), 9); // sent, pending, UNIQUEID 101
    // Settles at the fourth consult, so that a lost ESC fails the test instead of hanging it.
    answerDetails(101, {pending(101), pending(101), pending(101), tef::testing::authorisedPayment(101)});
    escOnTheGrid = true;
    followAttempts(2);
    selectRow(9);

    uitest::child<QPushButton>(*w, "Button6")->click();

    EXPECT_EQ(attemptTexts.size(), 2);
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Cancelado pelo usuário")});
    expectRow(9, {{QStringLiteral("STATUS"), QStringLiteral("E")}});
}

// The platform refused the payment: one box, no attempt, instead of a modal box every four
// seconds that keeps the operator from ever reaching ESC.
TEST_F(Loop, MovementLeftUnsentEndsAtOnceWithOneBox)
{
    open(QStringLiteral("erp"), 1);
    failWith500("/api/pagamentos");
    followAttempts();
    selectRow(1);

    uitest::child<QPushButton>(*w, "Button6")->click();

    EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/pagamentos"});
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_TRUE(attemptTexts.isEmpty());
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("G")}, {QStringLiteral("UNIQUEID"), QStringLiteral("0")}});
}

namespace {

struct EscapingErrorCase
{
    const char* name;
    int failingPause; ///< the pause (1st, 2nd, ...) that raises
    const char* message;
    int attempts;
};

void PrintTo(const EscapingErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoopError : public Loop, public ::testing::WithParamInterface<EscapingErrorCase>
{
};

} // namespace

// An error escaping a consult is shown and the loop goes on; one escaping elsewhere ends it and
// reaches the button.
TEST_P(LoopError, IsShownWhereItEscapes)
{
    const EscapingErrorCase& c = GetParam();
    open(QStringLiteral("erp"), 9);
    answerDetails(101, {pending(101), tef::testing::authorisedPayment(101)});
    kaorvalis::seams::setSleepHandler([this, &c](int ms) {
        sleeps.push_back(ms);
        if (static_cast<int>(sleeps.size()) == c.failingPause) {
            throw kaorvalis::Error(QStringLiteral("falha no disco"));
        }
    });
    selectRow(9);

    uitest::child<QPushButton>(*w, "Button6")->click();

    EXPECT_EQ(seams.messages, QStringList{QString::fromUtf8(c.message)});
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.attempts));
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled() &&
                uitest::child<QTableView>(*w, "DBGrid1")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopError,
                         ::testing::Values(
                             // Pauses: the send's, then 4000 and the consult's own per attempt.
                             EscapingErrorCase{"InTheFirstConsult", 3, "Atenção:\rfalha no disco", 2},
                             EscapingErrorCase{"InTheSend", 1, "Antenção:\rfalha no disco", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loop, LaunchCodeNotInTheTableSendsNothing)
{
    open(QStringLiteral("erp"), 77);
    followAttempts();
    w->EnviarEConsultar();
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Pagamento não encontrado\r77")});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
}

// Without open tables there is no current movement to take the code from: the engine's error
// goes to the error report, and nothing is sent.
TEST_F(Loop, ButtonWithoutOpenTablesReachesTheErrorReport)
{
    open(QStringLiteral("erp"), 1);
    QTest::mouseClick(uitest::child<QPushButton>(*w, "Button6"), Qt::LeftButton);
    EXPECT_EQ(seams.errors.size(), 1u);
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
}
