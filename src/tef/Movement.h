#pragma once

#include <QString>

#include <cstdint>

namespace kaorvalis::table {
class Table;
}

namespace kaorvalis::tef {

/// The arguments of the payment order a movement becomes, in the order CriarPagamento takes them.
struct PaymentRequest
{
    QString ClienteChave;
    std::int32_t POSId = 0;
    QString TransactionType;
    std::int32_t InstallmentCount = 1;
    std::int32_t InstallmentType = 1;
    long double Amount = 0.0L;
    QString OrderID;
    QString Description;
};

/// Maps the current row of TEFMOV onto a payment order for the provider's client key and POS id
/// (CLIENT_ID, CLIENT_IDS). The installment type is the developer page's text, "1" unless a
/// developer changed it. A POS id that is not a whole number is no POS (0); installments and
/// installment type that are not whole numbers count as 1. Reads TRAN_TIPO, NOPARCELAS,
/// VALOROP, DESCRICAO and DOC_NO in this order; an engine error passes to the caller before
/// anything is sent.
PaymentRequest paymentRequestOf(table::Table& tefmov, const QString& client, const QString& posId,
                                const QString& installmentType);

/// True for the STATUS letters of a payment that will not change any more: "P" (authorised and
/// paid), "C" and "R" (cancelled). The whole field text is compared, so a blank or a longer text
/// is still pending.
bool isSettledStatus(const QString& status);

} // namespace kaorvalis::tef
