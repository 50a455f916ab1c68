// The developer page against the in-process platform, and "Gera" against the company's tables.
#include "MovementTestSupport.h"

#include "tef/DeveloperPage.h"
#include "tef/Reports.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include <limits>

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

// The text each failure shows when the platform answers with status 500.
const QString kHttp500 = QStringLiteral("HTTP/1.1 500 Internal Server Error");
const QString kSeparator = QStringLiteral("=====================================");
// Lines in one payment report. The consult in the movement window adds a status line, giving 27.
constexpr int kReportLines = 26;

/// The window with its hidden page shown, as the maker shows it for his own tests.
class DeveloperPage : public MovementWindow
{
protected:
    // Opens row 1 of "erp", then makes the hidden tab and btnGera visible. The window is shown so
    // the mouse clicks reach the buttons.
    void SetUp() override
    {
        open(QStringLiteral("erp"), 1);
        uitest::child<QTabWidget>(*w, "PageControlexemplo")->setVisible(true);
        uitest::child<QPushButton>(*w, "btnGera")->setVisible(true);
        w->show();
    }

    /// A click as the operator makes it: what escapes the handler reaches the error report.
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Bodies of every request the platform received, in arrival order.
    std::vector<std::string> bodies() const
    {
        std::vector<std::string> b;
        for (const auto& r : server.requests()) {
            b.push_back(r.body);
        }
        return b;
    }

    // A value of 0 means the log's cursor was put back at its start after writing.
    int caretPosition() const { return uitest::child<QPlainTextEdit>(*w, "MemoLog")->textCursor().position(); }
};

// The platform's answer to a creation. Its id 752 is the one later consulted by "Gera e consulta"
// and by Button3, and its status 1 reappears when that consult fails.
PaymentAnswer createdAnswer()
{
    PaymentAnswer a;
    a.id = 752;
    a.status = 1;
    a.orderId = "ORD123";
    a.description = "Pagamento de teste";
    return a;
}

} // namespace

// With the boxes untouched, the body carries pos_id 106, one installment, installment type 1 and
// amount 10.
TEST_F(DeveloperPage, CriarPagamentoSendsTheBoxesAndKeepsTheNewId)
{
    answerCreation(createdAnswer());
    // This line must be gone afterwards: the log holds exactly the 26 report lines, starting with
    // the heading.
    w->AddLog(QStringLiteral("antes"));
    click(uitest::child<QPushButton>(*w, "btnCriarPagamento"));

    EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/pagamentos"});
    EXPECT_EQ(bodies()[0], R"({"cliente_chave":"4f1c9a2b7d03e","pos_id":106,"transaction_type":"1",)"
                           R"("installment_count":1,"installment_type":1,"amount":10,"order_id":"ORD123",)"
                           R"("description":"Pagamento de teste"})");
    const QStringList log = uitest::logLines(*w);
    ASSERT_EQ(log.size(), kReportLines);
    EXPECT_EQ(log[0], QStringLiteral("=== PAGAMENTO CRIADO ==="));
    EXPECT_EQ(log[1], QStringLiteral("Payment Unique ID: 752"));
    EXPECT_EQ(log.last(), kSeparator);
    // The new id is written back into the unique-id box for the next consult.
    EXPECT_EQ(uitest::child<QLineEdit>(*w, "edtPayUniqueID")->text(), QStringLiteral("752"));
    EXPECT_EQ(caretPosition(), 0);
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_TRUE(seams.errors.empty());
}

namespace {

struct BoxCase
{
    // Text typed into the amount box.
    const char16_t* amount;
    const char16_t* posId;
    const char16_t* parcelas;
    // Two pieces of data are read from the unique-id box and the parcel box.
    const char* sent; // the body's members from "pos_id" to "amount"
};

class CriarBoxes : public DeveloperPage, public ::testing::WithParamInterface<BoxCase>
{
};

} // namespace

TEST_P(CriarBoxes, AreReadAsTheAmountAndWholeNumbersTheyHold)
{
    answerCreation(createdAnswer());
    uitest::child<QLineEdit>(*w, "edtPayValor")->setText(QString::fromUtf16(GetParam().amount));
    uitest::child<QLineEdit>(*w, "edtPayPOSId")->setText(QString::fromUtf16(GetParam().posId));
    uitest::child<QLineEdit>(*w, "edtPayParcelas")->setText(QString::fromUtf16(GetParam().parcelas));
    click(uitest::child<QPushButton>(*w, "btnCriarPagamento"));
    ASSERT_EQ(bodies().size(), 1u);
    // Only the span from pos_id to amount is compared, so the client key and order fields don't
    // matter here.
    EXPECT_NE(bodies()[0].find(GetParam().sent), std::string::npos) << bodies()[0];
    EXPECT_TRUE(seams.messages.isEmpty());
}

