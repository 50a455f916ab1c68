// Sending a movement: the window's side of it. The workflow sends; the window keeps the button
// bar still and shows the wait dialog of the buttons.
#include "tef/MovementWorkflow.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QScopeGuard>

namespace kaorvalis::ui {

void TfrmOrvalis::EnviarRegistro(bool avisar)
{
    const OperationScope scope(*this);
    m_workflow->send(avisar);
}

void TfrmOrvalis::EnviarPorParametro()
{
    const OperationScope scope(*this);
    showWaitPanel();
    m_workflow->sendLaunchMovement();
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
