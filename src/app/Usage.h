#pragma once

#include <optional>

namespace kaorvalis::app {

/// "--version" or "--help" as the one and only argument: prints the answer on standard output
/// and gives the exit code. Anything else is a launch (nothing).
std::optional<int> answerInformationRequest(int argc, const char* const* argv);

/// Checks the configuration a launch would run with before any window opens: on a file the
/// program must not use, shows its message in a box (and on standard error) and returns false.
bool configurationIsUsable();

} // namespace kaorvalis::app
