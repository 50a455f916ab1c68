/*
 * Records a movement's send workflow as JSON events in the company's payment journal and reads
 * them back to guide later sends. Each event is built by event, which stamps its name and the
 * movement code, and goes through write, which first adds one launch event per object. intent
 * returns an attempt id that sendOutcome and refused carry, so earlierIntents can match each
 * earlier order with its outcome. tiedToOtherMovements finds which payments other codes already
 * created, adopted or recorded. A failed read is only warned about, and the reader returns nullopt
 * or an empty set.
 */
#include "tef/WorkflowJournal.h"

#include "api/JsonError.h"
#include "api/Records.h"
#include "api/RestError.h"
#include "core/eFuncoes2019.h"
#include "platform/File.h"
#include "table/TableError.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "tef/RunValues.h"
#include "tef/Send.h"

#include <QDateTime>
#include <QtGlobal>

namespace kaorvalis::tef {

namespace {

using api::JsonValue;

JsonValue text(const QString& value)
{
    return JsonValue::string(value);
}

JsonValue number(std::int64_t value)
{
    return JsonValue::integer(value);
}

JsonValue event(const char* name, std::int32_t code)
{
    JsonValue e = JsonValue::object();
    e.add(QStringLiteral("event"), text(QString::fromLatin1(name)));
    e.add(QStringLiteral("code"), number(code));
    return e;
}

/// A member's text; empty when the member is missing or is an object, an array or null.
QString memberText(const JsonValue& e, const char16_t* name)
{
    const JsonValue* m = e.member(QStringView(name));
    return m && (m->kind() == JsonValue::Kind::String || m->kind() == JsonValue::Kind::Number) ? m->text() : QString();
}

JsonValue numbers(const std::vector<std::int32_t>& values)
{
    JsonValue list = JsonValue::array();
    for (const std::int32_t v : values) {
        list.append(number(v));
    }
    return list;
}

// Readers still compare the code member exactly, because for code 12 this fragment is also a
// prefix of "code":123.
QByteArray codeNeedle(std::int32_t code)
{
    return "\"code\":" + QByteArray::number(code);
}

// Quoted through JsonValue so the attempt is spelled as the journal writes it, quotes and escapes
// included.
QByteArray attemptNeedle(const QString& attempt)
{
    return "\"attempt\":" + JsonValue::string(attempt).toJson().toUtf8();
}

// Two decimals through double, so 12.5 becomes "12.50".
QString amountText(long double amount)
{
    return QString::number(static_cast<double>(amount), 'f', 2);
}

} // namespace

// Classifies by dynamic type. A RestError whose kind has no case falls through to the later checks
// and ends as other.
QString errorKindName(const std::exception& e)
{
    if (const auto* rest = dynamic_cast<const api::RestError*>(&e)) {
        switch (rest->kind()) {
        case api::RestErrorKind::NotSent:
            return QStringLiteral("not-sent");
        case api::RestErrorKind::NoAnswer:
            return QStringLiteral("no-answer");
        case api::RestErrorKind::ServerError:
            return QStringLiteral("server-error");
        }
    }
    if (dynamic_cast<const api::JsonTypeError*>(&e) || dynamic_cast<const api::JsonPathError*>(&e) ||
        dynamic_cast<const api::JsonConversionError*>(&e)) {
        return QStringLiteral("bad-answer");
    }
    if (dynamic_cast<const table::TableError*>(&e)) {
        return QStringLiteral("table");
    }
    if (dynamic_cast<const JournalError*>(&e)) {
        return QStringLiteral("journal");
    }
    return QStringLiteral("other");
}

// Each read and write builds its own PaymentJournal from the run's company directory.
PaymentJournal WorkflowJournal::journal() const
{
    return PaymentJournal(m_run.sDiretorioEmpresa);
}

void WorkflowJournal::write(JsonValue e, bool durable)
{
    const PaymentJournal j = journal();
    try {
        // The launch event precedes this object's first event. The flag is set only after the
        // append succeeds, so a failed append is retried with the next event, and the event itself
        // is not written that time either.
        if (!m_launchWritten) {
            JsonValue launch = event("launch", m_run.iCodigoLan);
            launch.add(QStringLiteral("option"), number(static_cast<std::int32_t>(m_run.iOpcao_atalho)));
            launch.add(QStringLiteral("operator"), text(m_run.sUsuario));
            launch.add(QStringLiteral("copy"), text(m_run.sCopia));
            launch.add(QStringLiteral("version"), text(VersaoExe()));
            j.append(launch);
            m_launchWritten = true;
        }
        j.append(e, durable);
    } catch (const JournalError& error) {
        // Only a durable event makes the caller fail; any other is warned about and lost, and the
        // workflow goes on.
        if (durable) {
            throw;
        }
        qWarning("%s", error.what());
    }
}

QString WorkflowJournal::intent(std::int32_t code, const PaymentRequest& r)
{
    // Process id, milliseconds since the epoch and a per-object counter, as in pid-ms-1. The
    // counter keeps two intents within one millisecond apart.
    const QString attempt = QStringLiteral("%1-%2-%3")
                                .arg(platform::processId())
                                .arg(QDateTime::currentMSecsSinceEpoch())
                                .arg(++m_attempts);
    JsonValue e = event("intent", code);
    e.add(QStringLiteral("attempt"), text(attempt));
    e.add(QStringLiteral("order"), text(r.OrderID));
    e.add(QStringLiteral("amount"), text(amountText(r.Amount)));
    e.add(QStringLiteral("client"), text(r.ClienteChave));
    e.add(QStringLiteral("pos"), number(r.POSId));
    // Durable, so a failed write raises JournalError and the caller learns that the intent is not
    // on record.
    write(std::move(e), true);
    return attempt;
}

void WorkflowJournal::sendOutcome(std::int32_t code, const QString& attempt, const SendAttempt& sent)
{
    // A failed creation has no detail to report, since sendPayment returns before asking for it.
    if (sent.creationError) {
        JsonValue e = event("create-failed", code);
        e.add(QStringLiteral("attempt"), text(attempt));
        e.add(QStringLiteral("kind"), text(sent.creationErrorKind));
        e.add(QStringLiteral("maybe_created"), JsonValue::boolean(sent.creationMayHaveTakenEffect));
        e.add(QStringLiteral("message"), text(*sent.creationError));
        write(std::move(e));
        return;
    }
    // A refused entry is what earlierIntents reads as no payment made.
    if (sent.refused()) {
        refused(code, attempt, sent.refusalStatus, sent.refusalMessage);
    } else {
        JsonValue created = event("created", code);
        created.add(QStringLiteral("attempt"), text(attempt));
        created.add(QStringLiteral("payment"), number(sent.created->PaymentUniqueid));
        created.add(QStringLiteral("status"), number(sent.created->PaymentStatus));
        write(std::move(created));
    }
    if (sent.detail) {
        JsonValue e = event("detail", code);
        e.add(QStringLiteral("payment"), number(sent.detail->PaymentUniqueid));
        e.add(QStringLiteral("status"), number(sent.detail->PaymentStatus));
        write(std::move(e));
    } else if (sent.detailError) {
        JsonValue e = event("error", code);
        e.add(QStringLiteral("step"), text(QStringLiteral("detail")));
        e.add(QStringLiteral("kind"), text(sent.detailErrorKind));
        e.add(QStringLiteral("message"), text(*sent.detailError));
        write(std::move(e));
    }
}

void WorkflowJournal::recorded(std::int32_t code, const QString& paymentId)
{
    JsonValue e = event("recorded", code);
    // Empty or non-numeric text is written as 0.
    e.add(QStringLiteral("payment"), number(paymentId.toLongLong()));
    write(std::move(e));
}

void WorkflowJournal::adopted(std::int32_t code, const api::TPagamento& payment)
{
    JsonValue e = event("adopt", code);
    e.add(QStringLiteral("payment"), number(payment.PaymentUniqueid));
    e.add(QStringLiteral("status"), number(payment.PaymentStatus));
    write(std::move(e));
}

void WorkflowJournal::lookup(std::int32_t code, const std::vector<OrderKey>& keys, std::size_t listed,
                             const std::vector<std::int32_t>& live, const api::TPagamento* chosen)
{
    JsonValue e = event("lookup", code);
    JsonValue asked = JsonValue::array();
    for (const OrderKey& key : keys) {
        JsonValue k = JsonValue::object();
        k.add(QStringLiteral("order"), text(key.order));
        k.add(QStringLiteral("client"), text(key.client));
        k.add(QStringLiteral("pos"), number(key.pos));
        asked.append(std::move(k));
    }
    e.add(QStringLiteral("keys"), std::move(asked));
    e.add(QStringLiteral("listed"), number(static_cast<std::int64_t>(listed)));
    e.add(QStringLiteral("live"), numbers(live));
    // Null when nothing was adopted, so every lookup entry has the member.
    e.add(QStringLiteral("adopt"), chosen ? number(chosen->PaymentUniqueid) : JsonValue::null());
    write(std::move(e));
}

void WorkflowJournal::refused(std::int32_t code, const QString& attempt, int httpStatus, const QString& message)
{
    JsonValue e = event("refused", code);
    e.add(QStringLiteral("attempt"), text(attempt));
    e.add(QStringLiteral("http_status"), number(httpStatus));
    e.add(QStringLiteral("message"), text(message));
    write(std::move(e));
}

void WorkflowJournal::choice(std::int32_t code, const QString& decision, const std::vector<std::int32_t>& payments)
{
    JsonValue e = event("choice", code);
    e.add(QStringLiteral("choice"), text(decision));
    e.add(QStringLiteral("payments"), numbers(payments));
    write(std::move(e));
}

void WorkflowJournal::statusChanged(std::int32_t code, std::int32_t paymentId, const QString& from, const QString& to,
                                    std::int32_t paymentStatus)
{
    JsonValue e = event("status", code);
    e.add(QStringLiteral("payment"), number(paymentId));
    e.add(QStringLiteral("from"), text(from));
    e.add(QStringLiteral("to"), text(to));
    e.add(QStringLiteral("payment_status"), number(paymentStatus));
    write(std::move(e));
}

void WorkflowJournal::rejection(std::int32_t code, std::int32_t paymentId, bool accepted, const QString& message)
{
    JsonValue e = event("reject", code);
    e.add(QStringLiteral("payment"), number(paymentId));
    e.add(QStringLiteral("accepted"), JsonValue::boolean(accepted));
    e.add(QStringLiteral("message"), text(message));
    write(std::move(e));
}

void WorkflowJournal::error(std::int32_t code, const QString& step, const std::exception& failure)
{
    JsonValue e = event("error", code);
    e.add(QStringLiteral("step"), text(step));
    e.add(QStringLiteral("kind"), text(errorKindName(failure)));
    e.add(QStringLiteral("message"), text(errorText(failure)));
    write(std::move(e));
}

std::optional<std::vector<EarlierIntent>> WorkflowJournal::earlierIntents(std::int32_t code, const QString& order) const
{
    std::vector<JsonValue> events;
    std::vector<QByteArray> needles{codeNeedle(code)};
    // With an empty reference, only this code's own intents are found.
    if (!order.isEmpty()) {
        needles.push_back("\"order\":" + text(order).toJson().toUtf8());
    }
    try {
        // nullopt tells the caller the journal could not be read, which differs from having no
        // earlier order.
        events = journal().eventsWith(needles);
    } catch (const JournalError& error) {
        qWarning("%s", error.what());
        return std::nullopt;
    }
    std::vector<EarlierIntent> intents;
    std::vector<QByteArray> otherAttempts;
    for (const JsonValue& e : events) {
        if (memberText(e, u"event") != u"intent") {
            continue;
        }
        // The code member is compared exactly, since the fragment search can bring events of other
        // codes.
        const bool own = memberText(e, u"code") == QString::number(code);
        if (!own && (order.isEmpty() || memberText(e, u"order") != order)) {
            continue;
        }
        EarlierIntent intent;
        intent.code = memberText(e, u"code").toInt();
        intent.attempt = memberText(e, u"attempt");
        intent.key = OrderKey{memberText(e, u"order"), memberText(e, u"client"), memberText(e, u"pos").toInt()};
        // event never adds a time member, so an intent without a readable one gets an invalid
        // time, which mayStillArrive skips.
        intent.time = QDateTime::fromString(memberText(e, u"time"), Qt::ISODateWithMs);
        if (!own) {
            // Outcome events carry no order member, since only intent adds it. Another code's
            // outcomes must therefore be found by attempt in a second read, while this code's
            // outcomes already matched the code needle.
            otherAttempts.push_back(attemptNeedle(intent.attempt));
        }
        intents.push_back(std::move(intent));
    }
    if (!otherAttempts.empty()) {
        try {
            const std::vector<JsonValue> more = journal().eventsWith(otherAttempts);
            events.insert(events.end(), more.begin(), more.end());
        } catch (const JournalError& error) {
            qWarning("%s", error.what());
            return std::nullopt;
        }
    }
    std::vector<EarlierIntent> counted;
    for (EarlierIntent& intent : intents) {
        // An intent is dropped once any event of its attempt shows that no payment can exist: a
        // refused event, or a create-failed event whose maybe_created is explicitly false. An
        // intent with empty attempt text is always kept.
        bool madeNone = false;
        for (const JsonValue& later : events) {
            if (memberText(later, u"attempt") != intent.attempt || intent.attempt.isEmpty()) {
                continue;
            }
            const QString name = memberText(later, u"event");
            if (name == u"refused") {
                madeNone = true;
            } else if (name == u"create-failed") {
                const JsonValue* maybe = later.member(u"maybe_created");
                // A missing or non-boolean maybe_created counts as maybe created.
                madeNone = maybe && maybe->kind() == JsonValue::Kind::False;
                intent.outcome = EarlierIntent::Outcome::MaybeCreated;
            } else if (name == u"created") {
                intent.outcome = EarlierIntent::Outcome::Answered;
            }
        }
        if (!madeNone) {
            counted.push_back(std::move(intent));
        }
    }
    return counted;
}

std::set<std::int32_t> WorkflowJournal::tiedToOtherMovements(std::int32_t code,
                                                             const std::set<std::int32_t>& payments) const
{
    std::set<std::int32_t> tied;
    // No payments, so no read.
    if (payments.empty()) {
        return tied;
    }
    std::vector<QByteArray> needles;
    for (const std::int32_t id : payments) {
        // One needle per id; each id is checked again against the set below, since 12 also matches
        // 123.
        needles.push_back("\"payment\":" + QByteArray::number(id));
    }
    std::vector<JsonValue> events;
    try {
        events = journal().eventsWith(needles);
    } catch (const JournalError& error) {
        qWarning("%s", error.what());
        // On a failed read, no payment counts as tied, so liveOwnable may treat it as this
        // movement's.
        return tied;
    }
    for (const JsonValue& e : events) {
        const QString name = memberText(e, u"event");
        const std::int32_t payment = memberText(e, u"payment").toInt();
        // Only events that bind a payment to a code count; detail, status and reject entries name
        // payments without owning them.
        if ((name == u"created" || name == u"adopt" || name == u"recorded") && payments.count(payment) > 0 &&
            memberText(e, u"code") != QString::number(code)) {
            tied.insert(payment);
        }
    }
    return tied;
}

} // namespace kaorvalis::tef
