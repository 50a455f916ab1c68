#include "table/LockWait.h"

#include "core/Seams.h"

#include <thread>

namespace kaorvalis::table {

namespace {

constexpr auto kLockRetry = std::chrono::milliseconds(2);
// How often the patience is asked once the usual wait is over: often enough for a window to stay
// responsive and notice ESC, seldom enough to cost nothing.
constexpr auto kPatienceSlice = std::chrono::milliseconds(100);
// How often a wait lets the program's window answer meanwhile.
constexpr auto kAliveSlice = std::chrono::milliseconds(40);

} // namespace

bool waitForLock(const std::function<bool()>& attempt, std::chrono::milliseconds wait,
                 const std::function<bool()>& patience)
{
    auto deadline = std::chrono::steady_clock::now() + wait;
    auto alive = std::chrono::steady_clock::now() + kAliveSlice;
    while (!attempt()) {
        if (std::chrono::steady_clock::now() >= alive) {
            seams::waitingOnOthers();
            alive = std::chrono::steady_clock::now() + kAliveSlice;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            if (!patience || !patience()) {
                return false;
            }
            deadline = std::chrono::steady_clock::now() + kPatienceSlice;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    return true;
}

} // namespace kaorvalis::table
