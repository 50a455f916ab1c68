#pragma once

#include <chrono>
#include <functional>

namespace kaorvalis::table {

/// How long a lock another program holds is waited for before the operation gives up.
inline constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(5);

/// Tries `attempt` until it answers true, for up to `wait`, letting the program's window answer
/// meanwhile; past that, goes on while `patience` is set and answers true. False when the lock
/// stayed taken.
bool waitForLock(const std::function<bool()>& attempt, std::chrono::milliseconds wait = kLockWait,
                 const std::function<bool()>& patience = {});

} // namespace kaorvalis::table
