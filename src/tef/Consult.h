#pragma once

#include <QString>

#include <cstdint>

namespace kaorvalis::api {
class TPagamento;
class TPaymentData;
} // namespace kaorvalis::api

namespace kaorvalis::table {
class Table;
}

namespace kaorvalis::tef {

/// What a consult makes of the platform's payment status.
struct ConsultOutcome
{
    /// "Enviando", "Autorizado/Pago", "Cancelado"; empty for a status the program does not know.
    QString waitText;
    /// Status 4: the authorization columns are written.
    bool authorized = false;
    /// Status 1, 4 or 5; any other leaves the row as it was and is shown to the operator.
    bool known = false;
};

ConsultOutcome consultOutcome(std::int32_t paymentStatus);

/// Writes the STATUS letter of a payment status into the row being edited: 1 "E", 4 "P",
/// 5 "R", or "C" when the payment has an NSU. Other statuses write nothing.
void writeConsultStatus(table::Table& tefmov, std::int32_t paymentStatus, const QString& nsu);

/// Writes P_ID, P_HOLD, P_BAND, P_NSU, P_CODAUTH, P_AUT_DT, P_AUT_HR in this order and, when the
/// table has ADQ_CNPJ, ADQ_CNPJ and ADQ_NOME. A failing column leaves the ones before it written.
void writeAuthorization(table::Table& tefmov, const api::TPaymentData& data);

/// The authorization date and time cut by position from the platform's text, taken to be
/// year-month-day first: "2025-08-05 14:30:00" gives "05/08/2025" and "14:30:00". Shorter or
/// differently ordered texts are cut all the same.
QString authorizationDate(const QString& authorizationDateTime);
QString authorizationTime(const QString& authorizationDateTime);

/// The message box of a status the program does not know: status, message and NSU on lines of
/// their own, between an empty first line and three trailing line ends.
QString unknownStatusText(const api::TPagamento& payment);

/// The closing line of a consult: the wait text and one space.
QString consultClosingLine(const ConsultOutcome& outcome);

/// The payment id a movement's UNIQUEID text names; 0 when it is not a whole number.
std::int32_t uniqueIdOf(const QString& uniqueIdText);

} // namespace kaorvalis::tef
