/*
 * Runs pauses and platform requests while the event loop keeps serving the windows, with user
 * input left queued. keepAliveFor and keepAliveWhile each spin a local QEventLoop. In
 * keepAliveWhile a worker thread shares done, failure and the loop with the caller by reference,
 * so the caller must join it before these go out of scope.
 */
#include "ui/KeepAlive.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace kaorvalis::ui {

namespace {

constexpr int kSlowRequestMs = 1000;

} // namespace

void keepAliveFor(int milliseconds)
{
    // A zero or negative pause returns at once without running the loop.
    if (milliseconds <= 0) {
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    // User input stays queued: nothing the operator does can start another step meanwhile.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void keepAliveMoment()
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void keepAliveWhile(const std::function<void()>& work, const std::function<void(bool)>& slow)
{
    QEventLoop loop;
    std::atomic<bool> done = false;
    std::exception_ptr failure;
    QTimer slowTimer;
    slowTimer.setSingleShot(true);
    bool toldSlow = false;
    // Fires once, 1000 ms after the start; slow(true) is skipped when the work has already
    // finished.
    QObject::connect(&slowTimer, &QTimer::timeout, &loop, [&] {
        if (slow && !done) {
            toldSlow = true;
            slow(true);
        }
    });
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        // Queued: the loop may not run yet, and then quits as soon as it does.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    slowTimer.start(kSlowRequestMs);
    // Enters the loop again if it returned while the worker is still running.
    while (!done) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Joined before leaving, since the worker holds references to these locals.
    worker.join();
    slowTimer.stop();
    if (toldSlow) {
        slow(false);
    }
    // The worker's exception is raised on the caller's thread, after slow(false).
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace kaorvalis::ui
