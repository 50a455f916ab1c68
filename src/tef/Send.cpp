#include "tef/Send.h"

#include "api/TDTOrvalis.h"
#include "tef/ErrorText.h"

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
        return attempt;
    }
    try {
        attempt.detail = api.DetalharPagamento(attempt.created->PaymentUniqueid);
    } catch (const std::exception& e) {
        attempt.detailError = errorText(e);
    }
    return attempt;
}

} // namespace kaorvalis::tef
