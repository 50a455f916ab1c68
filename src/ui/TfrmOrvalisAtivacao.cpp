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

namespace {

enum Option : int {
    kConsultShowingLog = 3,
    kSendAndConfirm = 5,
    kConsultOnce = 8,
    kReject = 9,
    kInteractive = 11,
    kNone = 99,
};

} // namespace

void TfrmOrvalis::FormActivate(QObject* /*Sender*/)
{
    if (!m_run.bPrimeira) {
        return;
    }
    m_run.bPrimeira = false;
    switch (m_run.iOpcao_atalho) {
    case kConsultShowingLog: {
        TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
        const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
        ConsultarPorParametro();
        return;
    }
    case kSendAndConfirm:
        m_workflow->beginLaunch();
        EnviarPorParametro();
        EnviarEConsultar(m_workflow->paymentOrdered());
        break;
    case kConsultOnce:
        ConsultarPorParametro();
        break;
    case kReject:
        RejeitarPorParametro();
        break;
    case kInteractive:
        btnGera->setVisible(true);
        DBGrid1->setVisible(true);
        Panel1->setVisible(true);
        MemoLog->setVisible(true);
        return;
    case kNone:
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
