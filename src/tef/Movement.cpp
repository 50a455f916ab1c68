#include "tef/Movement.h"

#include "core/Conversions.h"
#include "table/Table.h"

namespace kaorvalis::tef {

namespace {

constexpr long double kCurrencyScale = 10000.0L;

} // namespace

PaymentRequest paymentRequestOf(table::Table& tefmov, const QString& client, const QString& posId,
                                const QString& installmentType)
{
    PaymentRequest r;
    r.ClienteChave = client;
    r.POSId = StrToIntDef(posId, 0);
    r.TransactionType = tefmov.fieldByName(QStringLiteral("TRAN_TIPO")).asText();
    r.InstallmentCount = StrToIntDef(tefmov.fieldByName(QStringLiteral("NOPARCELAS")).asText(), 1);
    r.InstallmentType = StrToIntDef(installmentType, 1);
    r.Amount = static_cast<long double>(tefmov.fieldByName(QStringLiteral("VALOROP")).asCurrency()) / kCurrencyScale;
    r.Description = tefmov.fieldByName(QStringLiteral("DESCRICAO")).asText();
    r.OrderID = tefmov.fieldByName(QStringLiteral("DOC_NO")).asText();
    return r;
}

bool isSettledStatus(const QString& status)
{
    return status == u"P" || status == u"C" || status == u"R";
}

} // namespace kaorvalis::tef
