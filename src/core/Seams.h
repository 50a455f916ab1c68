#pragma once

#include <QDate>
#include <QDateTime>

#include <functional>

namespace kaorvalis::seams {

/// The blocking pause the operations take between platform calls. Tests install a handler
/// that records the milliseconds instead of sleeping; without one the thread really sleeps.
void sleepMs(int milliseconds);
void setSleepHandler(std::function<void(int)> handler);

/// Called every few tens of milliseconds while the engine waits for a lock another program
/// holds, so that a window can stay alive through the wait. Without a handler, nothing.
void waitingOnOthers();
void setWaitingHandler(std::function<void()> handler);

/// The hard end of the process: without a handler, _exit with the code at once, so that no
/// destructor, pending event or close handler runs. A test handler records the call; callers
/// return right after it so that nothing of theirs runs either way.
void hardExit(int code);
void setHardExitHandler(std::function<void(int)> handler);

/// The wall clock: the local date and time now. Tests install a handler that answers the moment
/// they need (a fixed day, the turn of a day); without one it is the system clock.
QDateTime now();
/// The local date of now().
QDate today();
void setClockHandler(std::function<QDateTime()> handler);

} // namespace kaorvalis::seams