// "10,50" and "10.50" both give 10.5. Non-numeric or empty POS id gives null, and parcels "x" or
// empty give 1. "0,1" gives 0.1.
INSTANTIATE_TEST_SUITE_P(
    Boxes, CriarBoxes,
    ::testing::Values(
        BoxCase{u"10,50", u"106", u"3",
                R"("pos_id":106,"transaction_type":"1","installment_count":3,"installment_type":1,"amount":10.5,)"},
        BoxCase{u"10.50", u"abc", u"x",
                R"("pos_id":null,"transaction_type":"1","installment_count":1,"installment_type":1,"amount":10.5,)"},
        BoxCase{u"0,1", u"", u"",
                R"("pos_id":null,"transaction_type":"1","installment_count":1,"installment_type":1,"amount":0.1,)"}));

namespace {

struct BadAmountCase
{
    // Amount text that must be refused.
    const char16_t* amount;
    bool create; // "Criar Pagamento", else "Gera e cosnulta"
};

class BadAmount : public DeveloperPage, public ::testing::WithParamInterface<BadAmountCase>
{
};

} // namespace

// A refused amount sends nothing and writes no log line. The notice repeats the text after "Valor
// inválido:" and a "\r".
TEST_P(BadAmount, IsToldAndNothingIsSent)
{
    const QString amount = QString::fromUtf16(GetParam().amount);
    uitest::child<QLineEdit>(*w, "edtPayValor")->setText(amount);
    uitest::child<QLineEdit>(*w, "edtPayUniqueID")->setText(QStringLiteral("4711"));
    click(GetParam().create ? uitest::child<QPushButton>(*w, "btnCriarPagamento")
                            : uitest::child<QPushButton>(*w, "Button1"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Valor inválido:\r") + amount});
    EXPECT_TRUE(uitest::logLines(*w).isEmpty());
    // "Criar Pagamento" leaves the box at 4711. Button1 has already reset it to "0" before
    // refusing.
    EXPECT_EQ(uitest::child<QLineEdit>(*w, "edtPayUniqueID")->text(),
              GetParam().create ? QStringLiteral("4711") : QStringLiteral("0"));
    EXPECT_TRUE(seams.errors.empty());
}

// The empty text, a word and a thousands separator are refused by "Criar Pagamento". The empty
// text and three decimals, "10,505", are refused by Button1.
INSTANTIATE_TEST_SUITE_P(Texts, BadAmount,
                         ::testing::Values(BadAmountCase{u"", true}, BadAmountCase{u"dez", true},
                                           BadAmountCase{u"1.234,56", true}, BadAmountCase{u"", false},
                                           BadAmountCase{u"10,505", false}));

// A creation failure only goes to the log under its heading. The id box, the caret and the error
// report stay untouched.
TEST_F(DeveloperPage, CriarPagamentoFailureGoesToTheLog)
{
    failWith500("/api/pagamentos");
    uitest::child<QLineEdit>(*w, "edtPayUniqueID")->setText(QStringLiteral("4711"));
    click(uitest::child<QPushButton>(*w, "btnCriarPagamento"));
    EXPECT_EQ(uitest::logLines(*w), QStringList({QStringLiteral("ERRO AO CRIAR PAGAMENTO:"), kHttp500}));
    EXPECT_EQ(uitest::child<QLineEdit>(*w, "edtPayUniqueID")->text(), QStringLiteral("4711"));
    EXPECT_EQ(caretPosition(), 0);
    EXPECT_TRUE(seams.errors.empty());
}

TEST_F(DeveloperPage, ListarPagamentosIsNotDevelopedAndCallsNothing)
{
    click(uitest::child<QPushButton>(*w, "btnListarPagamentos"));
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("falta desenvolver")});
    EXPECT_TRUE(server.requests().empty());
}

namespace {

// The parameter picks btnDetalharPagamento (true) or Button2 (false). Each test checks both give
// the same result.
class Detail : public DeveloperPage, public ::testing::WithParamInterface<bool>
{
protected:
    QPushButton* button() const
    {
        return GetParam() ? uitest::child<QPushButton>(*w, "btnDetalharPagamento")
                          : uitest::child<QPushButton>(*w, "Button2");
    }
};

} // namespace

