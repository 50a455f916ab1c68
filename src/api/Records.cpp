/*
 * Constructs the owned parts up front and guards their setters, so PaymentOrder(), PaymentData()
 * and Data() can always dereference without a check.
 */
#include "api/Records.h"

namespace kaorvalis::api {

TPagamento::TPagamento()
    : FPaymentOrder(std::make_unique<TPaymentOrder>()), FPaymentData(std::make_unique<TPaymentData>())
{
}

void TPagamento::setPaymentOrder(std::unique_ptr<TPaymentOrder> order)
{
    // A null argument leaves the current part in place rather than emptying the pointer.
    if (order) {
        FPaymentOrder = std::move(order);
    }
}

void TPagamento::setPaymentData(std::unique_ptr<TPaymentData> data)
{
    if (data) {
        FPaymentData = std::move(data);
    }
}

TRejeitarPagamentoResponse::TRejeitarPagamentoResponse() : FData(std::make_unique<TPagamento>())
{
}

void TRejeitarPagamentoResponse::setData(std::unique_ptr<TPagamento> data)
{
    if (data) {
        FData = std::move(data);
    }
}

} // namespace kaorvalis::api
