#pragma once

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <type_traits>

#include <signal.h>
#include <unistd.h>

namespace kaorvalis::ui::uitest {

inline constexpr int kWaitMs = 20000;

/// Reads, as a screen reader does, the texts of every message box with the given title: a JSON
/// array holding one array of label texts per box.
inline constexpr char kBoxTextsScript[] = R"PY(
import json, sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi

def labels(node, out):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        if child.get_role() == Atspi.Role.LABEL and child.get_name():
            out.append(child.get_name())
        labels(child, out)
    return out

boxes = []
desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(a)
    for w in range(app.get_child_count() if app else 0):
        window = app.get_child_at_index(w)
        if window and window.get_role() == Atspi.Role.ALERT and window.get_name() == sys.argv[1]:
            boxes.append(labels(window, []))
print(json.dumps(boxes))
)PY";

/// A private X server for one test, on a display number it chooses itself, with a private D-Bus
/// session and accessibility bus, so that a test sees and answers the program's windows the way
/// a person does: xdotool presses the keys, the accessibility bus tells what the boxes say.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        startServer();
        if (!m_display.isEmpty()) {
            startAccessibility();
        }
    }
    ~PrivateDisplay()
    {
        // The buses run in their own process groups, with the services they started.
        for (QProcess* bus : {&m_accessibility, &m_session}) {
            if (bus->processId() > 0) {
                ::kill(-static_cast<pid_t>(bus->processId()), SIGTERM);
                bus->waitForFinished();
            }
        }
        // Asked, not killed: a killed server leaves its lock file behind, and two servers starting
        // at once may then both take over that display number.
        m_server.terminate();
        if (!m_server.waitForFinished(kWaitMs)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const QString& name() const { return m_display; }

    /// The environment of a program on this display: X through xcb, and every widget on the
    /// accessibility bus of this display's session.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        if (!m_sessionAddress.isEmpty()) {
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionAddress);
            env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        }
        return env;
    }

    /// The label texts of the first message box with this title, waiting for one to appear;
    /// empty when none did.
    QStringList waitForBoxTexts(const QString& title) const
    {
        return waitFor([&] {
            QProcess reader;
            reader.setProcessEnvironment(environment());
            reader.start(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral("-c"), QString::fromLatin1(kBoxTextsScript), title});
            reader.waitForFinished(kWaitMs);
            QStringList texts;
            const QJsonArray boxes = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
            for (const QJsonValue& text : boxes.isEmpty() ? QJsonArray() : boxes.first().toArray()) {
                texts << text.toString();
            }
            return texts;
        });
    }

    /// Answers the first message box with this title with Return, as the operator would; the
    /// box's texts, empty when no box showed or its texts could not be read.
    QStringList answerBox(const QString& title) const
    {
        const QString box = waitForWindow(title);
        if (box.isEmpty()) {
            return {};
        }
        const QStringList texts = waitForBoxTexts(title);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), box});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        return texts;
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
        return waitFor([&] { return findWindows(title).split(QLatin1Char('\n')).first(); });
    }

    QString findWindows(const QString& title) const
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QStringLiteral("^%1$").arg(QRegularExpression::escape(title))});
    }

private:
    /// Calls `probe` until it answers something (not empty, not false) or the wait runs out; its
    /// last answer.
    template <typename Probe> static std::invoke_result_t<Probe> waitFor(Probe probe)
    {
        QElapsedTimer t;
        t.start();
        std::invoke_result_t<Probe> answer = probe();
        while (!answered(answer) && t.elapsed() < kWaitMs) {
            QThread::msleep(100);
            answer = probe();
        }
        return answer;
    }

    static bool answered(bool yes) { return yes; }
    static bool answered(const QString& text) { return !text.isEmpty(); }
    static bool answered(const QStringList& texts) { return !texts.isEmpty(); }

    /// The first line a started process prints (a display number, a bus address); empty when
    /// it prints none in time.
    static QString firstLine(QProcess& process)
    {
        if (!process.waitForStarted(kWaitMs)) {
            return {};
        }
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine() && t.elapsed() < kWaitMs) {
            process.waitForReadyRead(200);
        }
        return QString::fromLatin1(process.readLine()).trimmed();
    }

    void startServer()
    {
        m_server.setProgram(QStringLiteral("Xvfb"));
        // No reset when the last client leaves (the accessibility bus's launcher is one): a
        // server resetting just as the program connects refuses it.
        m_server.setArguments({QStringLiteral("-noreset"), QStringLiteral("-displayfd"), QStringLiteral("1"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1280x1024x24")});
        m_server.start();
        const QString number = firstLine(m_server);
        if (!number.isEmpty()) {
            m_display = QStringLiteral(":") + number;
        }
    }

    /// A session bus of our own, then the accessibility bus on it; a bus that does not start
    /// leaves the box texts unreadable, the rest of the display works.
    void startAccessibility()
    {
        const auto ownGroup = [] { ::setsid(); };
        m_session.setChildProcessModifier(ownGroup);
        m_session.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_sessionAddress = firstLine(m_session);
        if (m_sessionAddress.isEmpty()) {
            return;
        }
        m_accessibility.setProcessEnvironment(environment());
        m_accessibility.setChildProcessModifier(ownGroup);
        m_accessibility.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                              {QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=1")});
        // The program must find the launcher's bus, not have the session start another one.
        waitFor([this] { return accessibilityBusIsUp(); });
    }

    bool accessibilityBusIsUp() const
    {
        QProcess ask;
        ask.setProcessEnvironment(environment());
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.a11y.Bus")});
        ask.waitForFinished(kWaitMs);
        return ask.readAllStandardOutput().contains("boolean true");
    }

    QProcess m_server;
    QProcess m_session;
    QProcess m_accessibility;
    QString m_sessionAddress;
    QString m_display;
};

} // namespace kaorvalis::ui::uitest
