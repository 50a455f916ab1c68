// The real program as a subprocess, the way the ERP starts it. Where the behaviour shows only on a
// screen, a private X server (Xvfb) stands in for the shop's display and xdotool for the operator.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

namespace {

constexpr int kWaitMs = 20000;

/// A private X server for one test, on a display number it chooses itself.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("1280x1024x24")});
        m_server.start();
        if (!m_server.waitForStarted(kWaitMs)) {
            return;
        }
        QElapsedTimer t;
        t.start();
        while (!m_server.canReadLine() && t.elapsed() < kWaitMs) {
            m_server.waitForReadyRead(200);
        }
        const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
        if (!number.isEmpty()) {
            m_display = QStringLiteral(":") + number;
        }
    }
    ~PrivateDisplay()
    {
        m_server.kill();
        m_server.waitForFinished();
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const QString& name() const { return m_display; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    /// Runs xdotool on this display; its standard output.
    QString xdotool(const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(kWaitMs);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    }

    /// The window with exactly this title, waiting for it to appear.
    QString waitForWindow(const QString& title) const
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kWaitMs) {
            const QString ids = findWindows(title);
            if (!ids.isEmpty()) {
                return ids.split(QLatin1Char('\n')).first();
            }
            QThread::msleep(100);
        }
        return {};
    }

    QString findWindows(const QString& title) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
    }

private:
    QProcess m_server;
    QString m_display;
};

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
    QStringList five = sixParameters(QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"));
    five.removeLast();
    program.start(QStringLiteral(KAORVALIS_EXE), five);
    ASSERT_TRUE(program.waitForStarted(kWaitMs));
    const QString box = display.waitForWindow(QStringLiteral("KaOrvalis"));
    ASSERT_FALSE(box.isEmpty()) << "no message box";
    EXPECT_TRUE(display.findWindows(QStringLiteral("Ka Orvalis")).isEmpty()) << "the main window showed";
    EXPECT_EQ(program.state(), QProcess::Running);
    display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
    display.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    ASSERT_TRUE(program.waitForFinished(kWaitMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

TEST(Program, AnUnattendedLaunchShowsA900By600Window)
{
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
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
    while (t.elapsed() < kWaitMs && !geometry.contains(QStringLiteral("900x600"))) {
        geometry = display.xdotool({QStringLiteral("getwindowgeometry"), window});
        QThread::msleep(100);
    }
    EXPECT_TRUE(geometry.contains(QStringLiteral("Geometry: 900x600"))) << qPrintable(geometry);
    program.kill();
    program.waitForFinished(kWaitMs);
}
