#pragma once

#include "core/Error.h"

namespace kaorvalis::tef {

/// A failure the movement workflow raises itself (not the engine's nor the platform's).
class MovementError : public kaorvalis::Error
{
public:
    using Error::Error;
};

/// The send stops before any payment order leaves, because of what the platform already holds
/// for the movement or what the operator chose. `alreadyTold`: the operator has seen the reason
/// in a box already, so no other box follows.
class SendStopped : public MovementError
{
public:
    SendStopped(const QString& message, bool alreadyTold) : MovementError(message), m_alreadyTold(alreadyTold) {}
    bool alreadyTold() const { return m_alreadyTold; }

private:
    bool m_alreadyTold;
};

} // namespace kaorvalis::tef
