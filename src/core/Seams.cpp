/*
 * Holds one replaceable handler each for sleeping, waiting, hard exit and the clock, each a
 * function-local static created on first use. A setter replaces the handler. An empty handler
 * means the real behaviour runs. Handlers are installed before the operations that use them, as
 * main does.
 */
#include "core/Seams.h"

#include "platform/File.h"

#include <QThread>

namespace kaorvalis::seams {

namespace {
std::function<void(int)>& sleepHandler()
{
    static std::function<void(int)> handler;
    return handler;
}
std::function<void(int)>& hardExitHandler()
{
    static std::function<void(int)> handler;
    return handler;
}
std::function<QDateTime()>& clockHandler()
{
    static std::function<QDateTime()> handler;
    return handler;
}
std::function<void()>& waitingHandler()
{
    static std::function<void()> handler;
    return handler;
}
} // namespace

void sleepMs(int milliseconds)
{
    // A handler receives every duration, zero or negative too; without one, only positive
    // durations sleep.
    if (sleepHandler()) {
        sleepHandler()(milliseconds);
    } else if (milliseconds > 0) {
        QThread::msleep(static_cast<unsigned long>(milliseconds));
    }
}

void setSleepHandler(std::function<void(int)> handler)
{
    sleepHandler() = std::move(handler);
}

void waitingOnOthers()
{
    if (waitingHandler()) {
        waitingHandler()();
    }
}

void setWaitingHandler(std::function<void()> handler)
{
    waitingHandler() = std::move(handler);
}

void hardExit(int code)
{
    if (hardExitHandler()) {
        hardExitHandler()(code);
        return;
    }
    platform::endProcess(code);
}

void setHardExitHandler(std::function<void(int)> handler)
{
    hardExitHandler() = std::move(handler);
}

QDateTime now()
{
    // The handler is asked anew on each call, so today() follows whatever moment it answers.
    return clockHandler() ? clockHandler()() : QDateTime::currentDateTime();
}

QDate today()
{
    return now().date();
}

void setClockHandler(std::function<QDateTime()> handler)
{
    clockHandler() = std::move(handler);
}

} // namespace kaorvalis::seams