// Index 3 holds the status line and index 19 the brand inside the payment-data block.
TEST_P(Detail, ReportsThePaymentOfTheUniqueIdBox)
{
    PaymentAnswer a = tef::testing::authorisedPayment(4711);
    answerDetail(a);
    w->AddLog(QStringLiteral("antes"));
    uitest::child<QLineEdit>(*w, "edtPayUniqueID")->setText(QStringLiteral("4711"));
    click(button());
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/4711"});
    const QStringList log = uitest::logLines(*w);
    ASSERT_EQ(log.size(), kReportLines);
    EXPECT_EQ(log[0], QStringLiteral("=== DETALHES DO PAGAMENTO ==="));
    EXPECT_EQ(log[3], QStringLiteral("Status Pagamento: 4"));
    EXPECT_EQ(log[19], QStringLiteral("    Bandeira: VISA"));
    EXPECT_EQ(caretPosition(), 0);
    EXPECT_TRUE(seams.messages.isEmpty());
}

// "abc" in the box is requested as id 0. A 404 answer still yields the full 26-line report with id
// 0.
TEST_P(Detail, UnknownPaymentIsReportedEmptyAndAFailureUnderItsHeading)
{
    answer("/api/pagamentos/by-uniqueid/0", 404, R"({"message":"Pagamento inexistente"})");
    uitest::child<QLineEdit>(*w, "edtPayUniqueID")->setText(QStringLiteral("abc"));
    click(button());
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/0"});
    ASSERT_EQ(uitest::logLines(*w).size(), kReportLines);
    EXPECT_EQ(uitest::logLines(*w)[1], QStringLiteral("Payment Unique ID: 0"));

    // The same path now answers 500. The report is replaced by the heading and the error text
    // only.
    failWith500("/api/pagamentos/by-uniqueid/0");
    click(button());
    EXPECT_EQ(uitest::logLines(*w), QStringList({QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"), kHttp500}));
    EXPECT_EQ(caretPosition(), 0);
    EXPECT_TRUE(seams.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, Detail, ::testing::Values(true, false));

// The POST is followed by a GET of the created id 752, not of the box's 4711. "25,9" is sent as
// 25.9.
TEST_F(DeveloperPage, GeraEConsultaReportsTheConsultedPaymentBelowTheLog)
{
    answerCreation(createdAnswer());
    PaymentAnswer consulted = tef::testing::authorisedPayment(752);
    answerDetail(consulted);
    w->AddLog(QStringLiteral("antes"));
    uitest::child<QLineEdit>(*w, "edtPayUniqueID")->setText(QStringLiteral("4711"));
    uitest::child<QLineEdit>(*w, "edtPayValor")->setText(QStringLiteral("25,9"));
    click(uitest::child<QPushButton>(*w, "Button1"));

    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/752"}));
    EXPECT_NE(bodies()[0].find("\"amount\":25.9,"), std::string::npos) << bodies()[0];
    // The success notice lists, after "sucesso! : ", the authorisation code, date/time, NSU,
    // holder, brand and payment id, each separated by "\r".
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("sucesso! : \rA1B2C3\r2025-08-05T14:30:00.123Z\r000123\r"
                                                         "JOSÉ DA SILVA\rVISA\rPAY-123")});
    const QStringList log = uitest::logLines(*w);
    // Unlike "Criar Pagamento", the earlier log line is kept: one line plus the 26-line report.
    ASSERT_EQ(log.size(), 1 + kReportLines);
    EXPECT_EQ(log[0], QStringLiteral("antes"));
    EXPECT_EQ(log[1], QStringLiteral("=== PAGAMENTO CRIADO ==="));
    // The report is headed as created, yet shows the consulted status 4 rather than the creation's
    // status 1.
    EXPECT_EQ(log[4], QStringLiteral("Status Pagamento: 4"));
    EXPECT_EQ(uitest::child<QLineEdit>(*w, "edtPayUniqueID")->text(), QStringLiteral("0"));
    EXPECT_TRUE(seams.errors.empty());
}

// A consulted status of 0 still writes the report but raises no notice.
TEST_F(DeveloperPage, GeraEConsultaShowsNoNoticeForAPaymentStillAtZero)
{
    answerCreation(createdAnswer());
    PaymentAnswer consulted = createdAnswer();
    consulted.status = 0;
    answerDetail(consulted);
    click(uitest::child<QPushButton>(*w, "Button1"));
    EXPECT_TRUE(seams.messages.isEmpty());
    ASSERT_EQ(uitest::logLines(*w).size(), kReportLines);
    EXPECT_EQ(uitest::logLines(*w)[3], QStringLiteral("Status Pagamento: 0"));
}

// Failures of "Gera e consulta" go to the error report, unlike "Criar Pagamento", which logs them.
TEST_F(DeveloperPage, GeraEConsultaFailuresReachTheErrorReport)
{
    failWith500("/api/pagamentos");
    click(uitest::child<QPushButton>(*w, "Button1"));
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, kHttp500);
    EXPECT_TRUE(uitest::logLines(*w).isEmpty());

    // A failed consult still shows the payment that was created.
    answerCreation(createdAnswer());
    // Creation succeeds this time and only the consult fails. The log then holds the created
    // payment's report with its status 1.
    failWith500("/api/pagamentos/by-uniqueid/752");
    click(uitest::child<QPushButton>(*w, "Button1"));
    ASSERT_EQ(seams.errors.size(), 2u);
    EXPECT_EQ(seams.errors[1].message, kHttp500);
    ASSERT_EQ(uitest::logLines(*w).size(), kReportLines);
    EXPECT_EQ(uitest::logLines(*w)[1], QStringLiteral("Payment Unique ID: 752"));
    EXPECT_EQ(uitest::logLines(*w)[3], QStringLiteral("Status Pagamento: 1"));
    EXPECT_TRUE(seams.messages.isEmpty());
}

namespace {

// Expected notice for one consulted status.
struct ReturnCase
{
    int status;
    // Number of "\r"-separated pieces in the notice.
    int noticeLines;
    const char16_t* firstLine;
};

class ProcessaRetorno : public DeveloperPage, public ::testing::WithParamInterface<ReturnCase>
{
};

} // namespace

// Button3 puts 752 in the box, consults it, and shows the notice tef::paymentStatusNotice builds
// for the payment answered.
TEST_P(ProcessaRetorno, ConsultsTheTestPaymentAndShowsTheNoticeOfItsStatus)
{
    PaymentAnswer a = tef::testing::authorisedPayment(752);
    a.status = GetParam().status;
    answerDetail(a);
    w->AddLog(QStringLiteral("antes"));
    click(uitest::child<QPushButton>(*w, "Button3"));
    EXPECT_EQ(uitest::child<QLineEdit>(*w, "edtPayUniqueID")->text(), QStringLiteral("752"));
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/752"});
    ASSERT_EQ(seams.messages.size(), 1);
    const QStringList notice = seams.messages[0].split(u'\r');
    EXPECT_EQ(notice.size(), GetParam().noticeLines);
    EXPECT_EQ(notice[0], QString::fromUtf16(GetParam().firstLine));
    // The payment expected from the answer, filled field by field with the values of the
    // authorised payment.
    api::TPagamento expected;
    expected.PaymentUniqueid = 752;
    expected.PaymentStatus = GetParam().status;
    expected.PaymentMessage = QString::fromStdString(a.message);
    api::TPaymentData& d = expected.PaymentData();
    d.AuthorizationCode = QStringLiteral("A1B2C3");
    d.AuthorizationDateTime = QStringLiteral("2025-08-05T14:30:00.123Z");
    d.NSU = QStringLiteral("000123");
    d.CardholderName = QStringLiteral("JOSÉ DA SILVA");
    d.Brand = QStringLiteral("VISA");
    d.IdPayment = QStringLiteral("PAY-123");
    expected.PaymentOrder().PosId = 106;
    expected.PaymentOrder().OrderId = QStringLiteral("NFC-004501");
    expected.PaymentOrder().TransactionType = QStringLiteral("1");
    expected.PaymentOrder().Amount = 10.0L;
    expected.PaymentOrder().Description = QStringLiteral("Venda balcão");
    EXPECT_EQ(seams.messages[0], tef::paymentStatusNotice(expected));
    const QStringList log = uitest::logLines(*w);
    ASSERT_EQ(log.size(), kReportLines);
    EXPECT_EQ(log[0], QStringLiteral("=== DETALHES DO PAGAMENTO ==="));
    EXPECT_TRUE(seams.errors.empty());
}

// Status 1 gives 9 pieces opening with "Enviando! : ". Statuses 4 and 5 give 7 pieces headed by
// their names. Status 2 gives 7 pieces with an empty first piece.
INSTANTIATE_TEST_SUITE_P(Statuses, ProcessaRetorno,
                         ::testing::Values(ReturnCase{1, 9, u"Enviando! : "}, ReturnCase{4, 7, u"Autorizado/Pago"},
                                           ReturnCase{5, 7, u"Cancelado"}, ReturnCase{2, 7, u""}));

// A box holding "00" keeps its text and is requested as 0. In the previous test the untouched box
// was turned into 752.
TEST_F(DeveloperPage, ProcessaRetornoTakesAnyOtherIdAsItIs)
{
    uitest::child<QLineEdit>(*w, "edtPayUniqueID")->setText(QStringLiteral("00"));
    click(uitest::child<QPushButton>(*w, "Button3"));
    EXPECT_EQ(uitest::child<QLineEdit>(*w, "edtPayUniqueID")->text(), QStringLiteral("00"));
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/0"});
    // The platform's empty answer: no status, so the other-status notice with code 0.
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("\r0\r\r\r\r\r")});
    ASSERT_EQ(uitest::logLines(*w).size(), kReportLines);
    EXPECT_EQ(uitest::logLines(*w)[1], QStringLiteral("Payment Unique ID: 0"));
}

