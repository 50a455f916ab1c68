#include "ui/WindowView.h"

#include "core/Seams.h"
#include "ui/KeepAlive.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

namespace kaorvalis::ui {

void WindowView::beginWait()
{
    m_window.showWaitPanel();
}

void WindowView::endWait()
{
    m_window.hideWaitPanel();
}

void WindowView::showWaitText(const QString& text)
{
    m_window.MostrarAguarde(text);
}

void WindowView::showAttempt(const QString& text)
{
    // Only the dialog the operation opened: one the operator closed is not brought back.
    if (TfrmeAguarde::instance()) {
        TfrmeAguarde::ShowAguardar(text);
    }
}

void WindowView::clearLog()
{
    m_window.LimparLog();
}

void WindowView::addLog(const QString& line)
{
    m_window.AddLog(line);
}

void WindowView::showMessage(const QString& text)
{
    MessageBox::show(text);
}

bool WindowView::askYesNo(const QString& text)
{
    return MessageBox::ask(text);
}

bool WindowView::operatorCancelled()
{
    // The ESC the operator pressed during the step is still in the queue: this is the one place
    // inside an operation where the operator's input is delivered (to disabled controls, but for
    // the ESC the wait dialog counts).
    QCoreApplication::processEvents();
    return TfrmeAguarde::GetUsuarioCancelou();
}

void WindowView::allowCancel()
{
    TfrmeAguarde* dialog = TfrmeAguarde::instance();
    if (!dialog) {
        TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
        dialog = TfrmeAguarde::instance();
    }
    // Setting it again would forget an ESC the operator has already pressed.
    if (!dialog->GetPermiteCancelar()) {
        dialog->SetPermiteCancelar(true);
    }
}

void WindowView::pause(int milliseconds)
{
    seams::sleepMs(milliseconds);
}

void WindowView::awaitPlatform(const std::function<void()>& call)
{
    QPointer<TfrmeAguarde> dialog;
    QString before;
    keepAliveWhile(call, [&](bool slow) {
        // Only the dialog's own line changes, and it changes back: the texts the steps show stay
        // as they are.
        if (slow) {
            dialog = TfrmeAguarde::instance();
            if (dialog) {
                before = dialog->lblMensagem->text();
                dialog->lblMensagem->setText(QStringLiteral("Aguardando resposta da plataforma..."));
            }
        } else if (dialog) {
            dialog->lblMensagem->setText(before);
        }
    });
}

QString WindowView::installmentType()
{
    // The developer page's box: "1" unless a developer changed it.
    return m_window.parceladoTipo();
}

} // namespace kaorvalis::ui
