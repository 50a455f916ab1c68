#pragma once

#include "tef/Send.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kaorvalis::api {
class TDTOrvalis;
class TPagamento;
} // namespace kaorvalis::api

namespace kaorvalis::tef {

class WorkflowJournal;
class WorkflowView;
struct EarlierIntent;

/// Before a payment order for a movement leaves: whether the platform already holds a payment
/// that an earlier order of this movement (or of the same sale) made. Asks the platform only
/// when the journal tells of such an order; an ordinary first send costs no request.
class SendGuard
{
public:
    /// `heldByAnotherRow(id)`: another movement's row already names the payment.
    /// `afterCancelling`: the operator had live payments of the movement cancelled just before.
    SendGuard(api::TDTOrvalis& api, WorkflowView& view, WorkflowJournal& journal,
              std::function<bool(std::int32_t)> heldByAnotherRow, bool afterCancelling);

    /// The one live payment to adopt instead of creating, or nullptr when a new payment may be
    /// created. Raises MovementError when the platform cannot be asked, SendStopped when what it
    /// holds or the operator's ESC means that nothing may be sent, and PendingConflict when the
    /// operator must choose.
    std::unique_ptr<api::TPagamento> check(std::int32_t code, const PaymentRequest& request);

    /// Cancels the payments on the platform, as the operator chose. Raises SendStopped, with the
    /// reason, when one cannot be cancelled.
    void cancelOnPlatform(std::int32_t code, const std::vector<std::int32_t>& payments);

private:
    /// Every payment the keys list, once each, each one of the order reference it was asked for.
    std::vector<std::unique_ptr<api::TPagamento>> listAll(std::int32_t code, const std::vector<OrderKey>& keys);
    /// The live payments of the list this movement may own.
    std::vector<const api::TPagamento*> liveOwnable(std::int32_t code,
                                                    const std::vector<std::unique_ptr<api::TPagamento>>& listed);
    /// Live payments that cannot be adopted: SendStopped with an authorised one among them,
    /// otherwise PendingConflict.
    [[noreturn]] void conflict(std::int32_t code, const std::vector<const api::TPagamento*>& live);
    /// Waits for an order that may still reach the platform late; false when the wait is over.
    bool mayStillArrive(std::int32_t code, const std::vector<EarlierIntent>& intents);

    api::TDTOrvalis& m_api;
    WorkflowView& m_view;
    WorkflowJournal& m_journal;
    std::function<bool(std::int32_t)> m_heldByAnotherRow;
    bool m_afterCancelling;
};

} // namespace kaorvalis::tef
