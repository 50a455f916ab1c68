#pragma once

#include "core/Error.h"

#include <cstdint>
#include <vector>

namespace kaorvalis::tef {

/// A failure the movement workflow raises itself (not the engine's nor the platform's).
class MovementError : public kaorvalis::Error
{
public:
    using Error::Error;
};

/// The send stops before any payment order leaves, because of what the platform already holds
/// for the movement or what the operator chose. The guard has journaled the reason already.
class SendStopped : public MovementError
{
public:
    using MovementError::MovementError;
};

/// The platform holds pending payments of the movement that cannot be adopted: the operator must
/// choose whether to cancel them before a new order. Raised under the row's lock; the question
/// is asked once the lock is gone.
class PendingConflict : public MovementError
{
public:
    PendingConflict(const QString& question, std::vector<std::int32_t> payments)
        : MovementError(question), m_payments(std::move(payments))
    {
    }
    const std::vector<std::int32_t>& payments() const { return m_payments; }

private:
    std::vector<std::int32_t> m_payments;
};

} // namespace kaorvalis::tef
