#pragma once

#include "core/CommandLine.h"
#include "core/Seams.h"
#include "ui/ErrorReport.h"
#include "ui/MessageBox.h"
#include "ui/TfrmeAguarde.h"

#include <QDateTime>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

#include <vector>

namespace kaorvalis::ui::uitest {

/// Answers every modal box, records errors and hard ends, for the duration of a test. Critical
/// log lines (an exception that reached the toolkit's event dispatch) are recorded too.
struct Seams
{
    QStringList messages;
    std::vector<ErrorDetails> errors;
    std::vector<int> hardExits;
    QStringList criticalLogs;

    Seams()
    {
        MessageBox::setHandler([this](const QString& text, MessageBox::Kind) { messages.append(text); });
        ErrorReport::setHandler([this](const ErrorDetails& d) { errors.push_back(d); });
        kaorvalis::seams::setHardExitHandler([this](int code) { hardExits.push_back(code); });
        current() = this;
        m_previousLog = qInstallMessageHandler(&Seams::log);
    }
    ~Seams()
    {
        qInstallMessageHandler(m_previousLog);
        current() = nullptr;
        MessageBox::setHandler({});
        ErrorReport::setHandler({});
        kaorvalis::seams::setHardExitHandler({});
        TfrmeAguarde::FecharAguardar();
        setLaunchArguments({});
    }
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

private:
    static Seams*& current()
    {
        static Seams* seams = nullptr;
        return seams;
    }
    static void log(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtCriticalMsg && current()) {
            current()->criticalLogs.append(text);
        }
        passOn(type, context, text);
    }
    static void passOn(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (Seams* s = current(); s && s->m_previousLog) {
            s->m_previousLog(type, context, text);
        } else {
            fprintf(stderr, "%s\n", qUtf8Printable(text));
        }
    }

    QtMessageHandler m_previousLog = nullptr;
};

inline void launchWith(const QStringList& parameters)
{
    setLaunchArguments(QStringList{QStringLiteral("/opt/loja/bin/kaorvalis")} + parameters);
}

/// The clock seam stopped at one moment for the duration of a test.
struct FixedClock
{
    explicit FixedClock(const QDateTime& moment)
    {
        kaorvalis::seams::setClockHandler([moment] { return moment; });
    }
    ~FixedClock() { kaorvalis::seams::setClockHandler({}); }
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
};

} // namespace kaorvalis::ui::uitest
