// The launch's action at the window's first activation, for every option the ERP passes.
#include "MovementTestSupport.h"

#include "ui/TfrmeAguarde.h"

#include <QCoreApplication>
#include <QPlainTextEdit>

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

struct OptionCase
{
    const char* name;
    const char* option;
    int code;
    std::vector<std::string> requests;
    const char* status; ///< the row's STATUS afterwards
    QStringList messages;
    bool hardEnd;
    bool tablesOpen; ///< after the action
};

void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Activation : public MovementWindow
{
protected:
    /// Every answer an action may need: movement 1 is created as 4711 and authorised at its
    /// first consult; 9 (101) is cancelled when rejected; 10 (102) is authorised.
    void answerEverything()
    {
        PaymentAnswer created;
        answerCreation(created);
        answerDetail(tef::testing::authorisedPayment(4711));
        answer("/api/pagamentos/cancelar/101", 200, R"({"status":true,"message":"Cancelado"})");
        PaymentAnswer cancelled;
        cancelled.id = 101;
        cancelled.status = 5;
        answerDetail(cancelled);
        answerDetail(tef::testing::authorisedPayment(102));
    }

    /// Shows the window the way the entry does and lets the event loop run.
    void showAndRun()
    {
        w->show();
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
};

class ActivationByOption : public Activation, public ::testing::WithParamInterface<OptionCase>
{
};

} // namespace

TEST_P(ActivationByOption, RunsTheOptionsActionOnce)
{
    const OptionCase& c = GetParam();
    open(QStringLiteral("erp"), c.code, QString::fromLatin1(c.option));
    answerEverything();

    showAndRun();

    EXPECT_EQ(targets(), c.requests);
    expectRow(c.code, {{QStringLiteral("STATUS"), QString::fromLatin1(c.status)}});
    EXPECT_EQ(seams.messages, c.messages);
    EXPECT_EQ(seams.hardExits, c.hardEnd ? std::vector<int>{0} : std::vector<int>{});
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen(), c.tablesOpen);
    EXPECT_TRUE(seams.errors.empty());
    // The hard end takes a wait dialog still open with the process.
    if (!c.hardEnd) {
        EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    }
    EXPECT_FALSE(w->runValues().bPrimeira);

    // Switching away and back runs nothing.
    w->FormActivate(w.get());
    EXPECT_EQ(targets(), c.requests);
    EXPECT_EQ(seams.hardExits.size(), c.hardEnd ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ActivationByOption,
    ::testing::Values(
        OptionCase{"ConsultShowingTheLog", "3", 10, {"GET /api/pagamentos/by-uniqueid/102"}, "P", {}, false, true},
        OptionCase{
            "SendAndConfirm",
            "5",
            1,
            {"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711", "GET /api/pagamentos/by-uniqueid/4711"},
            "P",
            {},
            true,
            false},
        OptionCase{"ConsultOnce", "8", 10, {"GET /api/pagamentos/by-uniqueid/102"}, "P", {}, true, false},
        OptionCase{"Reject",
                   "9",
                   9,
                   {"PUT /api/pagamentos/cancelar/101", "GET /api/pagamentos/by-uniqueid/101"},
                   "R",
                   {},
                   true,
                   false},
        OptionCase{"Interactive", "11", 1, {}, "G", {}, false, false},
        OptionCase{"None", "99", 1, {}, "G", {}, false, false},
        OptionCase{"Seven", "7", 1, {}, "G", {QStringLiteral("Opção Não disponivel")}, true, false},
        OptionCase{"Zero", "0", 1, {}, "G", {QStringLiteral("Opção Não disponivel")}, true, false},
        OptionCase{"Negative", "-1", 1, {}, "G", {QStringLiteral("Opção Não disponivel")}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Activation, InteractiveShowsTheGridAndOpensNoTable)
{
    open(QStringLiteral("erp"), 1, QStringLiteral("11"));
    showAndRun();
    EXPECT_TRUE(uitest::child<QTableView>(*w, "DBGrid1")->isVisible() &&
                uitest::child<QWidget>(*w, "Panel1")->isVisible() &&
                uitest::child<QPlainTextEdit>(*w, "MemoLog")->isVisible());
    EXPECT_TRUE(uitest::child<QPushButton>(*w, "btnGera")->isVisible());
    EXPECT_TRUE(w->isVisible());
}

TEST_F(Activation, ConsultShowingTheLogLeavesTheReportInSight)
{
    open(QStringLiteral("erp"), 10, QStringLiteral("3"));
    answerEverything();
    showAndRun();
    EXPECT_TRUE(uitest::child<QPlainTextEdit>(*w, "MemoLog")->isVisible());
    EXPECT_FALSE(uitest::child<QWidget>(*w, "Panel1")->isVisible());
    EXPECT_EQ(uitest::logLines(*w).first(), QStringLiteral("=== DETALHES DO PAGAMENTO ==="));
    EXPECT_TRUE(w->isVisible());
}

// An error that escapes the action is reported; the tables stay open and the window stays, as
// no hard end follows.
TEST_F(Activation, ErrorEscapingTheActionReachesTheReportAndTheWindowStays)
{
    open(QStringLiteral("erp"), 9, QStringLiteral("5"));
    answerEverything();
    // The second pause is the loop's send step: movement 9 was sent already.
    kaorvalis::seams::setSleepHandler([this](int ms) {
        sleeps.push_back(ms);
        if (sleeps.size() == 2) {
            throw kaorvalis::Error(QStringLiteral("falha no disco"));
        }
    });
    showAndRun();
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("falha no disco"));
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Registro   já Enviado")});
    EXPECT_TRUE(seams.hardExits.empty());
    EXPECT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
}

// A send that worked leaves the loop's own send step as it was: it finds the row sent and only
// pauses before the consults begin.
TEST_F(Activation, SendAndConfirmThatSentRunsTheLoopsSendStepOnTheSentRow)
{
    open(QStringLiteral("erp"), 1, QStringLiteral("5"));
    answerEverything();

    showAndRun();

    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711",
                                                   "GET /api/pagamentos/by-uniqueid/4711"}));
    EXPECT_EQ(sleeps, (std::vector<int>{500, 500, 4000, 500}));
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
}

