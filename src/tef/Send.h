#pragma once

#include "api/Records.h"
#include "tef/Movement.h"

#include <QString>

#include <memory>
#include <optional>

namespace kaorvalis::api {
class TDTOrvalis;
}

namespace kaorvalis::tef {

/// What the platform answered to a movement's payment order and to the detail of the payment
/// it created. A failed call is kept as its message, never raised.
struct SendAttempt
{
    std::unique_ptr<api::TPagamento> created;
    std::unique_ptr<api::TPagamento> detail;
    std::optional<QString> creationError;
    std::optional<QString> detailError;

    /// The detail when it came, otherwise the created payment; nullptr when creation failed.
    const api::TPagamento* lastReceived() const { return detail ? detail.get() : created.get(); }

    /// The detail's status confirms the payment. When the detail call failed, the creation's own
    /// answer does (an id and a status, both not 0): the payment is live on the customer's
    /// terminal, and only a row marked sent lets a later consult settle it.
    bool confirmed() const;

    /// The created payment's id as decimal text; empty when nothing with an id was created.
    QString paymentId() const;
};

/// Creates the payment and fetches its detail by the id the creation gave.
SendAttempt sendPayment(api::TDTOrvalis& api, const PaymentRequest& request);

} // namespace kaorvalis::tef
