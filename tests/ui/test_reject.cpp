// Rejecting the pending payment of a movement, from the "Rejeitar" button and by launch code.
#include "MovementTestSupport.h"

#include "ui/TfrmeAguarde.h"

#include <QPlainTextEdit>

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

class Reject : public MovementWindow
{
protected:
    // Opens the tables and moves adtTEFMOV to the launch code's row, which the Rejeitar button
    // then acts on.
    void selectRow(int code)
    {
        ASSERT_TRUE(w->AbreTabelas());
        ASSERT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->locate(QStringLiteral("CODIGO_LAN"), code));
    }
    // Answers the PUT cancel route for that id with status 200 and the given body.
    void answerCancel(int id, const std::string& body)
    {
        answer("/api/pagamentos/cancelar/" + std::to_string(id), 200, body);
    }
};

struct RefusalCase
{
    int code;
    const char* message;
};

class RejectRefused : public Reject, public ::testing::WithParamInterface<RefusalCase>
{
};

} // namespace

// A log line written beforehand must be gone afterwards, so a refusal clears the log even though
// it sends nothing.
TEST_P(RejectRefused, AsksNothingOfThePlatform)
{
    open(QStringLiteral("erp"), GetParam().code);
    selectRow(GetParam().code);
    w->AddLog(QStringLiteral("relatório anterior"));
    uitest::child<QPushButton>(*w, "btnRejeitar")->click();
    EXPECT_EQ(seams.messages, QStringList{QString::fromUtf8(GetParam().message)});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(uitest::logLines(*w).isEmpty());
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
}

// Code 1 has no UNIQUEID. Codes 13, 17 and 19 get the "only pending payments" refusal.
INSTANTIATE_TEST_SUITE_P(Movements, RejectRefused,
                         ::testing::Values(RefusalCase{1, "Pagamento sem UNIQUEID"},
                                           RefusalCase{13, "Somente podem ser rejeitados Pagamento Pendentes"},
                                           RefusalCase{17, "Somente podem ser rejeitados Pagamento Pendentes"},
                                           RefusalCase{19, "Somente podem ser rejeitados Pagamento Pendentes"}));

// A 500 from the cancel route must leave exactly one PUT, log the header line and the HTTP status
// line, and show no box. The row stays "E" with UNIQUEID 101.
TEST_F(Reject, UnreachablePlatformIsLoggedAndTheRowKept)
{
    open(QStringLiteral("erp"), 9);
    failWith500("/api/pagamentos/cancelar/101");
    selectRow(9);
    uitest::child<QPushButton>(*w, "btnRejeitar")->click();
    EXPECT_EQ(targets(), std::vector<std::string>{"PUT /api/pagamentos/cancelar/101"});
    EXPECT_EQ(uitest::logLines(*w), QStringList({QStringLiteral("ERRO AO CANCELAR PAGAMENTO:"),
                                                 QStringLiteral("HTTP/1.1 500 Internal Server Error")}));
    EXPECT_TRUE(seams.messages.isEmpty());
    expectRow(9,
              {{QStringLiteral("STATUS"), QStringLiteral("E")}, {QStringLiteral("UNIQUEID"), QStringLiteral("101")}});
}

// AbreTabelas is not called, so there is no current row. The failure goes to the log as two lines
// headed like the HTTP failure, and nothing is sent.
TEST_F(Reject, WithoutOpenTablesTheFailureIsLogged)
{
    open(QStringLiteral("erp"), 9);
    uitest::child<QPushButton>(*w, "btnRejeitar")->click();
    const QStringList log = uitest::logLines(*w);
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("ERRO AO CANCELAR PAGAMENTO:"));
    EXPECT_TRUE(server.requests().empty());
}

namespace {

// One answer case: the cancel body, the status and NSU the consult then returns, and the STATUS
// letter the row must end with.
struct RejectionCase
{
    const char* name;
    const char* cancelAnswer;
    int status; ///< the consult's payment status afterwards
    const char* nsu;
    const char* letter;
};

void PrintTo(const RejectionCase& c, std::ostream* os)
{
    *os << c.name;
}

class RejectByCode : public Reject, public ::testing::WithParamInterface<RejectionCase>
{
};

} // namespace

// The consult after the request decides the row; only "R" is announced as rejected.
TEST_P(RejectByCode, ConsultsAfterTheRequest)
{
    // Only open() sets launch code 9 here, so RejeitarPorParametro finds the row itself without
    // selectRow.
    const RejectionCase& c = GetParam();
    open(QStringLiteral("erp"), 9);
    answerCancel(101, c.cancelAnswer);
    PaymentAnswer after;
    after.id = 101;
    after.status = c.status;
    after.nsu = c.nsu;
    answerDetail(after);

    w->RejeitarPorParametro();

    EXPECT_EQ(targets(),
              (std::vector<std::string>{"PUT /api/pagamentos/cancelar/101", "GET /api/pagamentos/by-uniqueid/101"}));
    expectRow(9, {{QStringLiteral("STATUS"), QString::fromLatin1(c.letter)},
                  {QStringLiteral("UNIQUEID"), QStringLiteral("101")}});
    ASSERT_GE(waitTexts.size(), 2);
    EXPECT_EQ(waitTexts.mid(0, 2),
              QStringList({QStringLiteral("Buscando Registro:9"), QStringLiteral("Rejeitando Pagamento:9")}));
    // Only the "R" outcome gets the extra 2000 ms pause and ends the wait texts with "Pagamento
    // Rejeitado". The other outcomes pause only the 500 ms.
    const bool rejected = QString::fromLatin1(c.letter) == u"R";
    EXPECT_EQ(waitTexts.last() == QStringLiteral("Pagamento Rejeitado"), rejected);
    EXPECT_EQ(sleeps, (rejected ? std::vector<int>{500, 2000} : std::vector<int>{500}));
    // The consult's report replaces the rejection's, and the log reads from its first line.
    EXPECT_EQ(uitest::logLines(*w).first(), QStringLiteral("=== DETALHES DO PAGAMENTO ==="));
    EXPECT_EQ(uitest::child<QPlainTextEdit>(*w, "MemoLog")->textCursor().position(), 0);
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RejectByCode,
    ::testing::Values(
        RejectionCase{"Cancelled", R"({"status":true,"message":"Cancelado","data":{"payment_uniqueid":101}})", 5, "",
                      "R"},
        RejectionCase{"CancelledWithNsu", R"({"status":true,"message":"Cancelado"})", 5, "000777", "C"},
        RejectionCase{"Refused", R"({"status":false,"message":"Pagamento j\u00e1 processado"})", 1, "", "E"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Reject, LaunchCodeNotFoundRejectsNothing)
{
    // Code 77 is not in the table: the box names the code after a "\r", and no request is made.
    open(QStringLiteral("erp"), 77);
    w->RejeitarPorParametro();
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Pagamento não encontrado\r77")});
    EXPECT_TRUE(server.requests().empty());
}
