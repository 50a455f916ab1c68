#include "tef/MovementWorkflow.h"

#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Seams.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "tef/Consult.h"
#include "tef/ErpTables.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "tef/MovementError.h"
#include "tef/MovementStatus.h"
#include "tef/Provider.h"
#include "tef/Reports.h"
#include "tef/Send.h"
#include "tef/SendGuard.h"
#include "tef/WorkflowView.h"

#include <QDateTime>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace kaorvalis::tef {

namespace {

constexpr int kPauseAfterSendMs = 500;
constexpr int kPauseAfterConsultMs = 500;
constexpr int kPauseBeforeConsultMs = 4000;
constexpr int kPauseAfterRejectionMs = 2000;

// Each test movement is worth 1 plus a tenth of its code, in currency units of four decimals.
constexpr std::int64_t kCurrencyUnit = 10000;
constexpr std::int64_t kCurrencyTenth = 1000;

const QChar kCarriageReturn(u'\r');

void report(WorkflowView& view, const QStringList& lines)
{
    for (const QString& line : lines) {
        view.addLog(line);
    }
}

} // namespace

MovementWorkflow::MovementWorkflow(RunValues& run, CompanyTables tables, api::TDTOrvalis& api, WorkflowView& view)
    : m_run(run), m_tables(tables), m_api(api), m_view(view), m_journal(run)
{
}

void MovementWorkflow::showOpeningError(const std::exception& e)
{
    // Failures of opening and of the provider resolution name the step the ERP's support knows.
    m_view.showMessage(errorText(e) + kCarriageReturn + QStringLiteral("AbreTabelas"));
}

bool MovementWorkflow::openTables()
{
    // Disconnecting closes every table, so open tables are opened again on their first row.
    m_tables.connection.disconnect();
    try {
        m_tables.connection.setFolder(m_run.sDiretorioEmpresa);
        m_tables.connection.connect();
        m_tables.tefmov.open();
        m_tables.pixconf.open();
        m_tables.pixpsp.open();
        return true;
    } catch (const std::exception& e) {
        showOpeningError(e);
        return false;
    }
}

void MovementWorkflow::closeTables()
{
    m_tables.connection.disconnect();
}

bool MovementWorkflow::loadProvider(std::int32_t code)
{
    m_run.iPSPPix = 0;
    m_run.sPSPPosId.clear();
    m_run.sPSPClient.clear();
    try {
        const ProviderResolution resolved = resolveProvider(m_tables.pixpsp, code);
        m_run.iPSPPix = resolved.provider.pix;
        m_run.sPSPClient = resolved.provider.client;
        m_run.sPSPPosId = resolved.provider.posId;
        if (resolved.codeNotFound) {
            m_view.showMessage(QStringLiteral("PSP não Encontrado:") + kCarriageReturn + QString::number(code));
        }
    } catch (const std::exception& e) {
        showOpeningError(e);
        return false;
    }
    return m_run.iPSPPix > 0;
}

bool MovementWorkflow::ensureOpen()
{
    return m_tables.tefmov.isOpen() || openTables();
}

bool MovementWorkflow::ensureOpenWithProvider()
{
    // Only a check that a default provider exists: each operation resolves its movement's own.
    return m_tables.tefmov.isOpen() || (openTables() && loadProvider(0));
}

bool MovementWorkflow::locateLaunchMovement()
{
    if (m_tables.tefmov.locate(tefmov::CODIGO_LAN, m_run.iCodigoLan)) {
        return true;
    }
    m_view.showMessage(QStringLiteral("Pagamento não encontrado") + kCarriageReturn +
                       QString::number(m_run.iCodigoLan));
    return false;
}

std::int32_t MovementWorkflow::currentLaunchCode()
{
    return m_tables.tefmov.fieldByName(tefmov::CODIGO_LAN).asInteger();
}

std::int32_t MovementWorkflow::codeForJournal() noexcept
{
    try {
        if (m_tables.tefmov.isOpen() && !m_tables.tefmov.eof()) {
            return currentLaunchCode();
        }
    } catch (const std::exception&) {
        // The row cannot be read: the launch's code still tells which movement it was about.
    }
    return m_run.iCodigoLan;
}

