#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace kaorvalis::ui::uitest {

inline constexpr int kWaitMs = 20000;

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

} // namespace kaorvalis::ui::uitest
