// The real program as a subprocess, the way the ERP starts it. Where the behaviour shows only on a
// screen, a private X server (Xvfb) stands in for the shop's display and xdotool for the operator.
#include "PrivateDisplay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

using kaorvalis::ui::uitest::kWaitMs;
using kaorvalis::ui::uitest::PrivateDisplay;

namespace {

// Builds the six run parameters in the order the ERP passes them: the folder and the option first,
// then four fixed values.
QStringList sixParameters(const QString& folder, const QString& option)
{
    return {folder,
            option,
            QStringLiteral("SA-123"),
            QStringLiteral("OPERADOR1"),
            QStringLiteral("321"),
            QStringLiteral("1")};
}

} // namespace

// HARDEND_PROBE is a separate probe program. The offscreen platform lets it run without any
// display, and the test expects a normal exit with code 0.
TEST(Program, HardEndEndsWithZeroWhileAModalBoxIsOpen)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(HARDEND_PROBE), {});
    ASSERT_TRUE(p.waitForFinished(kWaitMs));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(Program, FiveParametersShowNaoDisponivelAndEndWithZeroAfterOk)
{
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    program.setProcessEnvironment(display.environment());
    // Dropping the last of the six parameters gives the five-parameter launch, which must show a
    // box and no main window.
    QStringList five = sixParameters(QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"));
    five.removeLast();
    program.start(QStringLiteral(KAORVALIS_EXE), five);
    ASSERT_TRUE(program.waitForStarted(kWaitMs));
    // The box's title has no space ("KaOrvalis") while the main window's has one ("Ka Orvalis"),
    // so the two searches tell them apart.
    ASSERT_FALSE(display.waitForWindow(QStringLiteral("KaOrvalis")).isEmpty()) << "no message box";
    EXPECT_TRUE(display.findWindows(QStringLiteral("Ka Orvalis")).isEmpty()) << "the main window showed";
    EXPECT_EQ(program.state(), QProcess::Running);
    // After the box is answered, the program is expected to end on its own with exit code 0.
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Não disponivel")});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(Program, AnUnattendedLaunchShowsA900By600Window)
{
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    // An empty temporary folder serves as the company folder.
    QTemporaryDir company;
    QProcess program;
    program.setProcessEnvironment(display.environment());
    program.start(QStringLiteral(KAORVALIS_EXE), sixParameters(company.path(), QStringLiteral("5")));
    ASSERT_TRUE(program.waitForStarted(kWaitMs));
    const QString window = display.waitForWindow(QStringLiteral("Ka Orvalis"));
    ASSERT_FALSE(window.isEmpty()) << "no main window";
    QString geometry;
    QElapsedTimer t;
    t.start();
    // Geometry is read every 100 ms until it reports 900x600 or kWaitMs runs out, and the last
    // reading is printed on failure.
    while (t.elapsed() < kWaitMs && !geometry.contains(QStringLiteral("900x600"))) {
        geometry = display.xdotool({QStringLiteral("getwindowgeometry"), window});
        QThread::msleep(100);
    }
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 900x600"))) << qPrintable(geometry);
    // The window stays open without an operator, so the test ends the process itself.
    program.kill();
    program.waitForFinished(kWaitMs);
}
