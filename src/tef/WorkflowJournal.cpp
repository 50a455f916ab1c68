#include "tef/WorkflowJournal.h"

#include "api/JsonError.h"
#include "api/Records.h"
#include "api/RestError.h"
#include "core/eFuncoes2019.h"
#include "table/TableError.h"
#include "tef/ErrorText.h"
#include "tef/Movement.h"
#include "tef/RunValues.h"
#include "tef/Send.h"

#include <QDateTime>
#include <QtGlobal>

#include <unistd.h>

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

QString amountText(long double amount)
{
    return QString::number(static_cast<double>(amount), 'f', 2);
}

} // namespace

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

PaymentJournal WorkflowJournal::journal() const
{
    return PaymentJournal(m_run.sDiretorioEmpresa);
}

void WorkflowJournal::write(JsonValue e, bool durable)
{
    const PaymentJournal j = journal();
    try {
        if (!m_launchWritten) {
            JsonValue launch = event("launch", m_run.iCodigoLan);
            launch.add(QStringLiteral("option"), number(m_run.iOpcao_atalho));
            launch.add(QStringLiteral("operator"), text(m_run.sUsuario));
            launch.add(QStringLiteral("copy"), text(m_run.sCopia));
            launch.add(QStringLiteral("version"), text(VersaoExe()));
            j.append(launch);
            m_launchWritten = true;
        }
        j.append(e, durable);
    } catch (const JournalError& error) {
        if (durable) {
            throw;
        }
        qWarning("%s", error.what());
    }
}

QString WorkflowJournal::intent(std::int32_t code, const PaymentRequest& r)
{
    const QString attempt = QStringLiteral("%1-%2-%3")
                                .arg(::getpid())
                                .arg(QDateTime::currentMSecsSinceEpoch())
                                .arg(++m_attempts);
    JsonValue e = event("intent", code);
    e.add(QStringLiteral("attempt"), text(attempt));
    e.add(QStringLiteral("order"), text(r.OrderID));
    e.add(QStringLiteral("amount"), text(amountText(r.Amount)));
    e.add(QStringLiteral("client"), text(r.ClienteChave));
    e.add(QStringLiteral("pos"), number(r.POSId));
    write(std::move(e), true);
    return attempt;
}

void WorkflowJournal::sendOutcome(std::int32_t code, const QString& attempt, const SendAttempt& sent)
{
    if (sent.creationError) {
        JsonValue e = event("create-failed", code);
        e.add(QStringLiteral("attempt"), text(attempt));
        e.add(QStringLiteral("kind"), text(sent.creationErrorKind));
        e.add(QStringLiteral("maybe_created"), JsonValue::boolean(sent.creationMayHaveTakenEffect));
        e.add(QStringLiteral("message"), text(*sent.creationError));
        write(std::move(e));
        return;
    }
    JsonValue created = event("created", code);
    created.add(QStringLiteral("attempt"), text(attempt));
    created.add(QStringLiteral("payment"), number(sent.created->PaymentUniqueid));
    created.add(QStringLiteral("status"), number(sent.created->PaymentStatus));
    write(std::move(created));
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

void WorkflowJournal::lookup(std::int32_t code, const QString& order, std::size_t listed,
                             const api::TPagamento* chosen)
{
    JsonValue e = event("lookup", code);
    e.add(QStringLiteral("order"), text(order));
    e.add(QStringLiteral("listed"), number(static_cast<std::int64_t>(listed)));
    e.add(QStringLiteral("adopt"), chosen ? number(chosen->PaymentUniqueid) : JsonValue::null());
    write(std::move(e));
}

void WorkflowJournal::statusChanged(std::int32_t code, std::int32_t paymentId, const QString& from,
                                    const QString& to, std::int32_t paymentStatus)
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

bool WorkflowJournal::mayHaveEarlierPayment(std::int32_t code, const QString& order) const
{
    std::vector<JsonValue> events;
    try {
        events = journal().eventsOf(code);
    } catch (const JournalError& error) {
        qWarning("%s", error.what());
        return true;
    }
    for (const JsonValue& e : events) {
        if (memberText(e, u"event") != u"intent" || memberText(e, u"order") != order) {
            continue;
        }
        const QString attempt = memberText(e, u"attempt");
        bool surelyNotCreated = false;
        for (const JsonValue& later : events) {
            if (memberText(later, u"event") == u"create-failed" && memberText(later, u"attempt") == attempt) {
                const JsonValue* maybe = later.member(u"maybe_created");
                surelyNotCreated = maybe && maybe->kind() == JsonValue::Kind::False;
            }
        }
        if (!surelyNotCreated) {
            return true;
        }
    }
    return false;
}

} // namespace kaorvalis::tef
