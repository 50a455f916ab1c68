// Pauses and platform requests that keep the windows alive: timers, paints and the accessibility
// bus go on meanwhile, and a slow request says so in the wait dialog, then gives the line back.
#include "UiTestSupport.h"

#include "core/Error.h"
#include "ui/KeepAlive.h"
#include "ui/TfrmOrvalis.h"
#include "ui/TfrmeAguarde.h"
#include "ui/WindowView.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <thread>

using namespace kaorvalis;
using namespace kaorvalis::ui;

namespace {

/// Counts the ticks of a 10 ms timer and the longest gap between two of them.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_since.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGapMs = std::max(m_longestGapMs, m_since.restart());
            ++m_ticks;
        });
        m_timer.start(10);
    }
    int ticks() const { return m_ticks; }
    qint64 longestGapMs() const { return m_longestGapMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    int m_ticks = 0;
    qint64 m_longestGapMs = 0;
};

} // namespace

// Liveness, not speed: the heartbeat ticks only while an event loop runs, and none runs here but
// the pause's own; a thread that slept through the pause would show no tick.
TEST(KeepAlive, APauseLastsItsTimeAndTheEventLoopRuns)
{
    Heartbeat beat;
    QElapsedTimer t;
    t.start();
    keepAliveFor(300);
    EXPECT_GE(t.elapsed(), 300);
    EXPECT_GE(beat.ticks(), 2);
}

TEST(KeepAlive, ARequestRunsAsideAndItsFailureComesBack)
{
    Heartbeat beat;
    std::vector<bool> slow;
    keepAliveWhile([] { std::this_thread::sleep_for(std::chrono::milliseconds(1300)); },
                   [&](bool s) { slow.push_back(s); });
    EXPECT_EQ(slow, (std::vector<bool>{true, false})) << "told after a second, and told again at the end";
    // A window's thread blocked on the request would show one gap as long as the request.
    EXPECT_GE(beat.ticks(), 2);
    EXPECT_LT(beat.longestGapMs(), 1000);

    slow.clear();
    try {
        keepAliveWhile([] { throw Error(QStringLiteral("REST request failed: boom")); },
                       [&](bool s) { slow.push_back(s); });
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("REST request failed: boom"));
    }
    EXPECT_TRUE(slow.empty()) << "a quick request says nothing";
}

TEST(KeepAlive, ASlowRequestShowsItWaitsAndGivesTheLineBack)
{
    uitest::launchWith({QStringLiteral("/nowhere"), QStringLiteral("11"), QStringLiteral("SA-000"),
                        QStringLiteral("CAIXA9"), QStringLiteral("1"), QStringLiteral("1")});
    TfrmOrvalis window(uitest::launched());
    WindowView view(window);
    TfrmeAguarde::ShowAguardar(QStringLiteral("Pgto: 1 Aguarde Tentativa 2"));
    QString during;
    view.awaitPlatform([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        // Read on the window's thread, as the operator sees it.
        QMetaObject::invokeMethod(
            TfrmeAguarde::instance(), [&] { during = TfrmeAguarde::instance()->lblMensagem->text(); },
            Qt::BlockingQueuedConnection);
    });
    EXPECT_EQ(during, QStringLiteral("Aguardando resposta da plataforma..."));
    EXPECT_EQ(TfrmeAguarde::instance()->lblMensagem->text(), QStringLiteral("Pgto: 1 Aguarde Tentativa 2"));
    TfrmeAguarde::FecharAguardar();
}
