// The launch's action: what the ERP started the program for, done once at the first activation.
#include "core/eFuncoes2019.h"
#include "tef/MovementWorkflow.h"
#include "ui/ErrorReport.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>

namespace kaorvalis::ui {

using tef::LaunchOption;

void TfrmOrvalis::FormActivate(QObject* /*Sender*/)
{
    if (!m_run.bPrimeira) {
        return;
    }
    m_run.bPrimeira = false;
    // One operation from the action's first step to its last: a close meanwhile waits for all.
    const OperationScope scope(*this);
    switch (m_run.iOpcao_atalho) {
    case LaunchOption::ConsultShowingLog: {
        TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
        const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
        ConsultarPorParametro();
        return;
    }
    case LaunchOption::SendAndConfirm:
        m_workflow->beginLaunch();
        EnviarPorParametro();
        EnviarEConsultar(m_workflow->paymentOrdered());
        break;
    case LaunchOption::ConsultOnce:
        ConsultarPorParametro();
        break;
    case LaunchOption::Reject:
        RejeitarPorParametro();
        break;
    case LaunchOption::Interactive:
        m_generateButton->setVisible(true);
        m_grid->setVisible(true);
        m_buttonBar->setVisible(true);
        m_log->setVisible(true);
        return;
    case LaunchOption::None:
        return;
    default:
        MessageBox::show(QStringLiteral("Opção Não disponivel"));
        FinalizarAplicacao(1);
        return;
    }
    // The hard end runs no close event: the tables are closed here, or the ERP would find them
    // still held.
    FecharTabelas();
    FinalizarAplicacao(1);
}

void TfrmOrvalis::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        ErrorReport::guard([this] { FormActivate(this); });
    }
}

} // namespace kaorvalis::ui
