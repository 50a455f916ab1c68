#include "tef/Send.h"

#include "api/RestError.h"
#include "api/TDTOrvalis.h"
#include "tef/ErrorText.h"
#include "tef/MovementError.h"
#include "tef/WorkflowJournal.h"

#include <cmath>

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

std::vector<std::unique_ptr<api::TPagamento>> listPayments(api::TDTOrvalis& api, const PaymentRequest& r)
{
    std::vector<std::unique_ptr<api::TPagamento>> all;
    for (std::int32_t page = 1;; ++page) {
        const std::unique_ptr<api::TListaPagamentos> list =
            api.ListarPagamentos(r.ClienteChave, r.POSId, r.OrderID, page, QDate(), QDate());
        for (std::unique_ptr<api::TPagamento>& p : list->Data()) {
            all.push_back(std::move(p));
        }
        if (page >= list->LastPage || list->Data().empty()) {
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
    return payment.PaymentStatus == kStatusPending || payment.PaymentStatus == kStatusAuthorized;
}

} // namespace kaorvalis::tef
