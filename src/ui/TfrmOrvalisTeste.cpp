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

/// Puts the log's caret on its first character and leaves the view where it is.
void caretToLogStart(QPlainTextEdit& log)
{
    const int scrolled = log.verticalScrollBar()->value();
    QTextCursor cursor(log.document());
    cursor.movePosition(QTextCursor::Start);
    log.setTextCursor(cursor);
    log.verticalScrollBar()->setValue(scrolled);
}

} // namespace

/// An amount that is not a number is told to the operator and nothing is answered: a guessed
/// amount would be charged on a real terminal.
std::optional<tef::PaymentRequest> TfrmOrvalis::typedPaymentRequest() const
{
    const std::optional<long double> amount = tef::parseTypedAmount(m_amountEdit->text());
    if (!amount) {
        MessageBox::show(QStringLiteral("Valor inválido:") + kCarriageReturn + m_amountEdit->text());
        return std::nullopt;
    }
    tef::PaymentRequest r;
    r.TransactionType = m_transactionTypeEdit->text();
    r.InstallmentCount = StrToIntDef(m_installmentsEdit->text(), 1);
    r.InstallmentType = StrToIntDef(m_installmentTypeEdit->text(), 1);
    r.Amount = *amount;
    r.OrderID = m_orderIdEdit->text();
    r.Description = m_descriptionEdit->text();
    r.POSId = StrToIntDef(m_posIdEdit->text(), 0);
    r.ClienteChave = m_clientKeyEdit->text();
    return r;
}

std::unique_ptr<api::TPagamento> TfrmOrvalis::createTypedPayment(const tef::PaymentRequest& r)
{
    return m_platform->CriarPagamento(r.ClienteChave, r.POSId, r.TransactionType, r.InstallmentCount, r.InstallmentType,
                                      r.Amount, r.OrderID, r.Description);
}

/// "Detalhar Pagamento" and "Pesquisa Pagamento": the payment of the Unique ID box in the log.
void TfrmOrvalis::detailTypedPaymentIntoLog()
{
    LimparLog();
    try {
        const std::unique_ptr<api::TPagamento> payment =
            m_platform->DetalharPagamento(StrToIntDef(m_uniqueIdEdit->text(), 0));
        ExibirPagamento(*payment, kDetailTitle);
    } catch (const std::exception& e) {
        AddLog(kDetailErrorHeading);
        AddLog(tef::errorText(e));
    }
    showLogTop();
}

void TfrmOrvalis::wireTestPage()
{
    const struct
    {
        QPushButton* button;
        void (TfrmOrvalis::*handler)(QObject*);
    } handlers[] = {
        {m_createPaymentButton, &TfrmOrvalis::btnCriarPagamentoClick},
        {m_listPaymentsButton, &TfrmOrvalis::btnListarPagamentosClick},
        {m_detailPaymentButton, &TfrmOrvalis::btnDetalharPagamentoClick},
        {m_createAndConsultButton, &TfrmOrvalis::Button1Click},
        {m_searchPaymentButton, &TfrmOrvalis::Button2Click},
        {m_processAnswerButton, &TfrmOrvalis::Button3Click},
        {m_generateButton, &TfrmOrvalis::btnGeraClick},
    };
    for (const auto& h : handlers) {
        connect(h.button, &QPushButton::clicked, this,
                guarded([this, button = h.button, handler = h.handler] { (this->*handler)(button); }));
    }
}

void TfrmOrvalis::btnCriarPagamentoClick(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    LimparLog();
    try {
        if (const std::optional<tef::PaymentRequest> request = typedPaymentRequest()) {
            const std::unique_ptr<api::TPagamento> payment = createTypedPayment(*request);
            ExibirPagamento(*payment, kCreatedTitle);
            m_uniqueIdEdit->setText(QString::number(payment->PaymentUniqueid));
        }
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("ERRO AO CRIAR PAGAMENTO:"));
        AddLog(tef::errorText(e));
    }
    caretToLogStart(*m_log);
}

void TfrmOrvalis::btnListarPagamentosClick(QObject* /*Sender*/)
{
    MessageBox::show(QStringLiteral("falta desenvolver"));
}

void TfrmOrvalis::btnDetalharPagamentoClick(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    detailTypedPaymentIntoLog();
}

void TfrmOrvalis::Button2Click(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    detailTypedPaymentIntoLog();
}

void TfrmOrvalis::Button1Click(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    m_uniqueIdEdit->setText(QStringLiteral("0"));
    const std::optional<tef::PaymentRequest> request = typedPaymentRequest();
    if (!request) {
        return;
    }
    // Failures are not caught here: they reach the error report.
    const std::unique_ptr<api::TPagamento> created = createTypedPayment(*request);
    std::unique_ptr<api::TPagamento> consulted;
    try {
        consulted = m_platform->DetalharPagamento(created->PaymentUniqueid);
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
    const OperationScope scope(*this);
    LimparLog();
    if (m_uniqueIdEdit->text() == u"0") {
        m_uniqueIdEdit->setText(kTestPaymentId);
    }
    // The request's failure is not caught here: it reaches the error report.
    const std::unique_ptr<api::TPagamento> payment =
        m_platform->DetalharPagamento(StrToIntDef(m_uniqueIdEdit->text(), 0));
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

} // namespace kaorvalis::ui
