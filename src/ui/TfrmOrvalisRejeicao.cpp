// Rejecting a pending payment: the window's side of it. The workflow asks the platform and
// consults; the window shows the report from its top and closes the wait dialog.
#include "tef/ErrorText.h"
#include "tef/MovementWorkflow.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>

#include <exception>

namespace kaorvalis::ui {

void TfrmOrvalis::RejeitarPagamentoAtual()
{
    const OperationScope scope(*this);
    LimparLog();
    bool reported = false;
    {
        const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
        reported = m_workflow->rejectCurrent();
    }
    if (reported) {
        showLogTop();
    }
}

void TfrmOrvalis::RejeitarPorParametro()
{
    const OperationScope scope(*this);
    try {
        TfrmeAguarde::FecharAguardar();
        TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
        showWaitPanel();
        if (!m_workflow->reachMovementToReject()) {
            return;
        }
        RejeitarPagamentoAtual();
        if (m_workflow->confirmRejected()) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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
