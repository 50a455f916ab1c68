#pragma once

#include "tef/PaymentJournal.h"

#include <QString>

#include <cstdint>
#include <exception>

namespace kaorvalis::api {
class TPagamento;
}

namespace kaorvalis::tef {

struct PaymentRequest;
struct RunValues;
struct SendAttempt;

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
    void lookup(std::int32_t code, const QString& order, std::size_t listed, const api::TPagamento* chosen);
    void statusChanged(std::int32_t code, std::int32_t paymentId, const QString& from, const QString& to,
                       std::int32_t paymentStatus);
    void rejection(std::int32_t code, std::int32_t paymentId, bool accepted, const QString& message);
    void error(std::int32_t code, const QString& step, const std::exception& e);

    /// True unless every earlier intent to create a payment for this movement and order reference
    /// is known to have failed before its request left. A journal that cannot be read answers
    /// true: the platform is asked instead.
    bool mayHaveEarlierPayment(std::int32_t code, const QString& order) const;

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
