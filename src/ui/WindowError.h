#pragma once

#include "core/Error.h"

namespace kaorvalis::ui {

/// A failure the window's own operations raise (not the engine's nor the platform's).
class WindowError : public kaorvalis::Error
{
public:
    using Error::Error;
};

} // namespace kaorvalis::ui
