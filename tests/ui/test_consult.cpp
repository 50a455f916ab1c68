// Consulting a movement: the platform's status written back into the row.
#include "MovementTestSupport.h"

#include <chrono>
#include <thread>

#include "ui/TfrmeAguarde.h"

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

// Only the authorisation columns are listed here, without the acquirer columns ADQ_CNPJ and
// ADQ_NOME.
const QStringList kAuthorizationColumns = {
    QStringLiteral("STATUS"), QStringLiteral("P_ID"),      QStringLiteral("P_HOLD"),   QStringLiteral("P_BAND"),
    QStringLiteral("P_NSU"),  QStringLiteral("P_CODAUTH"), QStringLiteral("P_AUT_DT"), QStringLiteral("P_AUT_HR")};

// Cells expected after consulting the authorised payment. The log shows its authorisation time as
// 2025-08-05T14:30:00.123Z, while the row holds the date as 05/08/2025 and the time cut to one
// decimal, 14:30:00.1.
QMap<QString, QString> authorisedRow()
{
    return {{QStringLiteral("STATUS"), QStringLiteral("P")},
            {QStringLiteral("P_ID"), QStringLiteral("PAY-123")},
            {QStringLiteral("P_HOLD"), QStringLiteral("JOSÉ DA SILVA")},
            {QStringLiteral("P_BAND"), QStringLiteral("VISA")},
            {QStringLiteral("P_NSU"), QStringLiteral("000123")},
            {QStringLiteral("P_CODAUTH"), QStringLiteral("A1B2C3")},
            {QStringLiteral("P_AUT_DT"), QStringLiteral("05/08/2025")},
            {QStringLiteral("P_AUT_HR"), QStringLiteral("14:30:00.1")}};
}

// Adds nothing to MovementWindow. It only gives the single-case consult tests their own suite
// name.
class Consult : public MovementWindow
{
};

// One consult outcome per platform status. Each case holds the answer to serve and what the row,
// the wait panel and the notices must show afterwards.
struct StatusCase
{
    // Printed by PrintTo, so a failing case is named instead of dumped as raw fields.
    const char* name;
    // Status code placed in the platform's answer.
    int status;
    // NSU placed in the answer. For status 5 its presence alone picks between "R" and "C".
    const char* nsu;
    const char* letter; // STATUS afterwards; row 10 starts as "E"
    // Last wait-panel text, which also ends the log followed by one space. An empty text leaves a
    // log line of just " ".
    const char* waitText;
    // Whether the window must raise a notice for this status.
    bool message;
};

// Found by googletest through argument-dependent lookup to print the parameter.
void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsultStatus : public MovementWindow, public ::testing::WithParamInterface<StatusCase>
{
};

} // namespace

// Each case consults row 10 through answer 102 and checks the row, the request, the log, the wait
// texts, the notices, the sleep, the row lock and the panels.
TEST_P(ConsultStatus, WritesTheLetterAndClosesTheReport)
{
    const StatusCase& c = GetParam();
    // Row 10 of the "erp" set is opened as the current movement, already sent (STATUS "E").
    open(QStringLiteral("erp"), 10);
    PaymentAnswer a;
    // The id 102 must match both the UNIQUEID left in the row and the path of the single GET.
    a.id = 102;
    a.status = c.status;
    a.message = "Pagamento em andamento";
    a.nsu = c.nsu;
    answerDetail(a);
    // The consult is called directly. The other tests reach it the same way or through its button.
    w->ConsultarPorParametro();

    expectRow(10, {{QStringLiteral("STATUS"), QString::fromLatin1(c.letter)},
                   {QStringLiteral("P_NSU"), QString()},
                   {QStringLiteral("UNIQUEID"), QStringLiteral("102")}});
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/102"});
    const QStringList log = uitest::logLines(*w);
    // 27 lines are the 26-line payment report written by the developer page, plus one final status
    // line.
    ASSERT_EQ(log.size(), 27);
    EXPECT_EQ(log[0], QStringLiteral("=== DETALHES DO PAGAMENTO ==="));
    EXPECT_EQ(log.last(), QString::fromLatin1(c.waitText) + QLatin1Char(' '));
    // The panel goes through a search, a consult, a second search and the launch consult, then
    // shows the status text. For statuses 2 and 0 that text is empty.
    EXPECT_EQ(waitTexts, QStringList({QStringLiteral("Buscando Registro:10"), QStringLiteral("Consultando Registro:10"),
                                      QStringLiteral("Buscando Registro:10"),
                                      QStringLiteral("Consultando Pgto Lan :10"), QString::fromLatin1(c.waitText)}));
    // Fields are joined by "\r": empty first field, status code, answer message, NSU, then three
    // empty fields. Status 2 with NSU "77" gives "\r2\rPagamento em andamento\r77\r\r\r".
    const QStringList expectedMessages = c.message
                                             ? QStringList{QStringLiteral("\r%1\rPagamento em andamento\r%2\r\r\r")
                                                               .arg(c.status)
                                                               .arg(QString::fromLatin1(c.nsu))}
                                             : QStringList();
    EXPECT_EQ(seams.messages, expectedMessages);
    // Exactly one pause of 500 ms is taken during the consult.
    EXPECT_EQ(sleeps, std::vector<int>{500});
    EXPECT_TRUE(rowLockIsFree(10));
    // The wait label is hidden again and Panel1 re-enabled once the consult ends, whatever the
    // status.
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
    EXPECT_EQ(barTookClicks, std::vector<bool>(5, false));
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled());
}