// A failed consult from Button3 reaches only the error report. The earlier log line is cleared.
TEST_F(DeveloperPage, ProcessaRetornoRequestFailureReachesTheErrorReport)
{
    w->AddLog(QStringLiteral("antes"));
    failWith500("/api/pagamentos/by-uniqueid/752");
    click(uitest::child<QPushButton>(*w, "Button3"));
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, kHttp500);
    EXPECT_TRUE(uitest::logLines(*w).isEmpty());
    EXPECT_TRUE(seams.messages.isEmpty());
}

// "Gera": three test movements appended to the company's TEFMOV.

namespace {

// One "Gera" run: which table set, how many live rows to keep, and the first new CODIGO_LAN
// expected.
struct GeraCase
{
    const char* set;
    int liveRows; // -1: the set as it is (last code 24)
    int firstCode;
};

// Does not open the window in SetUp. Each test prepares and trims the tables first, then starts
// the window itself.
class Gera : public MovementWindow, public ::testing::WithParamInterface<GeraCase>
{
protected:
    // btnGera is hidden by default, so it is made visible and the window shown before the click.
    void clickGera()
    {
        uitest::child<QPushButton>(*w, "btnGera")->setVisible(true);
        w->show();
        QTest::mouseClick(uitest::child<QPushButton>(*w, "btnGera"), Qt::LeftButton);
    }
};

} // namespace

