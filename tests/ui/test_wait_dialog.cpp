/*
 * Tests TfrmeAguarde, the wait dialog held as a single static instance. ShowAguardar creates it or
 * reuses it with a new text, FecharAguardar clears it, and GetUsuarioCancelou reads the cancel
 * flag that ESC sets. ESC counts only after SetPermiteCancelar(true), and each call to
 * SetPermiteCancelar clears the flag. The fixture closes the dialog after every test so that
 * neither the instance nor the flag carries into the next. The last test checks that
 * TfrmOrvalis::MostrarAguarde writes its text to both the pAguarde label and the dialog.
 */
#include "UiTestSupport.h"

#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

using namespace kaorvalis::ui;

namespace {

// Sends ESC to the current instance; each caller shows a dialog first.
void pressEscape()
{
    QTest::keyClick(TfrmeAguarde::instance(), Qt::Key_Escape);
}

class WaitDialog : public ::testing::Test
{
protected:
    // Closing here keeps the static instance and its flag from leaking into the next test.
    ~WaitDialog() override { TfrmeAguarde::FecharAguardar(); }
};

} // namespace

TEST_F(WaitDialog, ShowTwiceKeepsOneDialogWithTheSecondText)
{
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    TfrmeAguarde* first = TfrmeAguarde::instance();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Aguarde"));
    // The second call reuses the first dialog and only changes lblMensagem.
    TfrmeAguarde::ShowAguardar(QStringLiteral("Buscando Registro:321"));
    EXPECT_EQ(TfrmeAguarde::instance(), first);
    EXPECT_EQ(first->lblMensagem->text(), QStringLiteral("Buscando Registro:321"));
    EXPECT_EQ(first->lblCancelar->text(), QStringLiteral("Pressione ESC para cancelar   "));
    EXPECT_EQ(first->size(), QSize(698, 81));
}

TEST_F(WaitDialog, EscapeCountsOnlyWhereCancellingIsAllowed)
{
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    TfrmeAguarde* d = TfrmeAguarde::instance();
    EXPECT_TRUE(d->lblCancelar->isHidden());
    pressEscape();
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
    EXPECT_TRUE(d->isVisible()); // ESC never closes it

    d->SetPermiteCancelar(true);
    EXPECT_FALSE(d->lblCancelar->isHidden());
    pressEscape();
    EXPECT_TRUE(TfrmeAguarde::GetUsuarioCancelou());
    EXPECT_TRUE(TfrmeAguarde::GetUsuarioCancelou()); // reading does not clear it
    pressEscape();
    EXPECT_TRUE(TfrmeAguarde::GetUsuarioCancelou());
    TfrmeAguarde::ShowAguardar(QStringLiteral("Pgto: 321 Tentativa: 2"));
    EXPECT_TRUE(TfrmeAguarde::GetUsuarioCancelou()); // a new text keeps the state

    d->SetPermiteCancelar(true);
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
    pressEscape();
    d->SetPermiteCancelar(false);
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
    EXPECT_TRUE(d->lblCancelar->isHidden());
}

TEST_F(WaitDialog, OtherKeysPassThrough)
{
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    int key = Qt::Key_A;
    // FormKeyDown takes the key by reference and sets it to 0 only for ESC, leaving other keys as
    // they were.
    TfrmeAguarde::instance()->FormKeyDown(nullptr, key, Qt::NoModifier);
    EXPECT_EQ(key, int(Qt::Key_A));
    key = Qt::Key_Escape;
    TfrmeAguarde::instance()->FormKeyDown(nullptr, key, Qt::NoModifier);
    EXPECT_EQ(key, 0);
}

TEST_F(WaitDialog, CloseRequestsAreRefused)
{
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    TfrmeAguarde* d = TfrmeAguarde::instance();
    // The dialog refuses to close, stays shown after Alt+F4 and has no close button hint.
    EXPECT_FALSE(d->close()); // what Alt+F4 or the window manager's close ask for
    QTest::keyClick(d, Qt::Key_F4, Qt::AltModifier);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(TfrmeAguarde::instance(), d);
    EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(WaitDialog, FecharWithoutDialogDoesNothing)
{
    // FecharAguardar with no dialog does nothing, however often it is called, and leaves no flag
    // set.
    TfrmeAguarde::FecharAguardar();
    TfrmeAguarde::FecharAguardar();
    EXPECT_EQ(TfrmeAguarde::instance(), nullptr);
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
}

TEST_F(WaitDialog, AClosedDialogForgetsPermissionAndFlag)
{
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    TfrmeAguarde::instance()->SetPermiteCancelar(true);
    pressEscape();
    TfrmeAguarde::FecharAguardar();
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
    // A dialog shown after FecharAguardar starts without cancel permission, so ESC no longer sets
    // the flag.
    TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
    pressEscape();
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
}

TEST_F(WaitDialog, OperacaoNaoPermitidaInAnyCaseAllowsCancelling)
{
    for (const QString& text : {QStringLiteral("OPERACAO NAO PERMITIDA"), QStringLiteral("operacao nao permitida"),
                                QStringLiteral("Operacao Nao Permitida")}) {
        TfrmeAguarde::ShowAguardar(QStringLiteral("Aguarde"));
        TfrmeAguarde* d = TfrmeAguarde::instance();
        d->SetPermiteCancelar(true);
        pressEscape();
        ASSERT_TRUE(TfrmeAguarde::GetUsuarioCancelou());
        // SetMensagem with this text, in any letter case, clears the flag and shows lblCancelar,
        // so ESC sets the flag again.
        d->SetMensagem(text);
        EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou()) << qPrintable(text);
        EXPECT_FALSE(d->lblCancelar->isHidden());
        pressEscape();
        EXPECT_TRUE(TfrmeAguarde::GetUsuarioCancelou());
        TfrmeAguarde::FecharAguardar();
    }
    // Given to ShowAguardar on a fresh dialog, with a trailing space, this text does not allow
    // cancelling.
    TfrmeAguarde::ShowAguardar(QStringLiteral("OPERACAO NAO PERMITIDA "));
    pressEscape();
    EXPECT_FALSE(TfrmeAguarde::GetUsuarioCancelou());
}

TEST_F(WaitDialog, MostrarAguardeWritesBothThePanelAndTheDialog)
{
    kaorvalis::ui::uitest::Seams seams;
    kaorvalis::ui::uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"),
                                       QStringLiteral("SA-123"), QStringLiteral("OPERADOR1"), QStringLiteral("321"),
                                       QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    // pAguarde is hidden first to show that MostrarAguarde changes only its text.
    uitest::child<QLabel>(w, "pAguarde")->setVisible(false);
    w.MostrarAguarde(QStringLiteral("Enviando"));
    EXPECT_EQ(uitest::child<QLabel>(w, "pAguarde")->text(), QStringLiteral("Enviando"));
    EXPECT_TRUE(uitest::child<QLabel>(w, "pAguarde")->isHidden()); // visibility belongs to the operation
    ASSERT_NE(TfrmeAguarde::instance(), nullptr);
    EXPECT_EQ(TfrmeAguarde::instance()->lblMensagem->text(), QStringLiteral("Enviando"));
}