// Status 1 keeps "E". Status 5 becomes "R" without NSU and "C" with one. Statuses 2 and 0 keep "E"
// and raise the notice instead.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ConsultStatus,
    ::testing::Values(StatusCase{"pending", 1, "", "E", "Enviando", false},
                      StatusCase{"cancelled_without_nsu", 5, "", "R", "Cancelado", false},
                      // The NSU is not written: only the letter tells a cancelled sale from a void one.
                      StatusCase{"cancelled_with_nsu", 5, "482919", "C", "Cancelado", false},
                      StatusCase{"status_2", 2, "77", "E", "", true}, StatusCase{"status_0", 0, "", "E", "", true}));

TEST_F(Consult, AuthorisedPaymentWritesTheAuthorizationAndTheAcquirer)
{
    open(QStringLiteral("erp"), 9);
    answerDetail(tef::testing::authorisedPayment(101));
    w->ConsultarPorParametro();

    QMap<QString, QString> expected = authorisedRow();
    // The "erp" set has the acquirer columns, so the platform's acquirer name and CNPJ are stored
    // too.
    expected.insert(QStringLiteral("ADQ_CNPJ"), QStringLiteral("01027058000191"));
    expected.insert(QStringLiteral("ADQ_NOME"), QStringLiteral("Adquirente São Paulo"));
    expectRow(9, expected);
    EXPECT_TRUE(seams.messages.isEmpty());
    const QStringList log = uitest::logLines(*w);
    ASSERT_EQ(log.size(), 27);
    EXPECT_EQ(log.mid(15, 11), QStringList({
                                   QStringLiteral("  PAYMENT DATA:"),
                                   QStringLiteral("    POS ID: 106"),
                                   QStringLiteral("    ID Payment: PAY-123"),
                                   QStringLiteral("    Nome Portador: JOSÉ DA SILVA"),
                                   QStringLiteral("    Bandeira: VISA"),
                                   QStringLiteral("    NSU: 000123"),
                                   QStringLiteral("    Código Autorização: A1B2C3"),
                                   QStringLiteral("    Data/Hora Autorização: 2025-08-05T14:30:00.123Z"),
                                   QStringLiteral("    Banco Adquirente: Adquirente São Paulo"),
                                   QStringLiteral("    CNPJ Adquirente: 01027058000191"),
                                   QStringLiteral("====================================="),
                               }));
    EXPECT_EQ(log.last(), QStringLiteral("Autorizado/Pago "));
    EXPECT_EQ(waitTexts.last(), QStringLiteral("Autorizado/Pago"));
    expectIndexTrue();
}

// "erp_fox" has no acquirer columns. The consult still writes every authorisation cell and raises
// no notice.
TEST_F(Consult, AuthorisedPaymentOnATableWithoutAcquirerColumns)
{
    open(QStringLiteral("erp_fox"), 9);
    answerDetail(tef::testing::authorisedPayment(101));
    w->ConsultarPorParametro();
    expectRow(9, authorisedRow());
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_EQ(uitest::logLines(*w).last(), QStringLiteral("Autorizado/Pago "));
}

