/*
 * Keeps at most one wait dialog alive through a function-local guarded pointer, which the static
 * operations create, update and destroy. ShowAguardar reuses the existing dialog or builds,
 * centres and shows a new one, and FecharAguardar clears the pointer before deleting it. Every
 * key, whether it reaches the dialog or one of its labels, goes through FormKeyDown, which
 * swallows ESC and records a cancel request only while cancelling is allowed. Close requests and
 * reject are refused, so only FecharAguardar removes the dialog. Pending events other than user
 * input are served after each visible change, so new text shows while the caller keeps working.
 */
#include "ui/TfrmeAguarde.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace kaorvalis::ui {

namespace {

constexpr int kClientWidth = 698;
constexpr int kClientHeight = 81;
constexpr int kCancelHintHeight = 22;
constexpr int kEscapeKey = Qt::Key_Escape;

QPointer<TfrmeAguarde>& single()
{
    // QPointer becomes null when the dialog is deleted by any path, including the aboutToQuit
    // handler, so the static operations never reach a destroyed dialog.
    static QPointer<TfrmeAguarde> instance;
    return instance;
}

/// What is pending for the windows is served; the operator's input stays queued for the step
/// that looks for ESC.
void processPendingMessages()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

QFont pixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

} // namespace

TfrmeAguarde::TfrmeAguarde()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint)
{
    setObjectName(QStringLiteral("frmeAguarde"));
    setWindowTitle(QStringLiteral("Aguarde"));
    setFont(pixelFont(QStringLiteral("Tahoma"), 11));
    // The size is fixed. The layout splits it between the message, which takes the stretch, and
    // the hint's fixed 22 pixels inside 3-pixel margins.
    setFixedSize(kClientWidth, kClientHeight);

    lblMensagem = new QLabel(QStringLiteral("Aguarde.."), this);
    lblMensagem->setObjectName(QStringLiteral("lblMensagem"));
    lblMensagem->setAlignment(Qt::AlignCenter);
    lblMensagem->setFont(pixelFont(QStringLiteral("Tahoma"), 32));
    lblMensagem->setLayoutDirection(Qt::LeftToRight);

    lblCancelar = new QLabel(QStringLiteral("Pressione ESC para cancelar   "), this);
    lblCancelar->setObjectName(QStringLiteral("lblCancelar"));
    lblCancelar->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblCancelar->setFont(pixelFont(QStringLiteral("Arial"), 13, true));
    lblCancelar->setFixedHeight(kCancelHintHeight);
    lblCancelar->setAutoFillBackground(true);
    QPalette hint = lblCancelar->palette();
    hint.setColor(QPalette::Window, QColor(128, 128, 128));
    hint.setColor(QPalette::WindowText, Qt::white);
    lblCancelar->setPalette(hint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    layout->addWidget(lblMensagem, 1);
    layout->addWidget(lblCancelar);

    // Key preview: the form sees every key before its controls do.
    lblMensagem->installEventFilter(this);
    lblCancelar->installEventFilter(this);

    // Owned by the application: an instance still open at the orderly end goes with it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { delete this; });
}

TfrmeAguarde* TfrmeAguarde::instance()
{
    return single().data();
}

void TfrmeAguarde::ShowAguardar(const QString& AMensagem)
{
    if (auto* dialog = single().data()) {
        dialog->SetMensagem(AMensagem);
        dialog->raise();
    } else {
        dialog = new TfrmeAguarde();
        single() = dialog;
        // A new dialog starts with ESC disabled and the hint hidden. A caller must allow
        // cancelling afterwards.
        dialog->SetPermiteCancelar(false);
        dialog->SetMensagem(AMensagem);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            dialog->move(screen->availableGeometry().center() - dialog->rect().center());
        }
        dialog->show();
        dialog->activateWindow();
    }
    if (auto* dialog = single().data()) {
        dialog->raise();
    }
    processPendingMessages();
}

void TfrmeAguarde::FecharAguardar()
{
    processPendingMessages();
    if (TfrmeAguarde* dialog = single().data()) {
        // The pointer is cleared first, so instance() already answers nullptr while the dialog is
        // being destroyed.
        single() = nullptr;
        delete dialog;
    }
}

bool TfrmeAguarde::GetUsuarioCancelou()
{
    const TfrmeAguarde* dialog = single().data();
    // With no dialog open, no cancel is reported.
    return dialog && dialog->FUsuarioCancelou;
}

void TfrmeAguarde::SetMensagem(const QString& AMensagem)
{
    lblMensagem->setText(AMensagem);
    processPendingMessages();
    // The comparison goes through the locale's upper case, so this text in any letter case turns
    // cancelling on.
    if (QLocale().toUpper(AMensagem) == QStringLiteral("OPERACAO NAO PERMITIDA")) {
        SetPermiteCancelar(true);
    }
}

void TfrmeAguarde::SetPermiteCancelar(bool APermiteCancelar)
{
    // Each call forgets an ESC that was already recorded, so calling it again with true during a
    // loop drops a pending cancel.
    FUsuarioCancelou = false;
    FPermiteCancelar = APermiteCancelar;
    lblCancelar->setVisible(APermiteCancelar);
    processPendingMessages();
}

void TfrmeAguarde::FormKeyDown(QObject* /*Sender*/, int& Key, Qt::KeyboardModifiers /*Shift*/)
{
    if (Key == kEscapeKey) {
        // Setting the key to zero marks it handled. keyPressEvent and eventFilter then keep it
        // from QDialog, whose ESC handling would call reject. ESC is swallowed even while
        // cancelling is off.
        Key = 0;
        if (FPermiteCancelar) {
            FUsuarioCancelou = true;
        }
    }
}

void TfrmeAguarde::FormCloseQuery(QObject* /*Sender*/, bool& CanClose)
{
    // Every close request is refused, including the window manager's.
    CanClose = false;
}

void TfrmeAguarde::keyPressEvent(QKeyEvent* event)
{
    int key = event->key();
    FormKeyDown(this, key, event->modifiers());
    if (key == 0) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmeAguarde::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        int key = keyEvent->key();
        FormKeyDown(this, key, keyEvent->modifiers());
        if (key == 0) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmeAguarde::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmeAguarde::reject()
{
    // QDialog would close itself here (ESC, the window manager's close); this dialog never does.
}

} // namespace kaorvalis::ui
