#pragma once

// Launches of the real program as a subprocess, the way the ERP starts it, with a watchdog.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace kaorvalis::ui::uitest {

constexpr int kLaunchWatchdogMs = 30000;

/// Offscreen unless the environment names an X display for the xcb platform (a test that answers
/// a modal box from outside runs on a private display).
inline QProcessEnvironment launchDisplay(QProcessEnvironment env)
{
    if (!env.contains(QStringLiteral("DISPLAY")) || env.value(QStringLiteral("QT_QPA_PLATFORM")) != u"xcb") {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    return env;
}

inline void startLaunch(QProcess& program, const QString& folder, const QString& option, int code)
{
    program.start(QStringLiteral(KAORVALIS_EXE), {folder, option, QStringLiteral("SA-000"), QStringLiteral("CAIXA9"),
                                                  QString::number(code), QStringLiteral("1")});
}

/// Waits for the launch to end; its exit code, or -1 when the watchdog had to end it.
inline int finishLaunch(QProcess& program)
{
    if (!program.waitForFinished(kLaunchWatchdogMs)) {
        program.kill();
        program.waitForFinished(kLaunchWatchdogMs);
        ADD_FAILURE() << "the launch did not end: " << program.readAllStandardError().toStdString();
        return -1;
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
    return program.exitCode();
}

} // namespace kaorvalis::ui::uitest
