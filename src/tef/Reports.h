#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace kaorvalis::api {
class JsonValue;
class TPagamento;
class TPaymentData;
class TPaymentOrder;
class TRejeitarPagamentoResponse;
} // namespace kaorvalis::api

namespace kaorvalis::tef {

// The lines of the payment reports the operator reads in the log. Labels, spaces and accents are
// the operators' own; values are written unchanged, integers in plain decimal.

/// An amount in the pattern "#,##0.00" of the locale: grouped thousands, two decimals, rounded.
QString formatAmount(long double amount, const QLocale& locale = QLocale::system());

/// "=== title ===" and the payment's id, creation time, status and message (5 lines).
QStringList paymentHeaderLines(const api::TPagamento& payment, const QString& title);

/// The order block, every line after the prefix (8 lines).
QStringList paymentOrderLines(const api::TPaymentOrder& order, const QString& prefix,
                              const QLocale& locale = QLocale::system());

/// The data block, every line after the prefix (10 lines).
QStringList paymentDataLines(const api::TPaymentData& data, const QString& prefix);

/// The rejection heading, "Status: True/False" and the message (3 lines).
QStringList rejectionHeaderLines(const api::TRejeitarPagamentoResponse& answer);

/// The title of the payment inside a rejection report.
QString rejectedPaymentTitle();

/// The line that closes a report block in the log.
QString logSeparator();

/// The whole report of a payment as the log shows it: the header lines, an empty line, the
/// order block, an empty line, the data block, each block indented, and the separator.
QStringList paymentReport(const api::TPagamento& payment, const QString& title);

/// The report of a rejection: its header lines, an empty line and the rejected payment's report.
QStringList rejectionReport(const api::TRejeitarPagamentoResponse& answer);

/// The notice for a generic API answer: "Operação realizada com sucesso!" when its boolean
/// "status" member is true, otherwise "Erro: " and its "message". An answer without "message"
/// raises the JSON reader's member-not-found error.
QString answerNotice(const api::JsonValue& response);

} // namespace kaorvalis::tef