TEST_P(Gera, AppendsThreeConsecutiveMovements)
{
    prepare(QString::fromLatin1(GetParam().set));
    // The table is trimmed before start so the window opens the reduced file.
    if (GetParam().liveRows >= 0) {
        tef::testing::keepLiveRows(tefmovPath(), GetParam().liveRows);
    }
    start(1);
    // The two timestamps bracket the click, bounding the date stored in DATA_REG.
    const QDateTime before = QDateTime::currentDateTime();
    clickGera();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
    EXPECT_TRUE(seams.errors.empty());
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled());
    // Gera writes only to the local table and sends nothing to the platform.
    EXPECT_TRUE(server.requests().empty());

    const int n = GetParam().firstCode;
    // Prefix of DOC_NO for transaction types 1, 2 and 3, in that order.
    const char* prefixes[] = {"Deb :", "Cre :", "Pix :"};
    const tef::testing::ReaderRows rows = tef::testing::readWithDbfread(tefmovPath());
    for (int i = 0; i < 3; ++i) {
        const int code = n + i;
        SCOPED_TRACE(code);
        // Starting at code 25 the rows get DOC_NO "Deb :25", "Cre :26" and "Pix :27", and VALOROP
        // 3.5, 3.6 and 3.7. STATUS is "G" and UNIQUEID 0.
        expectRow(code, {{QStringLiteral("CODIGO_LAN"), QString::number(code)},
                         {QStringLiteral("COD_PSP"), QStringLiteral("5")},
                         {QStringLiteral("POS_ID"), QString()},
                         {QStringLiteral("DESCRICAO"), QStringLiteral("obs")},
                         {QStringLiteral("DOC_NO"), QString::fromLatin1(prefixes[i]) + QString::number(code)},
                         {QStringLiteral("TRAN_TIPO"), QString::number(i + 1)},
                         {QStringLiteral("NOPARCELAS"), QStringLiteral("1")},
                         {QStringLiteral("OPERADOR"), QStringLiteral("CAIXA9")},
                         {QStringLiteral("STATUS"), QStringLiteral("G")},
                         {QStringLiteral("UNIQUEID"), QStringLiteral("0")},
                         {QStringLiteral("USUARIO"), QString()},
                         {QStringLiteral("P_NSU"), QString()}});
        // 1 plus a tenth of the code, as dbfread prints the stored number.
        EXPECT_EQ(rows.value(code).value(QStringLiteral("VALOROP")).toDouble(), 1.0 + code / 10.0);
        const QString stored = rows.value(code).value(QStringLiteral("DATA_REG"));
        // Only the first ten characters, the ISO date, are compared, so a run crossing midnight
        // still falls inside the bounds.
        EXPECT_GE(stored.left(10), before.date().toString(Qt::ISODate));
        EXPECT_LE(stored.left(10), after.date().toString(Qt::ISODate));
    }
    // Exactly three rows are appended, so code n + 3 must not exist.
    EXPECT_FALSE(rows.contains(n + 3));
    // Read by dbfread, the unchanged sets hold 23 rows.
    EXPECT_EQ(rows.size(), (GetParam().liveRows >= 0 ? GetParam().liveRows : 23) + 3);
    expectIndexTrue();
    // The ERP finds the new movements through its index.
    table::Connection connection;
    connection.setFolder(folder);
    table::Table t;
    t.setConnection(&connection);
    t.setTableName(QStringLiteral("TEFMOV.DBF"));
    t.open();
    EXPECT_TRUE(t.locate(QStringLiteral("CODIGO_LAN"), n + 2));
}

