#pragma once

#include "core/CommandLine.h"
#include "core/Seams.h"
#include "ui/ErrorReport.h"
#include "ui/LaunchParameters.h"
#include "ui/MessageBox.h"
#include "ui/TfrmeAguarde.h"

#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <stdexcept>
#include <string>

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

/// The parameters launchWith gave, read as the entry reads them.
inline LaunchParameters launched()
{
    QStringList arguments;
    for (int i = 0; i <= ParamCount(); ++i) {
        arguments.append(ParamStr(i));
    }
    return readLaunchParameters(arguments);
}

/// A control, table or client of the window by its object name, as support reaches it; a
/// missing one ends the test.
template <typename T = QWidget> T* child(const QObject& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        throw std::logic_error(std::string("no child named ") + name);
    }
    return found;
}

/// The log's lines, as the operator reads them: each line of the memo ends with a line break, so
/// the last, empty block is where the next line will go (unless the operator typed into it).
inline QStringList logLines(const QObject& window)
{
    QStringList lines;
    const QTextDocument* document = child<QPlainTextEdit>(window, "MemoLog")->document();
    for (QTextBlock b = document->begin(); b.isValid(); b = b.next()) {
        lines.append(b.text());
    }
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

/// The text of a status bar panel (0 company, 1 date, 2 option, 3 copy id, 4 version, 5 operator).
inline QString statusPanelText(const QObject& window, int panel)
{
    const auto* label = window.findChild<QLabel*>(QStringLiteral("StatusBar1Panel%1").arg(panel));
    return label ? label->text() : QString();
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
