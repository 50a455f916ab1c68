#pragma once

#include <QString>

#include <exception>

namespace kaorvalis::tef {

/// The text an operator reads for a failure: our own errors' message unchanged, any other
/// exception's description.
QString errorText(const std::exception& e);

} // namespace kaorvalis::tef
