/*
 * Builds the payment order a TEFMOV row becomes, and tells settled STATUS texts from pending ones
 * by way of the MovementStatus letter mapping.
 */
#include "tef/Movement.h"

#include "core/Conversions.h"
#include "table/Table.h"
#include "tef/ErpTables.h"
#include "tef/MovementStatus.h"

namespace kaorvalis::tef {

namespace {

// VALOROP holds currency as a whole number with four implied decimals, so 15000 becomes an Amount
// of 1.5.
constexpr long double kCurrencyScale = 10000.0L;

} // namespace

PaymentRequest paymentRequestOf(table::Table& tefmov, const QString& client, const QString& posId,
                                const QString& installmentType)
{
    PaymentRequest r;
    r.ClienteChave = client;
    // A non-numeric or empty POS id becomes 0, while the installment fields below fall back to 1
    // instead.
    r.POSId = StrToIntDef(posId, 0);
    r.TransactionType = tefmov.fieldByName(tefmov::TRAN_TIPO).asText();
    r.InstallmentCount = StrToIntDef(tefmov.fieldByName(tefmov::NOPARCELAS).asText(), 1);
    r.InstallmentType = StrToIntDef(installmentType, 1);
    r.Amount = static_cast<long double>(tefmov.fieldByName(tefmov::VALOROP).asCurrency()) / kCurrencyScale;
    r.Description = tefmov.fieldByName(tefmov::DESCRICAO).asText();
    r.OrderID = tefmov.fieldByName(tefmov::DOC_NO).asText();
    return r;
}

bool isSettledStatus(const QString& status)
{
    const std::optional<MovementStatus> s = statusOf(status);
    // Text that names no status yields nullopt and so counts as pending.
    return s && isSettled(*s);
}

} // namespace kaorvalis::tef
