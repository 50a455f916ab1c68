#include "tef/Send.h"

#include "api/JsonError.h"
#include "api/RecordParsers.h"
#include "api/RestError.h"
#include "api/TDTOrvalis.h"
#include "tef/ErrorText.h"
#include "tef/MovementError.h"
#include "tef/WorkflowJournal.h"

#include <cmath>
#include <optional>

namespace kaorvalis::tef {

bool SendAttempt::confirmed() const
{
    if (detail) {
        return detail->PaymentStatus != 0;
    }
    return created && detailError && created->PaymentUniqueid != 0 && created->PaymentStatus != 0;
}

QString SendAttempt::paymentId() const
{
    return created && created->PaymentUniqueid != 0 ? QString::number(created->PaymentUniqueid) : QString();
}

namespace {

constexpr int kFirstClientError = 400;
constexpr int kFirstServerError = 500;

/// The "message" member of an answer's JSON object; empty when there is none.
QString answerMessage(const api::RestResponse& answer)
{
    const std::optional<api::JsonValue> json = api::parseJson(answer.content);
    const api::JsonValue* message = json && json->isObject() ? json->member(u"message") : nullptr;
    return message && message->kind() == api::JsonValue::Kind::String ? message->text() : QString();
}

} // namespace

SendAttempt sendPayment(api::TDTOrvalis& api, const PaymentRequest& r)
{
    SendAttempt attempt;
    try {
        attempt.created = api.CriarPagamento(r.ClienteChave, r.POSId, r.TransactionType, r.InstallmentCount,
                                             r.InstallmentType, r.Amount, r.OrderID, r.Description);
    } catch (const std::exception& e) {
        attempt.creationError = errorText(e);
        attempt.creationErrorKind = errorKindName(e);
        attempt.creationMayHaveTakenEffect = api::mayHaveTakenEffect(e);
        return attempt;
    }
    // A 4xx answer without a payment is the platform saying no: nothing was created, and the
    // reason is the platform's own message, which support needs to see.
    const int status = api.Response().statusCode;
    if (status >= kFirstClientError && status < kFirstServerError && attempt.created->PaymentUniqueid == 0) {
        attempt.refusalStatus = status;
        attempt.refusalMessage = answerMessage(api.Response());
    }
    try {
        attempt.detail = api.DetalharPagamento(attempt.created->PaymentUniqueid);
    } catch (const std::exception& e) {
        attempt.detailError = errorText(e);
        attempt.detailErrorKind = errorKindName(e);
    }
    return attempt;
}

namespace {

constexpr std::int32_t kStatusPending = 1;
constexpr std::int32_t kStatusAuthorized = 4;
// A lookup reads at most this many pages: 1500 payments for one order reference is no real list.
constexpr std::int32_t kMaxPages = 100;

long long cents(long double amount)
{
    return std::llround(amount * 100.0L);
}

} // namespace

namespace {

bool isNumber(const api::JsonValue* value)
{
    return value && value->kind() == api::JsonValue::Kind::Number;
}

/// The page as the platform's list answers it, or nothing when the answer is anything else.
std::optional<api::JsonValue> listPage(const std::optional<api::JsonValue>& answer, std::int32_t page)
{
    if (!answer || !answer->isObject()) {
        return std::nullopt;
    }
    const api::JsonValue* data = answer->member(u"data");
    const api::JsonValue* current = answer->member(u"current_page");
    if (!data || !data->isArray() || !isNumber(current) || !isNumber(answer->member(u"last_page")) ||
        current->text() != QString::number(page)) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < data->size(); ++i) {
        if (!data->at(i).isObject()) {
            return std::nullopt;
        }
    }
    return answer;
}

[[noreturn]] void notAList(const api::RestResponse& answer, std::int32_t page)
{
    const QString status =
        answer.statusLine.isEmpty() ? QString::number(answer.statusCode) : QString::fromLatin1(answer.statusLine);
    throw MovementError(QStringLiteral("A plataforma não respondeu com a lista de pagamentos (página %1: %2).")
                            .arg(QString::number(page), status));
}

} // namespace

std::vector<std::unique_ptr<api::TPagamento>> listPayments(api::TDTOrvalis& api, const OrderKey& key)
{
    constexpr int kOk = 200;
    std::vector<std::unique_ptr<api::TPagamento>> all;
    for (std::int32_t page = 1;; ++page) {
        std::optional<api::JsonValue> answer;
        try {
            answer = api.ListarPagamentosJSON(key.client, key.pos, key.order, page, QDate(), QDate());
        } catch (const api::JsonTypeError&) {
            notAList(api.Response(), page);
        }
        // A refusal, a proxy's or a gateway's page, a body that is not the list: the platform
        // did not say that no payment exists, so it cannot count as saying so.
        const std::optional<api::JsonValue> list =
            api.Response().statusCode == kOk ? listPage(answer, page) : std::nullopt;
        if (!list) {
            notAList(api.Response(), page);
        }
        const std::unique_ptr<api::TListaPagamentos> parsed = api::ParseListaPagamentos(&*list);
        const bool last = page >= parsed->LastPage;
        if (parsed->Data().empty() && !last) {
            notAList(api.Response(), page);
        }
        for (std::unique_ptr<api::TPagamento>& p : parsed->Data()) {
            all.push_back(std::move(p));
        }
        if (last) {
            return all;
        }
        if (page == kMaxPages) {
            throw MovementError(QStringLiteral("A lista de pagamentos da plataforma não termina."));
        }
    }
}

bool isSamePayment(const api::TPagamento& payment, const PaymentRequest& r)
{
    const api::TPaymentOrder& order = payment.PaymentOrder();
    return order.OrderId == r.OrderID && cents(order.Amount) == cents(r.Amount) && order.PosId == r.POSId;
}

bool isLive(const api::TPagamento& payment)
{
    return payment.PaymentStatus == kStatusPending || isAuthorised(payment);
}

bool isAuthorised(const api::TPagamento& payment)
{
    return payment.PaymentStatus == kStatusAuthorized;
}

} // namespace kaorvalis::tef
