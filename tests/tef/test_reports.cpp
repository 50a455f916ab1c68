// The lines of the payment reports and the notice of a generic answer.
#include "api/Json.h"
#include "api/JsonError.h"
#include "api/Records.h"
#include "tef/Reports.h"

#include <gtest/gtest.h>

using namespace kaorvalis;
using namespace kaorvalis::tef;

namespace {

// Checks the text helpers of the payment reports: formatAmount, the header, order and data line
// lists of a payment, the rejection heading, and answerNotice for a generic platform answer.
// AmountCase pairs an amount and a locale with the expected text, covering thousands grouping, two
// decimals and rounding of both signs. The line-list tests use a default-built TPagamento, so
// every line must still appear, with zeros for numbers and empty text for strings. The order and
// data lists start their heading with the given indent, and their items carry two more spaces than
// that indent.
struct AmountCase
{
    long double amount;
    QLocale::Language language;
    QLocale::Territory territory;
    const char* text;
};

class Amount : public ::testing::TestWithParam<AmountCase>
{
};

} // namespace

TEST_P(Amount, GroupsThousandsWithTwoDecimals)
{
    const AmountCase& c = GetParam();
    EXPECT_EQ(formatAmount(c.amount, QLocale(c.language, c.territory)), QString::fromLatin1(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, Amount,
    ::testing::Values(AmountCase{1234.5L, QLocale::Portuguese, QLocale::Brazil, "1.234,50"},
                      AmountCase{10.0L, QLocale::Portuguese, QLocale::Brazil, "10,00"},
                      AmountCase{0.0L, QLocale::Portuguese, QLocale::Brazil, "0,00"},
                      AmountCase{1234567.891L, QLocale::Portuguese, QLocale::Brazil, "1.234.567,89"},
                      AmountCase{1234567.891L, QLocale::English, QLocale::UnitedStates, "1,234,567.89"},
                      AmountCase{-15.255L, QLocale::English, QLocale::UnitedStates, "-15.26"},
                      AmountCase{0.005L, QLocale::English, QLocale::UnitedStates, "0.01"}));

TEST(Reports, EmptyPaymentStillGivesEveryLine)
{
    const api::TPagamento empty;
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    // With an empty second argument, the first line is "===  ===", with nothing between the two
    // marks.
    EXPECT_EQ(
        paymentHeaderLines(empty, QString()),
        QStringList({QStringLiteral("===  ==="), QStringLiteral("Payment Unique ID: 0"), QStringLiteral("Criado em: "),
                     QStringLiteral("Status Pagamento: 0"), QStringLiteral("Mensagem Pagamento: ")}));
    EXPECT_EQ(paymentOrderLines(empty.PaymentOrder(), QStringLiteral("  "), brazil),
              QStringList({QStringLiteral("  PAYMENT ORDER:"), QStringLiteral("    POS ID: 0"),
                           QStringLiteral("    Tipo Parcelamento: 0"), QStringLiteral("    Tipo Transação: "),
                           QStringLiteral("    Qtd Parcelas: 0"), QStringLiteral("    Valor: 0,00"),
                           QStringLiteral("    Order ID: "), QStringLiteral("    Descrição: ")}));
    EXPECT_EQ(paymentDataLines(empty.PaymentData(), QStringLiteral("  ")),
              QStringList({QStringLiteral("  PAYMENT DATA:"), QStringLiteral("    POS ID: 0"),
                           QStringLiteral("    ID Payment: "), QStringLiteral("    Nome Portador: "),
                           QStringLiteral("    Bandeira: "), QStringLiteral("    NSU: "),
                           QStringLiteral("    Código Autorização: "), QStringLiteral("    Data/Hora Autorização: "),
                           QStringLiteral("    Banco Adquirente: "), QStringLiteral("    CNPJ Adquirente: ")}));
}

TEST(Reports, NegativeNumbersKeepTheirSign)
{
    api::TPagamento p;
    p.PaymentStatus = -3;
    p.PaymentOrder().PosId = -7;
    EXPECT_EQ(paymentHeaderLines(p, QStringLiteral("T"))[3], QStringLiteral("Status Pagamento: -3"));
    // Called without a locale and with an empty indent, the items start with two spaces. The
    // negative POS id keeps its minus sign, as the status does in the header.
    EXPECT_EQ(paymentOrderLines(p.PaymentOrder(), QString())[1], QStringLiteral("  POS ID: -7"));
}

TEST(Reports, RejectionHeading)
{
    api::TRejeitarPagamentoResponse r;
    r.Message = QStringLiteral("Pagamento cancelado");
    // The boolean Status is written as "False" or "True", capitalised.
    EXPECT_EQ(rejectionHeaderLines(r),
              QStringList({QStringLiteral("=== REJEIÇÃO DE PAGAMENTO ==="), QStringLiteral("Status: False"),
                           QStringLiteral("Mensagem: Pagamento cancelado")}));
    r.Status = true;
    EXPECT_EQ(rejectionHeaderLines(r)[1], QStringLiteral("Status: True"));
}

TEST(Reports, AnswerNoticeTakesSuccessFromTheStatusMember)
{
    const auto answer = [](const char* json) { return *api::parseJson(QString::fromUtf8(json)); };
    EXPECT_EQ(answerNotice(answer(R"({"status":true,"message":"ok"})")),
              QStringLiteral("Operação realizada com sucesso!"));
    EXPECT_EQ(answerNotice(answer(R"({"status":false,"message":"Pagamento já cancelado"})")),
              QStringLiteral("Erro: Pagamento já cancelado"));
    // An answer with no status member counts as a failure, and its message is shown after "Erro:".
    EXPECT_EQ(answerNotice(answer(R"({"message":"sem status"})")), QStringLiteral("Erro: sem status"));
    // Without a message member, answerNotice throws JsonPathError even when status is true, so the
    // message is read on the success branch too.
    EXPECT_THROW(answerNotice(answer(R"({"status":true})")), api::JsonPathError);
}