namespace {

struct UnsentCase
{
    const char* name;
    int detailStatus; ///< < 0: the creation itself fails
    std::vector<std::string> requests;
};

void PrintTo(const UnsentCase& c, std::ostream* os)
{
    *os << c.name;
}

class SendAndConfirmLeftUnsent : public Activation, public ::testing::WithParamInterface<UnsentCase>
{
};

} // namespace

// The launch's own send went out and left the movement unsent: the loop does not send it a
// second time (the payment may exist on the platform), it ends with its one box.
TEST_P(SendAndConfirmLeftUnsent, SendsOneOrderOnly)
{
    const UnsentCase& c = GetParam();
    open(QStringLiteral("erp"), 1, QStringLiteral("5"));
    if (c.detailStatus < 0) {
        failWith500("/api/pagamentos");
    } else {
        answerCreation(PaymentAnswer{});
        PaymentAnswer detail;
        detail.status = c.detailStatus;
        answerDetail(detail);
    }

    showAndRun();

    EXPECT_EQ(targets(), c.requests);
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_EQ(seams.hardExits, std::vector<int>{0});
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("G")}, {QStringLiteral("UNIQUEID"), QStringLiteral("0")}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendAndConfirmLeftUnsent,
    ::testing::Values(UnsentCase{"CreationRefused", -1, {"POST /api/pagamentos"}},
                      UnsentCase{
                          "DetailWithoutStatus", 0, {"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711"}}),
    [](const auto& info) { return std::string(info.param.name); });
