// Sending a movement to the platform, by launch code and by the "Enviar" button.
#include "MovementTestSupport.h"

#include "tef/Reports.h"
#include "ui/TfrmeAguarde.h"

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

// The status line that the window logs last when a request is answered through failWith500; the
// failure tests compare log lines against it.
const QString kHttp500 = QStringLiteral("HTTP/1.1 500 Internal Server Error");

// Fixture for the send tests. Its two helpers name the two row states that a send leaves when no
// payment was confirmed, so each test checks the same three columns.
class Send : public MovementWindow
{
protected:
    /// The row as a send that confirmed nothing leaves it: the operator only.
    void expectOnlyTheOperatorWritten(int code)
    {
        // STATUS stays G and UNIQUEID 0, and only USUARIO carries CAIXA9, the operator every send
        // that reached the platform writes. In expectUntouched, USUARIO stays empty instead.
        expectRow(code, {{QStringLiteral("STATUS"), QStringLiteral("G")},
                         {QStringLiteral("UNIQUEID"), QStringLiteral("0")},
                         {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")}});
    }
    // The row as it was before any send: STATUS G, UNIQUEID 0 and no operator. It is used where
    // the send stops before writing, such as a missing or unusable provider or a row locked
    // elsewhere.
    void expectUntouched(int code)
    {
        expectRow(code, {{QStringLiteral("STATUS"), QStringLiteral("G")},
                         {QStringLiteral("UNIQUEID"), QStringLiteral("0")},
                         {QStringLiteral("USUARIO"), QString()}});
    }
};

} // namespace

// The main path. The creation answer carries status 0, but the detail's status 1 confirms the
// payment, so the row ends marked E with id 4711, the table is back in Browse and the lock is
// released.
TEST_F(Send, ConfirmedPaymentMarksTheRowAndReportsIt)
{
    open(QStringLiteral("erp"), 1);
    PaymentAnswer created;
    created.status = 0; // the creation's own status is not what confirms
    answerCreation(created);
    PaymentAnswer detail;
    detail.status = 1;
    // The detail answer serves the by-uniqueid consult. Its status 1 is what lets the row be
    // marked, as the status-0 detail test shows from the other side.
    answerDetail(detail);

    // Sends the movement whose code open() was given, the way a launch by code does.
    w->EnviarPorParametro();

    const auto requests = server.requests();
    // Exactly two requests are expected, the creation POST and one consult, so a retry or an extra
    // consult fails here.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/pagamentos");
    EXPECT_EQ(requests[0].body, "{\"cliente_chave\":\"a1b2c3d4e5f60\",\"pos_id\":null,\"transaction_type\":\"1\","
                                "\"installment_count\":1,\"installment_type\":1,\"amount\":10,\"order_id\":"
                                "\"NFC-004501\",\"description\":\"Venda balc\\u00E3o\"}");
    // The consult addresses the payment by the id that the creation answered with, 4711.
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /api/pagamentos/by-uniqueid/4711");

    // P_NSU stays empty because this detail answer carries no NSU; its PAYMENT DATA lines below
    // are blank.
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("E")},
                  {QStringLiteral("UNIQUEID"), QStringLiteral("4711")},
                  {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")},
                  {QStringLiteral("P_NSU"), QString()}});
    // The index is checked after STATUS and UNIQUEID changed; compare the test below that refuses
    // a row whose index cannot follow.
    expectIndexTrue();
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->state(), table::Table::State::Browse);
    // The edit was posted and row 1 carries no record lock afterwards.
    EXPECT_TRUE(rowLockIsFree(1));

    // Builds the amount with the report's own formatter, so the expected line does not depend on
    // how 10.0 is printed.
    const QString amount = tef::formatAmount(10.0L);
    // 26 lines report the payment answer: header, status and message, the order block and the
    // payment data block. The 27th line, Enviado Id, appears only when the send was confirmed.
    // Compare the blank last line when the detail's status is 0.
    EXPECT_EQ(uitest::logLines(*w), QStringList({
                                        QStringLiteral("=== PAGAMENTO CRIADO ==="),
                                        QStringLiteral("Payment Unique ID: 4711"),
                                        QStringLiteral("Criado em: 2025-08-05 14:29:00"),
                                        QStringLiteral("Status Pagamento: 1"),
                                        QStringLiteral("Mensagem Pagamento: Aguardando pagamento"),
                                        QString(),
                                        QStringLiteral("  PAYMENT ORDER:"),
                                        QStringLiteral("    POS ID: 106"),
                                        QStringLiteral("    Tipo Parcelamento: 1"),
                                        QStringLiteral("    Tipo Transação: 1"),
                                        QStringLiteral("    Qtd Parcelas: 1"),
                                        QStringLiteral("    Valor: ") + amount,
                                        QStringLiteral("    Order ID: NFC-004501"),
                                        QStringLiteral("    Descrição: Venda balcão"),
                                        QString(),
                                        QStringLiteral("  PAYMENT DATA:"),
                                        QStringLiteral("    POS ID: 106"),
                                        QStringLiteral("    ID Payment: "),
                                        QStringLiteral("    Nome Portador: "),
                                        QStringLiteral("    Bandeira: "),
                                        QStringLiteral("    NSU: "),
                                        QStringLiteral("    Código Autorização: "),
                                        QStringLiteral("    Data/Hora Autorização: "),
                                        QStringLiteral("    Banco Adquirente: "),
                                        QStringLiteral("    CNPJ Adquirente: "),
                                        QStringLiteral("====================================="),
                                        QStringLiteral("Enviado Id: 4711"),
                                    }));
    // The wait texts in order: lookup, two consult steps, the send, then Enviado once the row is
    // marked. A send stopped before the mark ends at Enviando instead.
    EXPECT_EQ(waitTexts, QStringList({QStringLiteral("Buscando Registro:1"), QStringLiteral("Consultando Registro:1"),
                                      QStringLiteral("Consultando Registro:1"), QStringLiteral("Enviando Registro:1"),
                                      QStringLiteral("Enviado Registro:1")}));
    // A single 500 ms pause per send; the already-sent test records one for each of its two
    // attempts.
    EXPECT_EQ(sleeps, std::vector<int>{500});
    // A confirmed send reports only to the log. If any message box text appears, it is printed
    // joined with bars.
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
    // The pAguarde panel is hidden again once the send returns.
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
    // No click reached the bar or the grid while the send ran; both take clicks again after it.
    EXPECT_EQ(barTookClicks, std::vector<bool>(5, false));
    // Panel1 and DBGrid1 are enabled again, so the operator can act after the send.
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled() &&
                uitest::child<QTableView>(*w, "DBGrid1")->isEnabled());
}