bool MovementWorkflow::reachLaunchMovement(const QString& foundText)
{
    if (!ensureOpenWithProvider()) {
        return false;
    }
    const QString codigo = QString::number(m_run.iCodigoLan);
    m_view.showWaitText(QStringLiteral("Buscando Registro:") + codigo);
    if (!locateLaunchMovement()) {
        return false;
    }
    m_view.showWaitText(foundText + codigo);
    return true;
}

void MovementWorkflow::cancelEdit()
{
    if (m_tables.tefmov.isOpen()) {
        m_tables.tefmov.cancel();
    }
}

bool MovementWorkflow::movementUnsent()
{
    return m_tables.tefmov.fieldByName(tefmov::UNIQUEID).asInteger() == 0;
}

void MovementWorkflow::send(bool warnWhenSent)
{
    table::Table& t = m_tables.tefmov;
    m_view.clearLog();
    m_view.beginWait();
    const auto endWait = qScopeGuard([this] { m_view.endWait(); });
    if (!ensureOpen()) {
        return;
    }
    if (!loadProvider(t.fieldByName(tefmov::COD_PSP).asInteger())) {
        return;
    }
    m_view.showWaitText(QStringLiteral("Consultando Registro:") + t.fieldByName(tefmov::CODIGO_LAN).asText());
    // At most two rounds: the second only after the operator had earlier payments cancelled.
    m_cancelledEarlier = false;
    while (sendOnce(warnWhenSent)) {
        m_cancelledEarlier = true;
    }
    m_createdPaymentId.clear();
    m_view.pause(kPauseAfterSendMs);
}

bool MovementWorkflow::sendOnce(bool warnWhenSent)
{
    table::Table& t = m_tables.tefmov;
    m_createdPaymentId.clear();
    try {
        bool sending = false;
        if (movementUnsent()) {
            t.edit();
            // The edit read the row again under its lock: another workstation may have sent it
            // since we looked, and then it is a sent movement like any other.
            sending = movementUnsent();
            if (!sending) {
                t.cancel();
            }
        }
        if (sending) {
            sendCurrentRow();
            t.fieldByName(tefmov::USUARIO).setText(m_run.sUsuario);
            postSend();
            if (!m_createdPaymentId.isEmpty() && !movementUnsent()) {
                m_journal.recorded(t.fieldByName(tefmov::CODIGO_LAN).asInteger(), m_createdPaymentId);
            }
        } else if (warnWhenSent) {
            m_view.showMessage(QStringLiteral("Registro   já Enviado"));
        }
    } catch (const PendingConflict& conflict) {
        // The question waits for the operator without the row's lock: the ERP may need the row.
        cancelEdit();
        return settlePendingConflict(conflict);
    } catch (const std::exception& e) {
        // The row's lock goes before the box waits for the operator: the ERP may need the row.
        cancelEdit();
        if (!dynamic_cast<const SendStopped*>(&e)) {
            m_journal.error(codeForJournal(), QStringLiteral("send"), e);
        }
        QString text = errorText(e);
        // The payment lives on the platform although the row does not say so: its id must not
        // be lost, or the next send charges the customer again.
        if (!m_createdPaymentId.isEmpty()) {
            text += kCarriageReturn + QStringLiteral("Enviado Id: ") + m_createdPaymentId;
        }
        m_view.showMessage(text);
    }
    return false;
}

bool MovementWorkflow::settlePendingConflict(const PendingConflict& conflict)
{
    const std::int32_t code = codeForJournal();
    if (!m_view.askYesNo(conflict.message())) {
        m_journal.choice(code, QStringLiteral("keep"), conflict.payments());
        return false;
    }
    m_journal.choice(code, QStringLiteral("cancel"), conflict.payments());
    try {
        guardFor(code).cancelOnPlatform(code, conflict.payments());
    } catch (const std::exception& e) {
        m_view.showMessage(errorText(e));
        return false;
    }
    return true;
}

SendGuard MovementWorkflow::guardFor(std::int32_t code)
{
    return SendGuard(
        m_api, m_view, m_journal, [this, code](std::int32_t id) { return heldByAnotherMovement(id, code); },
        m_cancelledEarlier);
}

