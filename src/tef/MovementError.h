#pragma once

#include "core/Error.h"

namespace kaorvalis::tef {

/// A failure the movement workflow raises itself (not the engine's nor the platform's).
class MovementError : public kaorvalis::Error
{
public:
    using Error::Error;
};

} // namespace kaorvalis::tef
