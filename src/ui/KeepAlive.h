#pragma once

#include <functional>

namespace kaorvalis::ui {

/// A pause that keeps the windows alive: they repaint and answer the window manager and the
/// accessibility bus, while the operator's keys and clicks wait in the queue, as they would
/// during a sleep, for the next step that takes them (an ESC counts at the step that looks).
void keepAliveFor(int milliseconds);

/// One moment of a wait on another program's lock: what is pending for the windows is served,
/// the operator's input stays queued.
void keepAliveMoment();

/// Runs `work` (a platform request) on a worker thread while the windows stay alive as in
/// keepAliveFor, and returns once it has ended; an exception it raised is raised here. When it
/// takes longer than a second, `slow(true)` is called, and `slow(false)` once it has ended.
void keepAliveWhile(const std::function<void()>& work, const std::function<void(bool)>& slow = {});

} // namespace kaorvalis::ui