void MovementWorkflow::sendCurrentRow()
{
    table::Table& t = m_tables.tefmov;
    m_view.clearLog();
    const QString codigo = t.fieldByName(tefmov::CODIGO_LAN).asText();
    const std::int32_t code = t.fieldByName(tefmov::CODIGO_LAN).asInteger();
    m_view.showWaitText(QStringLiteral("Enviando Registro:") + codigo);
    const PaymentRequest request = paymentRequestOf(t, m_run.sPSPClient, m_run.sPSPPosId, m_view.installmentType());

    if (std::unique_ptr<api::TPagamento> earlier = guardFor(code).check(code, request)) {
        adopt(code, *earlier);
        return;
    }
    QString attempt;
    try {
        attempt = m_journal.intent(code, request);
    } catch (const JournalError& e) {
        // Without its intent on the disk, a payment whose answer is lost could never be found
        // again by the next launch: better to send nothing.
        throw MovementError(QStringLiteral("Não foi possível registrar o envio no diário de pagamentos; nada foi "
                                           "enviado.") +
                            kCarriageReturn + e.message());
    }

    m_paymentOrdered = true;
    SendAttempt sent;
    m_view.awaitPlatform([&] { sent = sendPayment(m_api, request); });
    m_journal.sendOutcome(code, attempt, sent);
    m_createdPaymentId = sent.paymentId();
    const QString id = sent.created ? QString::number(sent.created->PaymentUniqueid) : QString();
    QString closingLine;
    std::exception_ptr writeError;
    if (sent.confirmed()) {
        m_view.showWaitText(QStringLiteral("Enviado Registro:") + codigo);
        try {
            writeStatus(t, MovementStatus::Sent);
            t.fieldByName(tefmov::UNIQUEID).setText(id);
            closingLine = QStringLiteral("Enviado Id: ") + id;
        } catch (const std::exception&) {
            writeError = std::current_exception();
        }
    }

    if (const api::TPagamento* last = sent.lastReceived()) {
        report(m_view, paymentReport(*last, QStringLiteral("PAGAMENTO CRIADO")));
    }
    m_view.addLog(closingLine);
    if (sent.creationError) {
        m_view.addLog(QStringLiteral("ERRO AO CRIAR PAGAMENTO:"));
        m_view.addLog(*sent.creationError);
    }
    if (sent.detailError) {
        m_view.addLog(QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"));
        m_view.addLog(*sent.detailError);
    }
    if (sent.refused()) {
        m_view.addLog(QStringLiteral("PAGAMENTO RECUSADO PELA PLATAFORMA (HTTP %1):").arg(sent.refusalStatus));
        m_view.addLog(sent.refusalMessage);
    }
    // A half-marked row (STATUS without its UNIQUEID) must not be posted: the send's handler
    // cancels the edit and shows the payment's id.
    if (writeError) {
        std::rethrow_exception(writeError);
    }
}

void MovementWorkflow::postSend()
{
    table::Table& t = m_tables.tefmov;
    if (m_createdPaymentId.isEmpty()) {
        t.post();
        return;
    }
    // The row is the only way back to a payment the platform holds: the ERP's engine keeps its
    // index locked for a whole re-index, and giving up after the usual wait would leave the
    // payment without its row, for the next launch to charge again.
    bool told = false;
    t.setLockPatience([this, &told] {
        if (!told) {
            told = true;
            m_view.showWaitText(QStringLiteral("Aguardando o ERP liberar o índice dos movimentos"));
            m_view.allowCancel();
        }
        return !m_view.operatorCancelled();
    });
    const auto forget = qScopeGuard([&t] { t.setLockPatience({}); });
    t.post();
}

bool MovementWorkflow::heldByAnotherMovement(std::int32_t paymentId, std::int32_t code)
{
    // A handle of its own: moving the edited row's table would post the edit.
    table::Table other;
    other.setConnection(&m_tables.connection);
    other.setTableName(tefmov::kFileName);
    other.setReadOnly(true);
    other.open();
    return other.locate(tefmov::UNIQUEID, paymentId) && other.fieldByName(tefmov::CODIGO_LAN).asInteger() != code;
}

void MovementWorkflow::adopt(std::int32_t code, const api::TPagamento& payment)
{
    table::Table& t = m_tables.tefmov;
    const QString id = QString::number(payment.PaymentUniqueid);
    m_createdPaymentId = id;
    m_journal.adopted(code, payment);
    m_view.showWaitText(QStringLiteral("Enviado Registro:") + QString::number(code));
    report(m_view, paymentReport(payment, QStringLiteral("PAGAMENTO JÁ EXISTENTE, ADOTADO (NÃO CRIADO DE NOVO)")));
    writeStatus(t, MovementStatus::Sent);
    t.fieldByName(tefmov::UNIQUEID).setText(id);
    m_view.addLog(QStringLiteral("Enviado Id: ") + id);
}

void MovementWorkflow::sendLaunchMovement()
{
    try {
        if (!reachLaunchMovement(QStringLiteral("Consultando Registro:"))) {
            return;
        }
        send(true);
    } catch (const std::exception& e) {
        m_view.showMessage(errorText(e));
    }
}

void MovementWorkflow::consult()
{
    table::Table& t = m_tables.tefmov;
    m_view.beginWait();
    const auto endWait = qScopeGuard([this] { m_view.endWait(); });
    if (!ensureOpen()) {
        return;
    }
    if (movementUnsent()) {
        m_view.showMessage(QStringLiteral("Registro não enviado"));
        return;
    }
    // A movement whose provider cannot be resolved is not consulted.
    if (!loadProvider(t.fieldByName(tefmov::COD_PSP).asInteger())) {
        return;
    }
    m_view.showWaitText(QStringLiteral("Buscando Registro:") + t.fieldByName(tefmov::CODIGO_LAN).asText());
    try {
        t.edit();
        consultCurrentRow();
        t.post();
    } catch (const std::exception& e) {
        // The row's lock goes before the box waits for the operator: the ERP may need the row.
        cancelEdit();
        m_journal.error(codeForJournal(), QStringLiteral("consult"), e);
        m_view.showMessage(errorText(e));
    }
    m_view.pause(kPauseAfterConsultMs);
}

void MovementWorkflow::consultCurrentRow()
{
    table::Table& t = m_tables.tefmov;
    m_view.clearLog();
    m_view.showWaitText(QStringLiteral("Consultando Pgto Lan :") + t.fieldByName(tefmov::CODIGO_LAN).asText());
    const std::int32_t uniqueId = uniqueIdOf(t.fieldByName(tefmov::UNIQUEID).asText());
    std::unique_ptr<api::TPagamento> payment;
    m_view.awaitPlatform([&] { payment = m_api.DetalharPagamento(uniqueId); });
    try {
        const ConsultOutcome outcome = consultOutcome(payment->PaymentStatus);
        const QString before = t.fieldByName(tefmov::STATUS).asText();
        writeConsultStatus(t, payment->PaymentStatus, payment->PaymentData().NSU);
        if (const QString after = t.fieldByName(tefmov::STATUS).asText(); after != before) {
            m_journal.statusChanged(t.fieldByName(tefmov::CODIGO_LAN).asInteger(), payment->PaymentUniqueid, before,
                                    after, payment->PaymentStatus);
        }
        m_view.showWaitText(outcome.waitText);
        if (outcome.authorized) {
            writeAuthorization(t, payment->PaymentData());
        }
        if (!outcome.known) {
            m_view.showMessage(unknownStatusText(*payment));
        }
        report(m_view, paymentReport(*payment, QStringLiteral("DETALHES DO PAGAMENTO")));
        m_view.addLog(consultClosingLine(outcome));
        m_view.endWait();
    } catch (const std::exception& e) {
        // What was written before the failure is still posted: the row keeps the status.
        m_view.addLog(QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"));
        m_view.addLog(errorText(e));
    }
}

void MovementWorkflow::consultLaunchMovement()
{
    try {
        if (!reachLaunchMovement(QStringLiteral("Consultando Registro:"))) {
            return;
        }
        consult();
    } catch (const std::exception& e) {
        m_view.showMessage(errorText(e));
    }
}

void MovementWorkflow::sendAndConfirm(bool orderAlreadySent)
{
    if (!ensureOpen() || !locateLaunchMovement()) {
        return;
    }
    const QString codigo = QString::number(m_run.iCodigoLan);
    m_view.showWaitText(QStringLiteral("Buscando Registro:") + codigo);
    m_view.showAttempt(QStringLiteral("Pgto: ") + codigo + QStringLiteral(" Aguarde .."));
    // An order that went out and still left the movement unsent is not sent again at once: its
    // payment may live on the platform although the row does not say so (the answer was lost,
    // the detail showed no status, the row could not be written), and a second order would
    // charge the customer twice.
    if (!(orderAlreadySent && movementUnsent())) {
        send(false);
    }
    // A movement still unsent has nothing to consult: every attempt would only repeat this box,
    // each one modal, so the operator could never reach ESC.
    if (movementUnsent()) {
        m_view.showMessage(QStringLiteral("Registro não enviado"));
        return;
    }

    for (int tentativa = 1;; ++tentativa) {
        m_view.showAttempt(QStringLiteral("Pgto: ") + codigo + QStringLiteral(" Aguarde Tentativa ") +
                           QString::number(tentativa));
        m_view.pause(kPauseBeforeConsultMs);
        try {
            consult();
        } catch (const std::exception& e) {
            m_view.showMessage(QStringLiteral("Atenção:") + kCarriageReturn + errorText(e));
        }
        // A payment that settled in this attempt ends the loop as settled, even after an ESC.
        const std::optional<MovementStatus> status = statusOfRow(m_tables.tefmov);
        if (status && isSettled(*status)) {
            return;
        }
        if (m_view.operatorCancelled()) {
            m_view.showMessage(QStringLiteral("Cancelado pelo usuário"));
            return;
        }
    }
}

bool MovementWorkflow::rejectCurrent()
{
    table::Table& t = m_tables.tefmov;
    try {
        const std::int32_t uniqueId = t.fieldByName(tefmov::UNIQUEID).asInteger();
        if (uniqueId <= 0) {
            m_view.showMessage(QStringLiteral("Pagamento sem UNIQUEID"));
            return false;
        }
        const std::optional<MovementStatus> status = statusOfRow(t);
        if (status && isSettled(*status)) {
            m_view.showMessage(QStringLiteral("Somente podem ser rejeitados Pagamento Pendentes"));
            return false;
        }
        {
            // The answer only informs the operator; the consult below decides what the row says.
            std::unique_ptr<api::TRejeitarPagamentoResponse> resposta;
            m_view.awaitPlatform([&] { resposta = m_api.RejeitarPagamento(uniqueId); });
            m_journal.rejection(currentLaunchCode(), uniqueId, resposta->Status, resposta->Message);
            report(m_view, rejectionReport(*resposta));
        }
        consult();
    } catch (const std::exception& e) {
        m_journal.error(codeForJournal(), QStringLiteral("reject"), e);
        m_view.addLog(QStringLiteral("ERRO AO CANCELAR PAGAMENTO:"));
        m_view.addLog(errorText(e));
    }
    return true;
}

bool MovementWorkflow::reachMovementToReject()
{
    return reachLaunchMovement(QStringLiteral("Rejeitando Pagamento:"));
}

bool MovementWorkflow::confirmRejected()
{
    if (statusOfRow(m_tables.tefmov) != MovementStatus::Rejected) {
        return false;
    }
    m_view.showWaitText(QStringLiteral("Pagamento Rejeitado"));
    m_view.pause(kPauseAfterRejectionMs);
    return true;
}

void MovementWorkflow::generateTestMovements()
{
    if (!openTables() || !loadProvider(0)) {
        return;
    }
    for (const std::int32_t tipo : {1, 2, 3}) {
        appendTestMovement(tipo);
    }
}

void MovementWorkflow::appendTestMovement(std::int32_t tipo)
{
    const QString prefix = tipo == 1   ? QStringLiteral("Deb :")
                           : tipo == 2 ? QStringLiteral("Cre :")
                                       : QStringLiteral("Pix :");
    appendMovement(m_tables.tefmov, [&](std::int32_t code) {
        NewMovement m;
        m.codPsp = m_run.iPSPPix;
        m.posId = m_run.sPSPPosId;
        m.amount = kCurrencyUnit + std::int64_t{code} * kCurrencyTenth;
        m.registered = seams::now();
        m.description = QStringLiteral("obs");
        m.docNo = prefix + QString::number(code);
        m.tranTipo = QString::number(tipo);
        m.noParcelas = QStringLiteral("1");
        m.operador = m_run.sUsuario;
        return m;
    });
}

void MovementWorkflow::beginLaunch()
{
    m_paymentOrdered = false;
}

} // namespace kaorvalis::tef
