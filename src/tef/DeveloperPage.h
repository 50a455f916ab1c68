#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace kaorvalis::api {
class TPagamento;
class TPaymentData;
} // namespace kaorvalis::api

namespace kaorvalis::tef {

// What the developer page reads from its boxes and the notices it shows.

/// An amount as an operator types it: an optional sign, digits, and at most one decimal mark,
/// comma or full stop, with at most two decimals after it; blanks around it are ignored. "10",
/// "10,50" and "10.50" are amounts; "1.234,56", "10,505", "1e3" and an empty text are not,
/// since reading them in any way could charge another amount than the one meant.
std::optional<long double> parseTypedAmount(const QString& text);

/// A number in the shortest general form of the locale, without digit grouping: 10 reads "10",
/// 10.5 reads "10,5" under Brazilian settings.
QString generalNumber(long double value, const QLocale& locale = QLocale::system());

/// The notice of a created payment the platform has moved on: "sucesso! : " and the
/// authorization data, one per line.
QString createdPaymentNotice(const api::TPaymentData& data);

/// The notice of a consulted payment: the sending notice for status 1, the authorisation notice
/// for status 4, the status, its code and message for any other.
QString paymentStatusNotice(const api::TPagamento& payment, const QLocale& locale = QLocale::system());

} // namespace kaorvalis::tef