namespace {

// One parameter row: the table set to open, the movement code within it, and the exact JSON body
// that the creation POST must carry.
struct RequestCase
{
    const char* set;
    int code;
    const char* body;
};

// Runs each RequestCase through default creation and detail answers.
class SendRequest : public MovementWindow, public ::testing::WithParamInterface<RequestCase>
{
};

} // namespace

// Checks that each movement's type, installments, amount, order id and description reach the body,
// together with its provider's client key and POS id, and that the row is then marked.
TEST_P(SendRequest, MapsTheMovementAndItsProvider)
{
    open(QString::fromLatin1(GetParam().set), GetParam().code);
    // The default answers give id 4711 and confirm the payment, which the row expectation below
    // relies on.
    answerCreation(PaymentAnswer{});
    answerDetail(PaymentAnswer{});
    w->EnviarPorParametro();
    // Guards the index below; only the first request, the creation, is compared.
    ASSERT_GE(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, GetParam().body);
    // A numeric UNIQUEID and a text one both take the id.
    expectRow(GetParam().code, {{QStringLiteral("STATUS"), QStringLiteral("E")},
                                {QStringLiteral("UNIQUEID"), QStringLiteral("4711")},
                                {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")}});
}

// An erp movement whose provider has no POS id, so pos_id is null, and an erp_fox one whose
// provider 7 gives POS id 106, sent as a number. The amounts 150.75 and 123.45 keep their
// decimals.
INSTANTIATE_TEST_SUITE_P(
    Movements, SendRequest,
    ::testing::Values(
        RequestCase{"erp", 2,
                    R"({"cliente_chave":"a1b2c3d4e5f60","pos_id":null,"transaction_type":"2","installment_count":3,)"
                    R"("installment_type":1,"amount":150.75,"order_id":"NFC-004502","description":"Servi\u00E7o"})"},
        RequestCase{"erp_fox", 24,
                    R"({"cliente_chave":"7f3a9c0b1d2e4","pos_id":106,"transaction_type":"3","installment_count":1,)"
                    R"("installment_type":1,"amount":123.45,"order_id":"NFC-004524","description":"Servi\u00E7o"})"}));

// Movement 9 already has STATUS E and UNIQUEID 101. The button warns once, while
// EnviarRegistro(false) passes the row over without a box, sends no request and leaves the row as
// it was.
TEST_F(Send, AlreadySentRowIsWarnedOnTheButtonAndPassedOverSilently)
{
    open(QStringLiteral("erp"), 9);
    ASSERT_TRUE(w->AbreTabelas());
    // The button acts on the grid's current row, so the tables are opened and the cursor placed on
    // code 9 first.
    ASSERT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->locate(QStringLiteral("CODIGO_LAN"), 9));
    uitest::child<QPushButton>(*w, "Button4")->click();
    // The text is compared exactly, including the three spaces.
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Registro   já Enviado")});
    // The bar was closed to clicks, the wait dialog stayed open to ESC.
    EXPECT_EQ(barTookClicks, std::vector<bool>{false});
    EXPECT_EQ(dialogTookKeys, std::vector<bool>{true});
    // No wait dialog is left once the button's send returns.
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    // With false, the already-sent row raises no box, so the message count stays at one.
    w->EnviarRegistro(false);
    EXPECT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(server.requests().empty());
    expectRow(9, {{QStringLiteral("STATUS"), QStringLiteral("E")},
                  {QStringLiteral("UNIQUEID"), QStringLiteral("101")},
                  {QStringLiteral("USUARIO"), QStringLiteral("OPERADOR1")}});
    // One 500 ms pause for each of the two attempts, although neither sent anything.
    EXPECT_EQ(sleeps, (std::vector<int>{500, 500}));
}

// The message names provider 99, which the provider table lacks. Nothing is sent and the row is
// left untouched, not even the operator.
TEST_F(Send, MovementWhoseProviderIsMissingIsNotSent)
{
    open(QStringLiteral("erp"), 23);
    w->EnviarPorParametro();
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("PSP não Encontrado:\r99")});
    EXPECT_TRUE(server.requests().empty());
    expectUntouched(23);
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
}

