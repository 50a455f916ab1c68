// The real program started the way the ERP starts it, against the stand-alone platform simulator
// over HTTPS and a company folder made by the engine: the row it leaves, its exit code and the
// requests that reached the platform.
#include "SandboxTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

using kaorvalis::ui::uitest::Movement;
using kaorvalis::ui::uitest::PrivateDisplay;
using kaorvalis::ui::uitest::SandboxLaunch;

TEST_F(SandboxLaunch, SendAndConfirmLeavesTheAuthorisedRow)
{
    add({});
    EXPECT_EQ(launch(QStringLiteral("5"), 1), 0);
    expectRow(1,
              {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")}});
    expectFilled(1, authorisationColumns() << QStringLiteral("UNIQUEID"));
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(SandboxLaunch, SendAndConfirmOfAPaymentCancelledAtTheTerminal)
{
    add({.amount = 105400}); // .54: the platform cancels it without an NSU
    EXPECT_EQ(launch(QStringLiteral("5"), 1), 0);
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("R")}, {QStringLiteral("P_NSU"), QString()}});
    expectFilled(1, {QStringLiteral("UNIQUEID")});
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(SandboxLaunch, ConsultOnceWritesTheAuthorisation)
{
    const int id = platform->createPayment();
    add({.status = QStringLiteral("E"), .uniqueId = id});
    EXPECT_EQ(launch(QStringLiteral("8"), 1), 0);
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("UNIQUEID"), QString::number(id)}});
    expectFilled(1, authorisationColumns());
}

TEST_F(SandboxLaunch, RejectLeavesTheCancelledRow)
{
    const int id = platform->createPayment();
    add({.status = QStringLiteral("E"), .uniqueId = id});
    platform->clearLog();
    EXPECT_EQ(launch(QStringLiteral("9"), 1), 0);
    const QString first = platform->requests().value(0);
    EXPECT_TRUE(first.startsWith(QStringLiteral("PUT ")) &&
                first.endsWith(QStringLiteral("pagamentos/cancelar/%1").arg(id)))
        << first.toStdString();
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("R")}, {QStringLiteral("UNIQUEID"), QString::number(id)}});
}

// The send step warns in a box that the movement was sent already; it is answered on a bare X
// server as the operator would.
TEST_F(SandboxLaunch, SendAndConfirmOfASentMovementSendsNoSecondPayment)
{
    const int id = platform->createPayment();
    add({.status = QStringLiteral("E"), .uniqueId = id});
    platform->clearLog();
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 1);
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Registro   já Enviado")});

    EXPECT_EQ(finish(program), 0);

    const QStringList requests = platform->requests();
    EXPECT_FALSE(requests.isEmpty());
    for (const QString& r : requests) {
        EXPECT_FALSE(r.startsWith(QStringLiteral("POST"))) << r.toStdString();
    }
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("UNIQUEID"), QString::number(id)}});
}

// ESC on the wait dialog, pressed on a bare X server as the operator would, ends the loop of a
// payment the terminal never settles: the loop says so in a box, the movement stays sent and
// pending, and the program ends by itself once the box is answered. ESC is pressed again until the
// box shows, as a person would, so that a press landing while the dialog is being redrawn is not lost.
TEST_F(SandboxLaunch, EscapeEndsTheLoopOfAPaymentThatStaysPending)
{
    add({.amount = 105200}); // .52: stays pending until cancelled
    platform->clearLog();
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 1);
    EXPECT_FALSE(display.waitForWindow(QStringLiteral("Aguarde")).isEmpty()) << "no wait dialog";
    QString box;
    for (int press = 0; press < 20 && box.isEmpty() && program.state() != QProcess::NotRunning; ++press) {
        const QString dialog = display.findWindows(QStringLiteral("Aguarde")).split(QLatin1Char('\n')).first();
        if (!dialog.isEmpty()) {
            display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
            display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        }
        program.waitForFinished(1000);
        box = display.findWindows(QStringLiteral("KaOrvalis")).split(QLatin1Char('\n')).first();
    }
    ASSERT_FALSE(box.isEmpty()) << "ESC showed no box";
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Cancelado pelo usuário")});

    EXPECT_EQ(finish(program), 0);

    const QStringList requests = platform->requests();
    EXPECT_EQ(requests.filter(QRegularExpression(QStringLiteral("^POST "))).size(), 1)
        << requests.join(u'\n').toStdString();
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("E")}});
    expectFilled(1, {QStringLiteral("UNIQUEID")});
    EXPECT_TRUE(rowLockIsFree(1));
}
