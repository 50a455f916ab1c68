// Consulting a movement: the platform's payment status becomes the row's STATUS letter and, once
// authorised, the authorization columns the ERP reads.
#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Seams.h"
#include "table/Table.h"
#include "tef/Consult.h"
#include "tef/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QScopeGuard>

namespace kaorvalis::ui {

namespace {

constexpr int kPauseAfterConsultMs = 500;
constexpr int kOptionLogOnly = 3;

} // namespace

void TfrmOrvalis::ConsultarRegistro()
{
    const OperationScope scope(*this);
    showWaitPanel();
    const auto hidePanel = qScopeGuard([this] { hideWaitPanel(); });
    if (!openGuard()) {
        return;
    }
    if (adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).asInteger() == 0) {
        MessageBox::show(QStringLiteral("Registro não enviado"));
        return;
    }
    // A movement whose provider cannot be resolved is not consulted.
    if (!CarregarPSP(adtTEFMOV->fieldByName(QStringLiteral("COD_PSP")).asInteger())) {
        return;
    }
    MostrarAguarde(QStringLiteral("Buscando Registro:") +
                   adtTEFMOV->fieldByName(QStringLiteral("CODIGO_LAN")).asText());
    try {
        adtTEFMOV->edit();
        TEFConsulta();
        adtTEFMOV->post();
    } catch (const std::exception& e) {
        // The row's lock goes before the box waits for the operator: the ERP may need the row.
        cancelMovementEdit();
        MessageBox::show(tef::errorText(e));
    }
    seams::sleepMs(kPauseAfterConsultMs);
}

void TfrmOrvalis::TEFConsulta()
{
    LimparLog();
    MostrarAguarde(QStringLiteral("Consultando Pgto Lan :") +
                   adtTEFMOV->fieldByName(QStringLiteral("CODIGO_LAN")).asText());
    const std::unique_ptr<api::TPagamento> payment =
        DTOrvalis1->DetalharPagamento(tef::uniqueIdOf(adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).asText()));
    try {
        const tef::ConsultOutcome outcome = tef::consultOutcome(payment->PaymentStatus);
        tef::writeConsultStatus(*adtTEFMOV, payment->PaymentStatus, payment->PaymentData().NSU);
        MostrarAguarde(outcome.waitText);
        if (outcome.authorized) {
            tef::writeAuthorization(*adtTEFMOV, payment->PaymentData());
        }
        if (!outcome.known) {
            MessageBox::show(tef::unknownStatusText(*payment));
        }
        ExibirPagamento(*payment, QStringLiteral("DETALHES DO PAGAMENTO"));
        AddLog(tef::consultClosingLine(outcome));
        hideWaitPanel();
    } catch (const std::exception& e) {
        // What was written before the failure is still posted: the row keeps the status.
        AddLog(QStringLiteral("ERRO AO DETALHAR PAGAMENTO:"));
        AddLog(tef::errorText(e));
    }
}

void TfrmOrvalis::ConsultarPorParametro()
{
    const OperationScope scope(*this);
    // The log-only launch shows the wait dialog instead of the panel.
    if (m_run.iOpcao_atalho != kOptionLogOnly) {
        showWaitPanel();
    }
    try {
        if (!reachLaunchMovement()) {
            return;
        }
        ConsultarRegistro();
    } catch (const std::exception& e) {
        MessageBox::show(tef::errorText(e));
    }
}

void TfrmOrvalis::Button5Click(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
    ConsultarRegistro();
}

void TfrmOrvalis::btnConsultaparametroClick(QObject* /*Sender*/)
{
    const OperationScope scope(*this);
    ConsultarPorParametro();
}

} // namespace kaorvalis::ui