// Provider 8 exists but cannot be used, and CarregarPSP returns false for it. The send then shows
// no box, makes no request and writes nothing.
TEST_F(Send, MovementWhoseProviderIsUnusableIsNotSentWithoutAWord)
{
    // prepare copies the tables without starting the window, so the movement's provider can be
    // changed on disk first.
    prepare(QStringLiteral("erp"));
    {
        table::Connection c;
        c.setFolder(folder);
        table::Table t;
        t.setConnection(&c);
        t.setTableName(QStringLiteral("TEFMOV.DBF"));
        t.open();
        ASSERT_TRUE(t.locate(QStringLiteral("CODIGO_LAN"), 1));
        t.edit();
        t.fieldByName(QStringLiteral("COD_PSP")).setInteger(8); // type 0
        t.post();
    }
    // The block's scope has already closed the side table and connection when start opens the
    // folder.
    start(1);
    w->EnviarPorParametro();
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_TRUE(server.requests().empty());
    expectUntouched(1);
}

// Code 77 has no movement. The button reports the code, sends nothing and leaves the bar usable.
TEST_F(Send, LaunchCodeNotFoundStopsWithTheCode)
{
    open(QStringLiteral("erp"), 77);
    uitest::child<QPushButton>(*w, "btnEnviaParametro")->click();
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Pagamento não encontrado\r77")});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled());
}

