// Rejecting a pending payment at the platform; the consult that follows writes its new state.
#include "api/Records.h"
#include "api/TDTOrvalis.h"
#include "core/Seams.h"
#include "table/Table.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <exception>
#include <memory>

namespace kaorvalis::ui {

namespace {

constexpr int kPauseAfterRejectionMs = 2000;

} // namespace

void TfrmOrvalis::RejeitarPagamentoAtual()
{
    const OperationScope scope(*this);
    LimparLog();
    bool reported = false;
    {
        const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
        reported = rejectCurrentPayment();
    }
    if (reported) {
        showLogTop();
    }
}

bool TfrmOrvalis::rejectCurrentPayment()
{
    try {
        const std::int32_t uniqueId = adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).asInteger();
        if (uniqueId <= 0) {
            MessageBox::show(QStringLiteral("Pagamento sem UNIQUEID"));
            return false;
        }
        if (tef::isSettledStatus(adtTEFMOV->fieldByName(QStringLiteral("STATUS")).asText())) {
            MessageBox::show(QStringLiteral("Somente podem ser rejeitados Pagamento Pendentes"));
            return false;
        }
        {
            // The answer only informs the operator; the consult below decides what the row says.
            const std::unique_ptr<api::TRejeitarPagamentoResponse> resposta = DTOrvalis1->RejeitarPagamento(uniqueId);
            ExibirRejeicao(*resposta);
        }
        ConsultarRegistro();
    } catch (const std::exception& e) {
        AddLog(QStringLiteral("ERRO AO CANCELAR PAGAMENTO:"));
        AddLog(tef::errorText(e));
    }
    return true;
}

void TfrmOrvalis::RejeitarPorParametro()
{
    const OperationScope scope(*this);
    try {
        TfrmeAguarde::FecharAguardar();
        TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
        showWaitPanel();
        if (!openGuardWithProvider()) {
            return;
        }
        const QString codigo = QString::number(m_run.iCodigoLan);
        MostrarAguarde(QStringLiteral("Buscando Registro:") + codigo);
        QCoreApplication::processEvents();
        if (!locateLaunchCode()) {
            return;
        }
        MostrarAguarde(QStringLiteral("Rejeitando Pagamento:") + codigo);
        RejeitarPagamentoAtual();
        if (adtTEFMOV->fieldByName(QStringLiteral("STATUS")).asText() == u"R") {
            MostrarAguarde(QStringLiteral("Pagamento Rejeitado"));
            seams::sleepMs(kPauseAfterRejectionMs);
            QCoreApplication::processEvents();
        }
    } catch (const std::exception& e) {
        MessageBox::show(tef::errorText(e));
    }
}

void TfrmOrvalis::btnRejeitarClick(QObject* /*Sender*/)
{
    RejeitarPagamentoAtual();
}

} // namespace kaorvalis::ui