// An emptied "erp" starts at code 1. The unchanged sets, whose last code is 24, start at 25.
// "erp_fox" trimmed to two rows starts at 3.
INSTANTIATE_TEST_SUITE_P(Tables, Gera,
                         ::testing::Values(GeraCase{"erp", 0, 1}, GeraCase{"erp", -1, 25}, GeraCase{"erp_fox", -1, 25},
                                           GeraCase{"erp_fox", 2, 3}));

TEST_F(Gera, WithoutADefaultProviderCreatesNothingAndSaysNothing)
{
    prepare(QStringLiteral("erp"));
    // With no default provider left, the click appends no row and shows neither a notice nor an
    // error.
    tef::testing::keepLiveRows(folder + QStringLiteral("/PIXPSP.dbf"), 1); // only the type 4 provider
    start(1);
    const qsizetype rows = tef::testing::readWithDbfread(tefmovPath()).size();
    clickGera();
    EXPECT_EQ(tef::testing::readWithDbfread(tefmovPath()).size(), rows);
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_TRUE(seams.errors.empty());
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
}

TEST_F(Gera, AFailingRowIsReportedAndNeverWritten)
{
    prepare(QStringLiteral("erp"));
    // Renaming DESCRICAO makes the first row fail. The error must name the missing column.
    tef::testing::renameColumn(tefmovPath(), "DESCRICAO", "DESCRICAX");
    start(1);
    clickGera();
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_TRUE(seams.errors[0].message.contains(QStringLiteral("DESCRICAO"))) << seams.errors[0].message.toStdString();
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled());
    // The half-filled row was dropped: moving the table afterwards writes nothing.
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->state(), table::Table::State::Browse);
    uitest::child<table::Table>(*w, "adtTEFMOV")->first();
    // 24 is the unchanged count, and code 25 is absent from the file, so no row was appended.
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->recordCount(), 24u);
    EXPECT_FALSE(tef::testing::readWithDbfread(tefmovPath()).contains(25));
}

TEST_F(Gera, StopsWhenNoCodeFollowsTheLastOne)
{
    prepare(QStringLiteral("erp"));
    {
        // The scope closes this table and connection before the window opens the same file.
        table::Connection connection;
        connection.setFolder(folder);
        table::Table t;
        t.setConnection(&connection);
        t.setTableName(QStringLiteral("TEFMOV.DBF"));
        t.open();
        ASSERT_TRUE(t.locate(QStringLiteral("CODIGO_LAN"), 24));
        t.edit();
        // Code 24 becomes the largest 32-bit integer, 2147483647, so no next code can follow it.
        t.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(std::numeric_limits<std::int32_t>::max());
        t.post();
    }
    start(1);
    clickGera();
    ASSERT_EQ(seams.errors.size(), 1u);
    // The error names the last code. Nothing is written and the count stays 24.
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("Não há CODIGO_LAN livre após 2147483647"));
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->recordCount(), 24u);
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isVisible());
}
