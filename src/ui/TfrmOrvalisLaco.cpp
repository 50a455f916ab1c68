// The send-and-confirm loop: the movement is sent once, then consulted every few seconds until
// its payment settles or the operator gives up with ESC.
#include "core/Seams.h"
#include "table/Table.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "ui/MessageBox.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScopeGuard>

#include <exception>

namespace kaorvalis::ui {

namespace {

constexpr int kPauseBeforeConsultMs = 4000;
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
    // A fresh dialog: no earlier permission or ESC carries over into this loop.
    TfrmeAguarde::FecharAguardar();
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    TfrmeAguarde::instance()->SetPermiteCancelar(true);

    if (!openGuard() || !locateLaunchCode()) {
        return;
    }
    const QString codigo = QString::number(m_run.iCodigoLan);
    MostrarAguarde(QStringLiteral("Buscando Registro:") + codigo);
    TfrmeAguarde::ShowAguardar(QStringLiteral("Pgto: ") + codigo + QStringLiteral(" Aguarde .."));
    // An order that went out and still left the movement unsent is not sent again at once: its
    // payment may live on the platform although the row does not say so (the answer was lost,
    // the detail showed no status, the row could not be written), and a second order would
    // charge the customer twice.
    const bool orderedButUnsent = ordemEnviada && adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).asInteger() == 0;
    if (!orderedButUnsent) {
        EnviarRegistro(false);
    }
    // A movement still unsent has nothing to consult: every attempt would only repeat this box,
    // each one modal, so the operator could never reach ESC.
    if (adtTEFMOV->fieldByName(QStringLiteral("UNIQUEID")).asInteger() == 0) {
        MessageBox::show(QStringLiteral("Registro não enviado"));
        return;
    }

    for (int tentativa = 1;; ++tentativa) {
        if (TfrmeAguarde::instance()) {
            TfrmeAguarde::ShowAguardar(QStringLiteral("Pgto: ") + codigo + QStringLiteral(" Aguarde Tentativa ") +
                                       QString::number(tentativa));
        }
        seams::sleepMs(kPauseBeforeConsultMs);
        try {
            ConsultarRegistro();
        } catch (const std::exception& e) {
            MessageBox::show(QStringLiteral("Atenção:") + kCarriageReturn + tef::errorText(e));
        }
        QCoreApplication::processEvents();
        // A payment that settled in this attempt ends the loop as settled, even after an ESC.
        if (tef::isSettledStatus(adtTEFMOV->fieldByName(QStringLiteral("STATUS")).asText())) {
            return;
        }
        if (TfrmeAguarde::GetUsuarioCancelou()) {
            MessageBox::show(QStringLiteral("Cancelado pelo usuário"));
            return;
        }
    }
}

void TfrmOrvalis::Button6Click(QObject* /*Sender*/)
{
    m_run.iCodigoLan = adtTEFMOV->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger();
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
