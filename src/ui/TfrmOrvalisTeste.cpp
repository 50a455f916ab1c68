// The developer page, which calls the payment API directly, and the "Gera" button, which appends
// test movements. Neither is reachable in an ERP's normal run.
#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Conversions.h"
#include "table/Table.h"
#include "tef/DeveloperPage.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/WindowError.h"

#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

#include <limits>
#include <memory>
#include <optional>

namespace kaorvalis::ui {

namespace {

const QChar kCarriageReturn(u'\r');
const QString kCreatedTitle = QStringLiteral("PAGAMENTO CRIADO");
const QString kDetailTitle = QStringLiteral("DETALHES DO PAGAMENTO");
const QString kDetailErrorHeading = QStringLiteral("ERRO AO DETALHAR PAGAMENTO:");
// A payment the platform's test account always holds.
const QString kTestPaymentId = QStringLiteral("752");
// Each test movement is worth 1 plus a tenth of its code, in currency units of four decimals.
constexpr std::int64_t kCurrencyUnit = 10000;
constexpr std::int64_t kCurrencyTenth = 1000;

/// The page's boxes as a payment order. An amount that is not a number is told to the operator
/// and nothing is answered: a guessed amount would be charged on a real terminal.
std::optional<tef::PaymentRequest> pageRequest(const TfrmOrvalis& w)
{
    const std::optional<long double> amount = tef::parseTypedAmount(w.edtPayValor->text());
    if (!amount) {
        MessageBox::show(QStringLiteral("Valor inválido:") + kCarriageReturn + w.edtPayValor->text());
        return std::nullopt;
    }
    tef::PaymentRequest r;
    r.TransactionType = w.edtPayTransType->text();
    r.InstallmentCount = StrToIntDef(w.edtPayParcelas->text(), 1);
    r.InstallmentType = StrToIntDef(w.edtPayParceladoTipo->text(), 1);
    r.Amount = *amount;
    r.OrderID = w.edtPayOrderID->text();
    r.Description = w.edtPayDescricao->text();
    r.POSId = StrToIntDef(w.edtPayPOSId->text(), 0);
    r.ClienteChave = w.edtPayChaveCliente->text();
    return r;
}

std::unique_ptr<api::TPagamento> createPayment(TfrmOrvalis& w, const tef::PaymentRequest& r)
{
    return w.DTOrvalis1->CriarPagamento(r.ClienteChave, r.POSId, r.TransactionType, r.InstallmentCount,
                                        r.InstallmentType, r.Amount, r.OrderID, r.Description);
}

/// Puts the log's caret on its first character and leaves the view where it is.
void caretToLogStart(QPlainTextEdit& log)
{
    const int scrolled = log.verticalScrollBar()->value();
    QTextCursor cursor(log.document());
    cursor.movePosition(QTextCursor::Start);
    log.setTextCursor(cursor);
    log.verticalScrollBar()->setValue(scrolled);
}

/// "Detalhar Pagamento" and "Pesquisa Pagamento": the payment of the Unique ID box in the log.
void detailIntoLog(TfrmOrvalis& w)
{
    w.LimparLog();
    try {
        const std::unique_ptr<api::TPagamento> payment =
            w.DTOrvalis1->DetalharPagamento(StrToIntDef(w.edtPayUniqueID->text(), 0));
        w.ExibirPagamento(*payment, kDetailTitle);
    } catch (const std::exception& e) {
        w.AddLog(kDetailErrorHeading);
        w.AddLog(tef::errorText(e));
    }
    w.showLogTop();
}

} // namespace

void TfrmOrvalis::wireTestPage()
{
    const struct
    {
        QPushButton* button;
        void (TfrmOrvalis::*handler)(QObject*);
    } handlers[] = {
        {btnCriarPagamento, &TfrmOrvalis::btnCriarPagamentoClick},
        {btnListarPagamentos, &TfrmOrvalis::btnListarPagamentosClick},
        {btnDetalharPagamento, &TfrmOrvalis::btnDetalharPagamentoClick},
        {Button1, &TfrmOrvalis::Button1Click},
        {Button2, &TfrmOrvalis::Button2Click},
        {Button3, &TfrmOrvalis::Button3Click},
        {btnGera, &TfrmOrvalis::btnGeraClick},
    };
    for (const auto& h : handlers) {
        connect(h.button, &QPushButton::clicked, this,
                [this, button = h.button, handler = h.handler] { (this->*handler)(button); });
    }
}

void TfrmOrvalis::btnCriarPagamentoClick(QObject* /*Sender*/)
{
    LimparLog();
    try {
        if (const std::optional<tef::PaymentRequest> request = pageRequest(*this)) {
            const std::unique_ptr<api::TPagamento> payment = createPayment(*this, *request);
            ExibirPagamento(*payment, kCreatedTitle);
            edtPayUniqueID->setText(QString::number(payment->PaymentUniqueid));
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("ERRO AO CRIAR PAGAMENTO:"));
        AddLog(tef::errorText(e));
    }
    caretToLogStart(*MemoLog);
}

void TfrmOrvalis::btnListarPagamentosClick(QObject* /*Sender*/)
{
    MessageBox::show(QStringLiteral("falta desenvolver"));
}

void TfrmOrvalis::btnDetalharPagamentoClick(QObject* /*Sender*/)
{
    detailIntoLog(*this);
}

void TfrmOrvalis::Button2Click(QObject* /*Sender*/)
{
    detailIntoLog(*this);
}

void TfrmOrvalis::Button1Click(QObject* /*Sender*/)
{
    edtPayUniqueID->setText(QStringLiteral("0"));
    const std::optional<tef::PaymentRequest> request = pageRequest(*this);
    if (!request) {
        return;
    }
    // Failures are not caught here: they reach the error report.
    const std::unique_ptr<api::TPagamento> created = createPayment(*this, *request);
    std::unique_ptr<api::TPagamento> consulted;
    try {
        consulted = DTOrvalis1->DetalharPagamento(created->PaymentUniqueid);
        if (consulted->PaymentStatus != 0) {
            MessageBox::show(tef::createdPaymentNotice(consulted->PaymentData()));
        }
    } catch (...) {
        // The created payment is shown all the same, so the operator knows what exists.
        ExibirPagamento(*created, kCreatedTitle);
        throw;
    }
    ExibirPagamento(*consulted, kCreatedTitle);
}

void TfrmOrvalis::Button3Click(QObject* /*Sender*/)
{
    LimparLog();
    if (edtPayUniqueID->text() == u"0") {
        edtPayUniqueID->setText(kTestPaymentId);
    }
    // The request's failure is not caught here: it reaches the error report.
    const std::unique_ptr<api::TPagamento> payment =
        DTOrvalis1->DetalharPagamento(StrToIntDef(edtPayUniqueID->text(), 0));
    try {
        MessageBox::show(tef::paymentStatusNotice(*payment));
        ExibirPagamento(*payment, kDetailTitle);
    } catch (const std::exception& e) {
        AddLog(kDetailErrorHeading);
        AddLog(tef::errorText(e));
    }
}

void TfrmOrvalis::btnGeraClick(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    showWaitPanel();
    const auto hidePanel = qScopeGuard([this] { hideWaitPanel(); });
    if (!AbreTabelas() || !CarregarPSP(0)) {
        return;
    }
    for (const std::int32_t tipo : {1, 2, 3}) {
        GerarMovimentoTeste(tipo);
    }
}

void TfrmOrvalis::GerarMovimentoTeste(std::int32_t tipo)
{
    table::Table& t = *adtTEFMOV;
    t.last();
    std::int32_t n = 1;
    if (!t.fieldByName(QStringLiteral("CODIGO_LAN")).asText().isEmpty()) {
        const std::int32_t last = t.fieldByName(QStringLiteral("CODIGO_LAN")).asInteger();
        if (last == std::numeric_limits<std::int32_t>::max()) {
            throw WindowError(QStringLiteral("Não há CODIGO_LAN livre após ") + QString::number(last));
        }
        n = last + 1;
    }
    const QString code = QString::number(n);
    const QString prefix = tipo == 1   ? QStringLiteral("Deb :")
                           : tipo == 2 ? QStringLiteral("Cre :")
                                       : QStringLiteral("Pix :");
    t.append();
    try {
        t.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(n);
        t.fieldByName(QStringLiteral("COD_PSP")).setInteger(m_run.iPSPPix);
        t.fieldByName(QStringLiteral("POS_ID")).setText(m_run.iPSPPosId);
        t.fieldByName(QStringLiteral("VALOROP")).setCurrency(kCurrencyUnit + std::int64_t{n} * kCurrencyTenth);
        t.fieldByName(QStringLiteral("DATA_REG")).setDateTime(QDateTime::currentDateTime());
        t.fieldByName(QStringLiteral("DESCRICAO")).setText(u"obs");
        t.fieldByName(QStringLiteral("DOC_NO")).setText(QString(prefix + code));
        t.fieldByName(QStringLiteral("TRAN_TIPO")).setText(QString::number(tipo));
        t.fieldByName(QStringLiteral("NOPARCELAS")).setText(u"1");
        t.fieldByName(QStringLiteral("OPERADOR")).setText(m_run.sUsuario);
        t.fieldByName(QStringLiteral("STATUS")).setText(u"G");
        t.fieldByName(QStringLiteral("UNIQUEID")).setInteger(0);
        t.post();
    } catch (...) {
        // A half-filled row must never reach the file, which the next move of the table would do.
        cancelMovementEdit();
        throw;
    }
}

} // namespace kaorvalis::ui
