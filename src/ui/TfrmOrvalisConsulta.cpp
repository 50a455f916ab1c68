// Consulting a movement: the window's side of it. The workflow consults and writes the row; the
// window keeps the button bar still and shows the wait panel or dialog.
#include "tef/MovementWorkflow.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QScopeGuard>

namespace kaorvalis::ui {

void TfrmOrvalis::ConsultarRegistro()
{
    const OperationScope scope(*this);
    m_workflow->consult();
}

void TfrmOrvalis::ConsultarPorParametro()
{
    const OperationScope scope(*this);
    // The log-only launch shows the wait dialog instead of the panel.
    if (m_run.iOpcao_atalho != tef::LaunchOption::ConsultShowingLog) {
        showWaitPanel();
    }
    m_workflow->consultLaunchMovement();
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