// The creation POST fails with 500 on the erp_fox set. The log shows a blank line, the error
// heading and the status line; no box appears, no consult follows, and only USUARIO is written.
TEST_F(Send, FailedCreationIsLoggedAndOnlyTheOperatorIsWritten)
{
    open(QStringLiteral("erp_fox"), 1);
    failWith500("/api/pagamentos");
    w->EnviarPorParametro();
    EXPECT_EQ(uitest::logLines(*w), QStringList({QString(), QStringLiteral("ERRO AO CRIAR PAGAMENTO:"), kHttp500}));
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_EQ(server.requests().size(), 1u);
    expectOnlyTheOperatorWritten(1);
    // Row 1 is left unlocked after the failure.
    EXPECT_TRUE(rowLockIsFree(1));
}

namespace {

// createdStatus is the status in the creation answer; marked says whether the row should then end
// marked E with the id.
struct DetailFailureCase
{
    int createdStatus;
    bool marked;
};

class SendDetailFails : public Send, public ::testing::WithParamInterface<DetailFailureCase>
{
};

} // namespace

// The payment is live on the customer's terminal: the creation's answer confirms it, so that a
// later consult settles it and no second send charges the customer again.
TEST_P(SendDetailFails, CreationsOwnAnswerDecides)
{
    open(QStringLiteral("erp"), 1);
    PaymentAnswer created;
    created.status = GetParam().createdStatus;
    answerCreation(created);
    // Only the consult fails, so the outcome rests on the creation answer's status.
    failWith500("/api/pagamentos/by-uniqueid/4711");
    w->EnviarPorParametro();

    const QStringList log = uitest::logLines(*w);
    // 29 lines: the 26-line report, then Enviado Id or a blank in its place, the error heading and
    // the status line.
    ASSERT_EQ(log.size(), 29);
    EXPECT_EQ(log[0], QStringLiteral("=== PAGAMENTO CRIADO ==="));
    // With the consult failed, the report shows the creation's own status.
    EXPECT_EQ(log[3], QStringLiteral("Status Pagamento: %1").arg(GetParam().createdStatus));
    EXPECT_EQ(log.mid(26), QStringList({GetParam().marked ? QStringLiteral("Enviado Id: 4711") : QString(),
                                        QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"), kHttp500}));
    EXPECT_TRUE(seams.messages.isEmpty());
    if (GetParam().marked) {
        expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("E")},
                      {QStringLiteral("UNIQUEID"), QStringLiteral("4711")},
                      {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")}});
        // The last wait text shows whether the mark was reached: Enviado after it, Enviando when
        // the send stopped before it.
        EXPECT_EQ(waitTexts.last(), QStringLiteral("Enviado Registro:1"));
    } else {
        expectOnlyTheOperatorWritten(1);
        EXPECT_EQ(waitTexts.last(), QStringLiteral("Enviando Registro:1"));
    }
}

// Creation status 1 marks the row despite the failed consult; status 0 writes only the operator.
INSTANTIATE_TEST_SUITE_P(CreatedStatus, SendDetailFails,
                         ::testing::Values(DetailFailureCase{1, true}, DetailFailureCase{0, false}));

// The detail answers status 0 with a refusal message. Its report is logged, the line where Enviado
// Id would go stays blank, and only the operator is written.
TEST_F(Send, DetailWithStatusZeroConfirmsNothing)
{
    open(QStringLiteral("erp"), 1);
    PaymentAnswer created;
    answerCreation(created);
    PaymentAnswer detail;
    detail.status = 0;
    detail.message = "Pagamento recusado";
    answerDetail(detail);
    w->EnviarPorParametro();
    const QStringList log = uitest::logLines(*w);
    ASSERT_EQ(log.size(), 27);
    EXPECT_EQ(log[4], QStringLiteral("Mensagem Pagamento: Pagamento recusado")); // the detail's report
    EXPECT_EQ(log.last(), QString());
    expectOnlyTheOperatorWritten(1);
    EXPECT_EQ(server.requests().size(), 2u);
}

// Another process holds row 1's lock. The send shows the engine's lock message with the table's
// path, sends nothing, leaves the row untouched and returns the table to Browse.
TEST_F(Send, RowLockedByAnotherProgramIsNotSent)
{
    open(QStringLiteral("erp"), 1);
    holdRecordInAnotherProcess(1);
    w->EnviarPorParametro();
    EXPECT_EQ(seams.messages,
              QStringList{QStringLiteral("Record 1 of %1 is locked by another user.").arg(tefmovPath())});
    EXPECT_TRUE(server.requests().empty());
    expectUntouched(1);
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->state(), table::Table::State::Browse);
}

namespace {

// column is renamed to renamed in the table file before the window opens.
struct WriteFailureCase
{
    const char* column;
    const char* renamed;
    bool dropIndex; // a column a tag needs cannot go missing while the index is there
};

class SendWriteFails : public MovementWindow, public ::testing::WithParamInterface<WriteFailureCase>
{
};

} // namespace

// A write that fails after the platform created the payment cancels the edit; the payment's id
// stays in front of the operator so that it is not charged twice.
TEST_P(SendWriteFails, KeepsThePaymentsIdInFrontOfTheOperator)
{
    prepare(QStringLiteral("erp"));
    if (GetParam().dropIndex) {
        // STATUS can only be renamed once the structural index is gone; USUARIO is renamed with
        // the index in place.
        tef::testing::dropStructuralIndex(tefmovPath());
    }
    tef::testing::renameColumn(tefmovPath(), GetParam().column, GetParam().renamed);
    start(1);
    answerCreation(PaymentAnswer{});
    answerDetail(PaymentAnswer{});
    w->EnviarPorParametro();
    // One box names the missing column and, after a carriage return, the payment's id, because the
    // platform had already created the payment and confirmed it.
    EXPECT_EQ(
        seams.messages,
        QStringList{
            QStringLiteral("Field '%1' not found\rEnviado Id: 4711").arg(QString::fromLatin1(GetParam().column))});
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(uitest::logLines(*w).first(), QStringLiteral("=== PAGAMENTO CRIADO ==="));
    const QMap<QString, QString> row = engineRow(1, {QStringLiteral("UNIQUEID"), QStringLiteral("DOC_NO")});
    // Read straight from the engine, UNIQUEID is still 0: the cancelled edit wrote nothing.
    EXPECT_EQ(row.value(QStringLiteral("UNIQUEID")), QStringLiteral("0"));
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->state(), table::Table::State::Browse);
    EXPECT_TRUE(rowLockIsFree(1));
}

// USUARIO fails at the write with the index kept. STATUS needs the index dropped, because with the
// index kept the refusal before any request applies, as the next test shows.
INSTANTIATE_TEST_SUITE_P(Columns, SendWriteFails,
                         ::testing::Values(WriteFailureCase{"USUARIO", "USUARIX", false},
                                           WriteFailureCase{"STATUS", "STATUX", true}));

// A row whose index cannot be kept true is refused before the platform is asked for anything,
// so no payment exists that the row could not record.
TEST_F(Send, ARowTheIndexCannotFollowIsRefusedBeforeAnyRequest)
{
    prepare(QStringLiteral("erp"));
    // STATUS is renamed while the index stays, so the index cannot follow the row.
    tef::testing::renameColumn(tefmovPath(), "STATUS", "STATUX");
    start(1);
    answerCreation(PaymentAnswer{});
    answerDetail(PaymentAnswer{});
    w->EnviarPorParametro();
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].contains(QStringLiteral("STATUS"))) << qPrintable(seams.messages[0]);
    // The box names STATUS but carries no payment id, since no payment was created.
    EXPECT_FALSE(seams.messages[0].contains(QStringLiteral("Enviado Id")));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->state(), table::Table::State::Browse);
}

// A renamed COD_PSP makes EnviarRegistro(true) throw kaorvalis::Error. Panel1, DBGrid1 and the
// pAguarde panel must still be restored, and no request is made.
TEST_F(Send, EngineErrorEscapingTheSendStillFreesTheBar)
{
    prepare(QStringLiteral("erp"));
    tef::testing::renameColumn(tefmovPath(), "COD_PSP", "COD_PSX");
    start(1);
    ASSERT_TRUE(w->AbreTabelas());
    EXPECT_THROW(w->EnviarRegistro(true), kaorvalis::Error);
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled() &&
                uitest::child<QTableView>(*w, "DBGrid1")->isEnabled());
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
    EXPECT_TRUE(server.requests().empty());
}
