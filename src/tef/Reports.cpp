/*
 * Builds the text lines of payment and rejection reports for the operator's log, and the notice
 * shown for a generic API answer. Small block builders return lists with a fixed number of lines.
 * paymentReport joins the header, order and data blocks with empty lines and ends with the
 * separator. rejectionReport puts its own header before a whole paymentReport, so both reports
 * close with the same separator.
 */
#include "tef/Reports.h"

#include "api/Json.h"
#include "api/JsonReaders.h"
#include "api/Records.h"

namespace kaorvalis::tef {

namespace {

// Every amount is rounded to two decimals: 1234.5 in a locale that groups with "." and uses ","
// for decimals becomes "1.234,50".
constexpr int kAmountDecimals = 2;
// Indents the order and data blocks inside a payment report; their field lines add two more
// spaces, so fields sit four spaces in.
const QString kBlockPrefix = QStringLiteral("  ");

// Fixed capitalised words, shown as "Status: True" or "Status: False" in a rejection heading.
QString boolText(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace

QString formatAmount(long double amount, const QLocale& locale)
{
    QLocale grouped = locale;
    // Clears OmitGroupSeparator on a copy, so thousands are grouped even when the given locale
    // omits them, and the caller's locale is left as it was.
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    return grouped.toString(static_cast<double>(amount), 'f', kAmountDecimals);
}

QStringList paymentHeaderLines(const api::TPagamento& payment, const QString& title)
{
    return {
        QStringLiteral("=== ") + title + QStringLiteral(" ==="),
        QStringLiteral("Payment Unique ID: ") + QString::number(payment.PaymentUniqueid),
        QStringLiteral("Criado em: ") + payment.CreatedAt,
        QStringLiteral("Status Pagamento: ") + QString::number(payment.PaymentStatus),
        QStringLiteral("Mensagem Pagamento: ") + payment.PaymentMessage,
    };
}

QStringList paymentOrderLines(const api::TPaymentOrder& order, const QString& prefix, const QLocale& locale)
{
    return {
        prefix + QStringLiteral("PAYMENT ORDER:"),
        prefix + QStringLiteral("  POS ID: ") + QString::number(order.PosId),
        prefix + QStringLiteral("  Tipo Parcelamento: ") + QString::number(order.InstallmentType),
        prefix + QStringLiteral("  Tipo Transação: ") + order.TransactionType,
        prefix + QStringLiteral("  Qtd Parcelas: ") + QString::number(order.InstallmentCount),
        prefix + QStringLiteral("  Valor: ") + formatAmount(order.Amount, locale),
        prefix + QStringLiteral("  Order ID: ") + order.OrderId,
        prefix + QStringLiteral("  Descrição: ") + order.Description,
    };
}

QStringList paymentDataLines(const api::TPaymentData& data, const QString& prefix)
{
    return {
        prefix + QStringLiteral("PAYMENT DATA:"),
        prefix + QStringLiteral("  POS ID: ") + QString::number(data.PosId),
        prefix + QStringLiteral("  ID Payment: ") + data.IdPayment,
        prefix + QStringLiteral("  Nome Portador: ") + data.CardholderName,
        prefix + QStringLiteral("  Bandeira: ") + data.Brand,
        prefix + QStringLiteral("  NSU: ") + data.NSU,
        prefix + QStringLiteral("  Código Autorização: ") + data.AuthorizationCode,
        prefix + QStringLiteral("  Data/Hora Autorização: ") + data.AuthorizationDateTime,
        prefix + QStringLiteral("  Banco Adquirente: ") + data.AcquirerBanco,
        prefix + QStringLiteral("  CNPJ Adquirente: ") + data.AcquirerCNPJ,
    };
}

QStringList rejectionHeaderLines(const api::TRejeitarPagamentoResponse& answer)
{
    return {
        QStringLiteral("=== REJEIÇÃO DE PAGAMENTO ==="),
        QStringLiteral("Status: ") + boolText(answer.Status),
        QStringLiteral("Mensagem: ") + answer.Message,
    };
}

QString rejectedPaymentTitle()
{
    return QStringLiteral("DADOS DO PAGAMENTO REJEITADO");
}

QString logSeparator()
{
    return QStringLiteral("=====================================");
}

QStringList paymentReport(const api::TPagamento& payment, const QString& title)
{
    // Gives 5 + 1 + 8 + 1 + 10 + 1 = 26 lines.
    QStringList lines = paymentHeaderLines(payment, title);
    lines.append(QString());
    lines += paymentOrderLines(payment.PaymentOrder(), kBlockPrefix);
    lines.append(QString());
    lines += paymentDataLines(payment.PaymentData(), kBlockPrefix);
    lines.append(logSeparator());
    return lines;
}

QStringList rejectionReport(const api::TRejeitarPagamentoResponse& answer)
{
    QStringList lines = rejectionHeaderLines(answer);
    lines.append(QString());
    // The rejected payment is reported under a fixed title, which makes 3 + 1 + 26 = 30 lines in
    // all.
    lines += paymentReport(answer.Data(), rejectedPaymentTitle());
    return lines;
}

QString answerNotice(const api::JsonValue& response)
{
    // Read before the status check, so an answer without "message" raises even when its status is
    // true.
    const QString message = response.valueAt(QStringLiteral("message"));
    if (api::JSONBool(&response, u"status")) {
        return QStringLiteral("Operação realizada com sucesso!");
    }
    return QStringLiteral("Erro: ") + message;
}

} // namespace kaorvalis::tef
