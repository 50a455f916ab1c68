// The send-and-confirm loop: the window's side of it. The workflow sends and consults; the
// window gives it a fresh cancellable wait dialog and lets ESC reach it.
#include "tef/ErrorText.h"
#include "tef/MovementWorkflow.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScopeGuard>

#include <exception>

namespace kaorvalis::ui {

namespace {

const QChar kCarriageReturn(u'\r');

} // namespace

void TfrmOrvalis::EnviarEConsultar()
{
    EnviarEConsultar(false);
}

void TfrmOrvalis::EnviarEConsultar(bool ordemEnviada)
{
    const OperationScope scope(*this);
    const auto closeDialog = qScopeGuard([] { TfrmeAguarde::FecharAguardar(); });
    // A fresh dialog: no earlier permission or ESC carries over into this loop. Keys pressed
    // before it go to the dialog of that time, which counts no ESC.
    QCoreApplication::processEvents();
    TfrmeAguarde::FecharAguardar();
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    TfrmeAguarde::instance()->SetPermiteCancelar(true);
    m_workflow->sendAndConfirm(ordemEnviada);
}

void TfrmOrvalis::Button6Click(QObject* /*Sender*/)
{
    m_run.iCodigoLan = m_workflow->currentLaunchCode();
    try {
        EnviarEConsultar();
    } catch (const std::exception& e) {
        MessageBox::show(QStringLiteral("Antenção:") + kCarriageReturn + tef::errorText(e));
    }
}

void TfrmOrvalis::keyPressEvent(QKeyEvent* event)
{
    // A desktop that keeps new windows from taking the focus may leave the operator in the main
    // window rather than the wait dialog: ESC there is meant for the dialog all the same.
    if (event->key() == Qt::Key_Escape) {
        if (TfrmeAguarde* dialog = TfrmeAguarde::instance()) {
            int key = event->key();
            dialog->FormKeyDown(this, key, event->modifiers());
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace kaorvalis::ui
