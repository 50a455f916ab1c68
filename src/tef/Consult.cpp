/*
 * Turns the platform's numeric payment status into what a consult shows and writes into the
 * current TEFMOV row. consultOutcome picks the wait text and the known and authorized flags.
 * writeConsultStatus writes the matching movement status, and writeAuthorization fills the
 * authorization columns, cutting the date and time out of the platform's text by position. Only
 * statuses 1, 4 and 5 are handled; any other gives an empty outcome and writes nothing.
 */
#include "tef/Consult.h"

#include "api/Records.h"
#include "core/Conversions.h"
#include "core/eFuncoes2019.h"
#include "table/Table.h"
#include "tef/ErpTables.h"
#include "tef/MovementStatus.h"

namespace kaorvalis::tef {

namespace {

// These three codes choose both the outcome in consultOutcome and the STATUS letter in
// writeConsultStatus, so a code added to one switch needs the other.
constexpr std::int32_t kStatusPending = 1;
constexpr std::int32_t kStatusAuthorized = 4;
constexpr std::int32_t kStatusCancelled = 5;

// The platform's texts put the date first: year in 1-4, month in 6-7, day in 9-10, one
// separator, then the time; a text not so ordered is still cut at these places.
constexpr qsizetype kDateLength = 10;
// Position 10 is the separator between date and time, so the time starts one place after the
// date's ten characters.
constexpr qsizetype kTimeStart = 11;
constexpr qsizetype kTimeLength = 10;

const QChar kCarriageReturn(u'\r');

} // namespace

ConsultOutcome consultOutcome(std::int32_t paymentStatus)
{
    switch (paymentStatus) {
    case kStatusPending:
        // Braced in member order: wait text, authorized, known.
        return {QStringLiteral("Enviando"), false, true};
    case kStatusAuthorized:
        return {QStringLiteral("Autorizado/Pago"), true, true};
    case kStatusCancelled:
        return {QStringLiteral("Cancelado"), false, true};
    default:
        return {};
    }
}

void writeConsultStatus(table::Table& tefmov, std::int32_t paymentStatus, const QString& nsu)
{
    switch (paymentStatus) {
    case kStatusPending:
        writeStatus(tefmov, MovementStatus::Sent);
        break;
    case kStatusAuthorized:
        writeStatus(tefmov, MovementStatus::Paid);
        break;
    case kStatusCancelled:
        // Cancelled before the card was read, or after, when the acquirer gave an NSU.
        writeStatus(tefmov, nsu.isEmpty() ? MovementStatus::Rejected : MovementStatus::Cancelled);
        break;
    default:
        break;
    }
}

void writeAuthorization(table::Table& tefmov, const api::TPaymentData& data)
{
    const auto put = [&tefmov](const QString& column, const QString& value) {
        tefmov.fieldByName(column).setText(value);
    };
    put(tefmov::P_ID, data.IdPayment);
    put(tefmov::P_HOLD, data.CardholderName);
    put(tefmov::P_BAND, data.Brand);
    put(tefmov::P_NSU, data.NSU);
    put(tefmov::P_CODAUTH, data.AuthorizationCode);
    put(tefmov::P_AUT_DT, authorizationDate(data.AuthorizationDateTime));
    put(tefmov::P_AUT_HR, authorizationTime(data.AuthorizationDateTime));
    // Older ERP tables have no acquirer columns; ADQ_NOME comes with ADQ_CNPJ.
    if (tefmov.hasColumn(tefmov::ADQ_CNPJ)) {
        put(tefmov::ADQ_CNPJ, data.AcquirerCNPJ);
        put(tefmov::ADQ_NOME, data.AcquirerBanco);
    }
}

QString authorizationDate(const QString& authorizationDateTime)
{
    const QString d = authorizationDateTime.left(kDateLength);
    // For "2025-08-05 14:30:00", d is "2025-08-05"; the day "05" comes first, then "08" from
    // position 5, then "2025" from the first four characters, giving "05/08/2025".
    return Direita(d, 2) + QLatin1Char('/') + d.mid(5, 2) + QLatin1Char('/') + d.left(4);
}

QString authorizationTime(const QString& authorizationDateTime)
{
    // QString::mid stops at the end of the text, so a time shorter than ten characters is returned
    // whole, and a text of eleven characters or fewer gives an empty time.
    return authorizationDateTime.mid(kTimeStart, kTimeLength);
}

QString unknownStatusText(const api::TPagamento& payment)
{
    // Status 9 with message "X" and an empty NSU gives "\r9\rX\r\r\r\r".
    return kCarriageReturn + QString::number(payment.PaymentStatus) + kCarriageReturn + payment.PaymentMessage +
           kCarriageReturn + payment.PaymentData().NSU + QString(3, kCarriageReturn);
}

QString consultClosingLine(const ConsultOutcome& outcome)
{
    return outcome.waitText + QLatin1Char(' ');
}

std::int32_t uniqueIdOf(const QString& uniqueIdText)
{
    return StrToIntDef(uniqueIdText, 0);
}

} // namespace kaorvalis::tef
