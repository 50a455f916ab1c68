#pragma once

#include "tef/PaymentJournal.h"
#include "tef/Send.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <vector>

namespace kaorvalis::api {
class TPagamento;
}

namespace kaorvalis::tef {

struct PaymentRequest;
struct RunValues;

/// An earlier intent to create a payment, as the journal tells it.
struct EarlierIntent
{
    enum class Outcome {
        Unknown,      ///< no outcome written: the launch died, or its answer and line were lost
        MaybeCreated, ///< the request may have reached the platform, and no answer came
        Answered,     ///< the platform answered the creation
    };

    std::int32_t code = 0;
    QString attempt;
    OrderKey key;
    QDateTime time; ///< when the intent was written; invalid when the line does not say
    Outcome outcome = Outcome::Unknown;

    /// The platform may still be acting on it.
    bool mayBeTravelling() const { return outcome != Outcome::Answered; }
};

/// What the workflow tells the payment journal of the company folder, and what it reads back
/// from it. The first event of a run is preceded by the launch that started it. Only the intent
/// to create a payment must reach the disk: every other event that cannot be written is given up
/// with a warning, since the payment it tells of has already happened.
class WorkflowJournal
{
public:
    explicit WorkflowJournal(const RunValues& run) : m_run(run) {}

    /// Written and flushed before a payment order leaves; answers the attempt's id, which its
    /// outcome events repeat. Raises JournalError: then nothing may be sent.
    QString intent(std::int32_t code, const PaymentRequest& request);
    /// The creation's answer or failure and the detail's, as the send got them.
    void sendOutcome(std::int32_t code, const QString& attempt, const SendAttempt& sent);
    /// The row now points at the payment.
    void recorded(std::int32_t code, const QString& paymentId);
    void adopted(std::int32_t code, const api::TPagamento& payment);
    void lookup(std::int32_t code, const std::vector<OrderKey>& keys, std::size_t listed,
                const std::vector<std::int32_t>& live, const api::TPagamento* chosen);
    void statusChanged(std::int32_t code, std::int32_t paymentId, const QString& from, const QString& to,
                       std::int32_t paymentStatus);
    void rejection(std::int32_t code, std::int32_t paymentId, bool accepted, const QString& message);
    void error(std::int32_t code, const QString& step, const std::exception& e);

    /// The earlier orders that may have made a payment for this movement: every intent of its
    /// code, whatever it named, and every intent of another code with the same (non-empty) order
    /// reference, less those known to have made none (refused, or failed before a byte left).
    /// Nothing when the journal cannot be read: then a payment may exist that it would show.
    std::optional<std::vector<EarlierIntent>> earlierIntents(std::int32_t code, const QString& order) const;
    /// Of these payments, those the journal ties to another movement than `code`: created for it,
    /// adopted by it or recorded in its row. A journal that cannot be read ties none.
    std::set<std::int32_t> tiedToOtherMovements(std::int32_t code, const std::set<std::int32_t>& payments) const;

    /// The platform refused the order: its HTTP status and message.
    void refused(std::int32_t code, const QString& attempt, int httpStatus, const QString& message);
    /// Live payments the look-up found that the operator must decide on, and what was decided:
    /// "cancel" (cancelled on the platform, then a new order), "keep" (nothing sent),
    /// "authorised" (one is authorised: nothing sent), "escape" (ESC while waiting for a late
    /// creation: nothing sent).
    void choice(std::int32_t code, const QString& decision, const std::vector<std::int32_t>& payments);

private:
    void write(api::JsonValue event, bool durable = false);
    PaymentJournal journal() const;

    const RunValues& m_run;
    bool m_launchWritten = false;
    int m_attempts = 0;
};

/// A short name of a failure's kind for the journal: "not-sent", "no-answer", "server-error",
/// "bad-answer", "table", "journal" or "other".
QString errorKindName(const std::exception& e);

} // namespace kaorvalis::tef