TEST_F(Consult, ColumnWriteErrorPostsWhatWasWrittenAndLogsTheError)
{
    // The column is renamed between prepare and start, so the window opens the changed table.
    prepare(QStringLiteral("erp"));
    tef::testing::renameColumn(tefmovPath(), "ADQ_NOME", "OBS_NOME");
    start(9);
    answerDetail(tef::testing::authorisedPayment(101));
    w->ConsultarPorParametro();
    QMap<QString, QString> expected = authorisedRow();
    expected.insert(QStringLiteral("ADQ_CNPJ"), QStringLiteral("01027058000191"));
    // ADQ_CNPJ is still stored: the cells written before the failing column are posted rather than
    // dropped.
    expectRow(9, expected);
    EXPECT_EQ(uitest::logLines(*w), QStringList({QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"),
                                                 QStringLiteral("Field 'ADQ_NOME' not found")}));
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_TRUE(rowLockIsFree(9));
}

// A failed request leaves row 13 as it was and the table back in Browse, so no edit is left
// pending.
TEST_F(Consult, RequestErrorIsShownAndTheRowIsLeftAsItWas)
{
    open(QStringLiteral("erp"), 13);
    failWith500("/api/pagamentos/by-uniqueid/105");
    // This time the consult is reached through its button, and the error comes back as a notice
    // rather than a log line.
    uitest::child<QPushButton>(*w, "btnConsultaparametro")->click();
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("HTTP/1.1 500 Internal Server Error")});
    EXPECT_TRUE(uitest::logLines(*w).isEmpty());
    expectRow(13,
              {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("P_NSU"), QStringLiteral("482913")}});
    EXPECT_TRUE(rowLockIsFree(13));
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->state(), table::Table::State::Browse);
}

// Row 1 is refused before any request. No wait form is created and no pause is taken.
TEST_F(Consult, MovementNotSentIsNeverAskedFor)
{
    open(QStringLiteral("erp"), 1);
    // The tables must open before the click, so the refusal comes from the row itself.
    ASSERT_TRUE(w->AbreTabelas());
    uitest::child<QPushButton>(*w, "Button5")->click();
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    EXPECT_TRUE(sleeps.empty());
}

// Another process holds row 10. The lock error names the record and the table path, nothing is
// sent, and STATUS keeps "E".
TEST_F(Consult, RowLockedByAnotherProgramIsNotConsulted)
{
    open(QStringLiteral("erp"), 10);
    holdRecordInAnotherProcess(10);
    w->ConsultarPorParametro();
    EXPECT_EQ(seams.messages,
              QStringList{QStringLiteral("Record 10 of %1 is locked by another user.").arg(tefmovPath())});
    EXPECT_TRUE(server.requests().empty());
    expectRow(10, {{QStringLiteral("STATUS"), QStringLiteral("E")}});
}

// The window stays alive while the platform answers: a close that arrives meanwhile must not take
// the tables from under the consult.
TEST_F(Consult, ACloseDuringTheRequestWaitsForTheOperation)
{
    open(QStringLiteral("erp"), 13);
    PaymentAnswer paid = tef::testing::authorisedPayment(105);
    const std::string body = tef::testing::paymentJson(paid);
    // Taken as a raw pointer so the server's handler can reach the window from its own thread.
    TfrmOrvalis* window = w.get();
    server.route("/api/pagamentos/by-uniqueid/105", [window, body](const httplib::Request&, httplib::Response& r) {
        // The handler runs on the server thread. The queued close runs on the window's thread only
        // when that thread processes events during the consult.
        QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        // The answer is held back 200 ms so the close is already pending while the consult waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.set_content(body, "application/json");
    });
    // Shown first so that isVisible afterwards tells whether the close took effect.
    w->show();

    w->ConsultarPorParametro();

    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen());
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
    // The row takes the authorised payment's NSU 000123, while STATUS is checked as "P".
    expectRow(13,
              {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("P_NSU"), QStringLiteral("000123")}});
}
