#pragma once

#include "api/Records.h"
#include "tef/Movement.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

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
    /// The failures' kinds, as the journal names them.
    QString creationErrorKind;
    QString detailErrorKind;
    /// A failed creation's request may have reached the platform: its payment may exist.
    bool creationMayHaveTakenEffect = false;
    /// The platform answered the order with a refusal (4xx, no payment): its HTTP status and
    /// its own "message". 0 when it did not refuse.
    int refusalStatus = 0;
    QString refusalMessage;

    bool refused() const { return refusalStatus != 0; }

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

/// The filter of a look-up: an order reference, a client key and a POS.
struct OrderKey
{
    QString order;
    QString client;
    std::int32_t pos = 0;

    friend bool operator==(const OrderKey&, const OrderKey&) = default;
};

/// Every payment the platform lists for the key, all pages. Only a list counts as an answer:
/// HTTP 200 and a JSON object holding the "data" array and the paging members on every page,
/// the pages in turn up to the last. Raises the API's error of the first page that fails, and
/// MovementError for any other answer (a refusal, a proxy's page, a page that is not the one
/// asked for or comes empty before the last), or for a list that does not end.
std::vector<std::unique_ptr<api::TPagamento>> listPayments(api::TDTOrvalis& api, const OrderKey& key);

/// The payment was made for this order: same reference, amount (to the cent) and POS.
bool isSamePayment(const api::TPagamento& payment, const PaymentRequest& request);

/// The payment may still charge or has charged the customer: pending (1) or authorised (4).
bool isLive(const api::TPagamento& payment);
bool isAuthorised(const api::TPagamento& payment);

} // namespace kaorvalis::tef
