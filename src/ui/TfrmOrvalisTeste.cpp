// The developer page, which calls the payment API directly, and the "Gera" button, which appends
// test movements. Neither is reachable in an ERP's normal run.
#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Conversions.h"
#include "tef/DeveloperPage.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "tef/MovementWorkflow.h"
#include "ui/ErrorReport.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>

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
                guarded([this, button = h.button, handler = h.handler] { (this->*handler)(button); }));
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
    m_workflow->generateTestMovements();
}

void TfrmOrvalis::GerarMovimentoTeste(std::int32_t tipo)
{
    m_workflow->appendTestMovement(tipo);
}

} // namespace kaorvalis::ui
