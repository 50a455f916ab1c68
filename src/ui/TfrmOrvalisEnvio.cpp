// Sending a movement: the payment order goes to the platform, its detail confirms it, and the row
// is marked sent so that it is never charged twice.
#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Seams.h"
#include "table/Table.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "tef/Send.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QLineEdit>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace kaorvalis::ui {

namespace {

constexpr int kPauseAfterSendMs = 500;
const QChar kCarriageReturn(u'\r');

QString launchCodeText(table::Table& tefmov)
{
    return tefmov.fieldByName(QStringLiteral("CODIGO_LAN")).asText();
}

} // namespace

void TfrmOrvalis::EnviarRegistro(bool avisar)
{
    const OperationScope scope(*this);
    LimparLog();
    showWaitPanel();
    const auto hidePanel = qScopeGuard([this] { hideWaitPanel(); });
    if (!openGuard()) {
        return;
    }
    if (!CarregarPSP(adtTEFMOV->fieldByName(QStringLiteral("COD_PSP")).asInteger())) {
        return;
    }
    MostrarAguarde(QStringLiteral("Consultando Registro:") + launchCodeText(*adtTEFMOV));
    m_createdPaymentId.clear();
    try {
        if (adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).asInteger() == 0) {
            adtTEFMOV->edit();
            TEFEnviar();
            adtTEFMOV->fieldByName(QStringLiteral("USUARIO")).setText(m_run.sUsuario);
            adtTEFMOV->post();
        } else if (avisar) {
            MessageBox::show(QStringLiteral("Registro   já Enviado"));
        }
    } catch (const std::exception& e) {
        // The row's lock goes before the box waits for the operator: the ERP may need the row.
        cancelMovementEdit();
        QString text = tef::errorText(e);
        // The payment lives on the platform although the row does not say so: its id must not
        // be lost, or the next send charges the customer again.
        if (!m_createdPaymentId.isEmpty()) {
            text += kCarriageReturn + QStringLiteral("Enviado Id: ") + m_createdPaymentId;
        }
        MessageBox::show(text);
    }
    m_createdPaymentId.clear();
    seams::sleepMs(kPauseAfterSendMs);
}

void TfrmOrvalis::TEFEnviar()
{
    LimparLog();
    const QString codigo = launchCodeText(*adtTEFMOV);
    MostrarAguarde(QStringLiteral("Enviando Registro:") + codigo);
    const tef::PaymentRequest request =
        tef::paymentRequestOf(*adtTEFMOV, m_run.iPSPClient, m_run.iPSPPosId, edtPayParceladoTipo->text());

    m_paymentOrdered = true;
    const tef::SendAttempt sent = tef::sendPayment(*DTOrvalis1, request);
    m_createdPaymentId = sent.paymentId();
    const QString id = sent.created ? QString::number(sent.created->PaymentUniqueid) : QString();
    QString closingLine;
    std::exception_ptr writeError;
    if (sent.confirmed()) {
        MostrarAguarde(QStringLiteral("Enviado Registro:") + codigo);
        try {
            adtTEFMOV->fieldByName(QStringLiteral("STATUS")).setText(u"E");
            adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).setText(id);
            closingLine = QStringLiteral("Enviado Id: ") + id;
        } catch (const std::exception&) {
            writeError = std::current_exception();
        }
    }

    if (const api::TPagamento* last = sent.lastReceived()) {
        ExibirPagamento(*last, QStringLiteral("PAGAMENTO CRIADO"));
    }
    AddLog(closingLine);
    if (sent.creationError) {
        AddLog(QStringLiteral("ERRO AO CRIAR PAGAMENTO:"));
        AddLog(*sent.creationError);
    }
    if (sent.detailError) {
        AddLog(QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"));
        AddLog(*sent.detailError);
    }
    // A half-marked row (STATUS without its UNIQUEID) must not be posted: the send's handler
    // cancels the edit and shows the payment's id.
    if (writeError) {
        std::rethrow_exception(writeError);
    }
}

void TfrmOrvalis::EnviarPorParametro()
{
    const OperationScope scope(*this);
    showWaitPanel();
    try {
        if (!reachLaunchMovement()) {
            return;
        }
        EnviarRegistro(true);
    } catch (const std::exception& e) {
        MessageBox::show(tef::errorText(e));
    }
}

void TfrmOrvalis::Button4Click(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
    EnviarRegistro(true);
}

void TfrmOrvalis::btnEnviaParametroClick(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    EnviarPorParametro();
}

} // namespace kaorvalis::ui
