/*
 * Reads the developer page's amount box and builds the notices the page shows. parseTypedAmount
 * checks the text one character at a time, packs the digits into whole cents with from_chars and
 * divides by 100, so no locale decides where the decimal mark is. generalNumber writes an amount
 * back out in the locale's form. The notice functions join a payment's fields with carriage
 * returns.
 */
#include "tef/DeveloperPage.h"

#include "api/Records.h"

#include <QStringList>

#include <charconv>
#include <cstdint>
#include <string>

namespace kaorvalis::tef {

namespace {

constexpr int kMaxDecimals = 2;
// Thirteen whole digits and two decimals stay within the fifteen significant digits an amount
// is sent with, so the platform receives exactly what was typed.
constexpr int kMaxWholeDigits = 13;
constexpr long double kCentsPerUnit = 100.0L;
constexpr int kGeneralPrecision = 15;
const QChar kCarriageReturn(u'\r');

// Only '0' to '9' pass, while QChar::isDigit would also pass other scripts' digits; the narrowing
// cast to char when the digits are collected depends on this.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::optional<long double> parseTypedAmount(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    // A single leading sign is taken; "-" alone leaves no digits and is refused below.
    if (at < t.size() && (t[at] == u'-' || t[at] == u'+')) {
        negative = t[at] == u'-';
        ++at;
    }
    std::string whole;
    std::string decimals;
    while (at < t.size() && isAsciiDigit(t[at])) {
        whole += static_cast<char>(t[at++].unicode());
    }
    if (at < t.size() && (t[at] == u',' || t[at] == u'.')) {
        ++at;
        while (at < t.size() && isAsciiDigit(t[at])) {
            decimals += static_cast<char>(t[at++].unicode());
        }
    }
    // Any character left over refuses the whole text. In "1.234,56" the scan stops at the comma
    // after decimals "234", so the text is refused. "5," and ",5" pass, since one side of the mark
    // may be empty.
    if (at != t.size() || (whole.empty() && decimals.empty()) || decimals.size() > kMaxDecimals ||
        whole.size() > kMaxWholeDigits) {
        return std::nullopt;
    }
    // The decimals are padded to two places so the string counts cents: "10,5" gives "10"+"5"+"0"
    // = "1050", which is 10.5. At most fifteen digits reach from_chars, far below the int64 limit.
    const std::string digits = whole + decimals + std::string(kMaxDecimals - decimals.size(), '0');
    std::int64_t cents = 0;
    // The result of from_chars is not checked; the string is never empty and holds only digits.
    std::from_chars(digits.data(), digits.data() + digits.size(), cents);
    const long double amount = static_cast<long double>(cents) / kCentsPerUnit;
    return negative ? -amount : amount;
}

QString generalNumber(long double value, const QLocale& locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    // 'g' at precision 15 drops trailing zeros, so 10.50 reads "10.5". It switches to exponent
    // form only from 1e15 up, so the thirteen whole digits that parseTypedAmount allows always
    // print in plain form.
    return plain.toString(static_cast<double>(value), 'g', kGeneralPrecision);
}

QString createdPaymentNotice(const api::TPaymentData& data)
{
    return QStringList{QStringLiteral("sucesso! : "),
                       data.AuthorizationCode,
                       data.AuthorizationDateTime,
                       data.NSU,
                       data.CardholderName,
                       data.Brand,
                       data.IdPayment}
        .join(kCarriageReturn);
}

QString paymentStatusNotice(const api::TPagamento& payment, const QLocale& locale)
{
    const api::TPaymentOrder& order = payment.PaymentOrder();
    const api::TPaymentData& data = payment.PaymentData();
    const QString code = QString::number(payment.PaymentStatus);
    // The status is compared as the text of its number, the same as comparing 1, 4 and 5.
    if (code == u"1") {
        return QStringList{QStringLiteral("Enviando! : "),
                           QStringLiteral("payment_uniqueid: ") + QString::number(payment.PaymentUniqueid),
                           QStringLiteral("pos_id:           ") + QString::number(order.PosId),
                           QStringLiteral("order_id:         ") + order.OrderId,
                           QStringLiteral("transaction_type: ") + order.TransactionType,
                           QStringLiteral("Valor:            ") + generalNumber(order.Amount, locale),
                           QStringLiteral("description:      ") + order.Description,
                           QStringLiteral("Band:             ") + data.Brand,
                           QStringLiteral("NSU:               ") + data.NSU}
            .join(kCarriageReturn);
    }
    if (code == u"4") {
        return QStringList{QStringLiteral("Autorizado/Pago"),
                           data.AuthorizationCode,
                           data.AuthorizationDateTime,
                           data.NSU,
                           data.CardholderName,
                           data.Brand,
                           data.IdPayment}
            .join(kCarriageReturn);
    }
    // Only status 5 gets a name; any other code leaves the first line empty, with the code on the
    // line after it.
    const QString statusText = code == u"5" ? QStringLiteral("Cancelado") : QString();
    return QStringList{statusText,          code,       payment.PaymentMessage, data.NSU,
                       data.CardholderName, data.Brand, data.IdPayment}
        .join(kCarriageReturn);
}

} // namespace kaorvalis::tef
