#pragma once

// A screen reader on a private display: tests/ui/atspi_watch.py asking the program's windows over
// the accessibility bus, a round of questions every few ms, for as long as it runs.
#include "PrivateDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace kaorvalis::ui::uitest {

/// Milliseconds of CLOCK_MONOTONIC, the screen reader's clock too.
inline qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// One round of a screen reader's questions to the program's windows.
struct Round
{
    qint64 at = 0; ///< when it began, as monotonicMs() counts
    double worstMs = 0;
    QStringList windows;
    QString line; ///< the wait dialog's message
};

inline void PrintTo(const Round& r, std::ostream* os)
{
    *os << r.worstMs << " ms at \"" << r.line.toStdString() << "\" (" << r.windows.join(u'|').toStdString() << ")";
}

/// The screen reader: tests/ui/atspi_watch.py on the display's accessibility bus, its rounds
/// written to a file so that nothing it says waits for the test to read it.
class ScreenReader
{
public:
    /// Starts the rounds, one every `roundMs`, their lines written to `output`.
    ScreenReader(const PrivateDisplay& display, const QString& output, int roundMs) : m_output(output)
    {
        m_process.setProcessEnvironment(display.environment());
        m_process.setStandardOutputFile(output);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(KAORVALIS_SOURCE_DIR "/tests/ui/atspi_watch.py"), QString::number(roundMs)});
        m_process.waitForStarted(kWaitMs);
    }
    ~ScreenReader() { stop(); }
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    /// Ends the rounds; the rounds are all read.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(kWaitMs)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
        read();
    }

    const std::vector<Round>& rounds()
    {
        read();
        return m_rounds;
    }

    /// The first round that began after `after` and satisfies `wanted`, waiting for it.
    std::optional<Round> waitFor(qint64 after, const std::function<bool(const Round&)>& wanted, int waitMs = kWaitMs)
    {
        QElapsedTimer t;
        t.start();
        std::size_t seen = 0;
        for (;;) {
            read();
            for (; seen < m_rounds.size(); ++seen) {
                if (m_rounds[seen].at > after && wanted(m_rounds[seen])) {
                    return m_rounds[seen];
                }
            }
            if (t.elapsed() > waitMs) {
                return std::nullopt;
            }
            QThread::msleep(20);
        }
    }

    std::optional<Round> waitForLine(const QString& line, qint64 after = 0)
    {
        return waitFor(after, [&](const Round& r) { return r.line == line; });
    }

    std::optional<Round> nextRound(qint64 after)
    {
        return waitFor(after, [](const Round&) { return true; });
    }

    Round slowest()
    {
        Round worst;
        for (const Round& r : rounds()) {
            if (r.worstMs >= worst.worstMs) {
                worst = r;
            }
        }
        return worst;
    }

    std::optional<Round> first(const std::function<bool(const Round&)>& wanted)
    {
        for (const Round& r : rounds()) {
            if (wanted(r)) {
                return r;
            }
        }
        return std::nullopt;
    }

    std::optional<Round> last(const std::function<bool(const Round&)>& wanted)
    {
        read();
        for (auto r = m_rounds.rbegin(); r != m_rounds.rend(); ++r) {
            if (wanted(*r)) {
                return *r;
            }
        }
        return std::nullopt;
    }

    bool sawLine(const QString& line)
    {
        return first([&](const Round& r) { return r.line == line; }).has_value();
    }

    bool sawWindow(const QString& title)
    {
        return first([&](const Round& r) { return r.windows.contains(title); }).has_value();
    }

private:
    void read()
    {
        QFile file(m_output);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_readTo)) {
            return;
        }
        const QByteArray text = file.readAll();
        // Whole lines only: the last one may still be on its way.
        const qsizetype end = text.lastIndexOf('\n') + 1;
        m_readTo += end;
        for (const QByteArray& line : text.left(end).split('\n')) {
            if (line.isEmpty()) {
                continue;
            }
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            Round r;
            r.at = static_cast<qint64>(o[QStringLiteral("at")].toDouble());
            r.worstMs = o[QStringLiteral("worst")].toDouble();
            for (const QJsonValue& w : o[QStringLiteral("windows")].toArray()) {
                r.windows.append(w.toString());
            }
            r.line = o[QStringLiteral("line")].toString();
            m_rounds.push_back(r);
        }
    }

    QString m_output;
    QProcess m_process;
    qint64 m_readTo = 0;
    std::vector<Round> m_rounds;
};

} // namespace kaorvalis::ui::uitest
