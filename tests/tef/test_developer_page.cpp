// What the developer page reads from its amount box and the notices it shows.
#include "api/Records.h"
#include "tef/DeveloperPage.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kaorvalis;
using namespace kaorvalis::tef;

namespace {

// Portuguese–Brazil locale, whose decimal mark is the comma: it is why the expected numbers below
// read "10,5" and "1234,56".
const QLocale kBrazil(QLocale::Portuguese, QLocale::Brazil);

// One typed text and what parseTypedAmount must give for it: an amount, or nullopt when the text
// must be refused.
struct TypedAmountCase
{
    const char16_t* text;
    std::optional<long double> amount;
};

class TypedAmount : public ::testing::TestWithParam<TypedAmountCase>
{
};

} // namespace

TEST_P(TypedAmount, TakesEitherDecimalMarkAndRefusesWhatIsNoAmount)
{
    const std::optional<long double> got = parseTypedAmount(QString::fromUtf16(GetParam().text));
    // Checked with ASSERT so that a missing value stops the case before either optional is
    // dereferenced below.
    ASSERT_EQ(got.has_value(), GetParam().amount.has_value());
    if (got) {
        // Both sides are the typed cents divided by 100, so they compare exactly.
        EXPECT_EQ(*got, *GetParam().amount);
    }
}

// Either mark works as the decimal mark, with up to two decimals ("10,505" is refused). A lone ","
// is refused, but ",5" and "10," are taken. Surrounding spaces are trimmed, while an inner space
// is refused. Grouped thousands in either style are refused, as are exponents, currency signs and
// non-ASCII digits. Thirteen integer digits pass; fourteen are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, TypedAmount,
    ::testing::Values(TypedAmountCase{u"10", 10.0L}, TypedAmountCase{u"10,50", 1050 / 100.0L},
                      TypedAmountCase{u"10.50", 1050 / 100.0L}, TypedAmountCase{u" 7,5 ", 750 / 100.0L},
                      TypedAmountCase{u"0,05", 5 / 100.0L}, TypedAmountCase{u",5", 50 / 100.0L},
                      TypedAmountCase{u"10,", 10.0L}, TypedAmountCase{u"-3", -3.0L},
                      TypedAmountCase{u"9999999999999,99", 999999999999999 / 100.0L},
                      TypedAmountCase{u"", std::nullopt}, TypedAmountCase{u"  ", std::nullopt},
                      TypedAmountCase{u"abc", std::nullopt}, TypedAmountCase{u",", std::nullopt},
                      TypedAmountCase{u"1.234,56", std::nullopt}, TypedAmountCase{u"1,234.56", std::nullopt},
                      TypedAmountCase{u"10,505", std::nullopt}, TypedAmountCase{u"1e3", std::nullopt},
                      TypedAmountCase{u"10 50", std::nullopt}, TypedAmountCase{u"R$ 10", std::nullopt},
                      TypedAmountCase{u"\u0661\u0660", std::nullopt},
                      TypedAmountCase{u"10000000000000", std::nullopt}));

// The shortest form in the locale's decimal mark, never grouped: 1234.56 in Brazil gives
// "1234,56", not "1.234,56".
TEST(GeneralNumber, IsShortestAndUngrouped)
{
    EXPECT_EQ(generalNumber(10.0L, kBrazil), QStringLiteral("10"));
    EXPECT_EQ(generalNumber(10.5L, kBrazil), QStringLiteral("10,5"));
    EXPECT_EQ(generalNumber(1234.56L, kBrazil), QStringLiteral("1234,56"));
    EXPECT_EQ(generalNumber(0.1L, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("0.1"));
}

namespace {

// Only the status changes between the notice cases; every other field is fixed so that each notice
// can be compared with exact text.
api::TPagamento paymentWithStatus(int status)
{
    api::TPagamento p;
    p.PaymentUniqueid = 752;
    p.PaymentStatus = status;
    p.PaymentMessage = QStringLiteral("Mensagem");
    p.PaymentOrder().PosId = 106;
    p.PaymentOrder().OrderId = QStringLiteral("ORD123");
    p.PaymentOrder().TransactionType = QStringLiteral("1");
    p.PaymentOrder().Amount = 10.5L;
    p.PaymentOrder().Description = QStringLiteral("Pagamento de teste");
    // Taken by reference so that the fields below are set on the payment's own data, not on a
    // copy.
    api::TPaymentData& d = p.PaymentData();
    d.AuthorizationCode = QStringLiteral("A1B2C3");
    d.AuthorizationDateTime = QStringLiteral("2025-08-05 14:30:00");
    d.NSU = QStringLiteral("000123");
    d.CardholderName = QStringLiteral("JOSÉ DA SILVA");
    d.Brand = QStringLiteral("VISA");
    d.IdPayment = QStringLiteral("PAY-123");
    return p;
}

struct NoticeCase
{
    int status;
    const char16_t* notice;
};

class StatusNotice : public ::testing::TestWithParam<NoticeCase>
{
};

} // namespace

TEST_P(StatusNotice, FollowsThePaymentStatus)
{
    // The expected notices separate their lines with '\r' and have no trailing separator.
    EXPECT_EQ(paymentStatusNotice(paymentWithStatus(GetParam().status), kBrazil),
              QString::fromUtf16(GetParam().notice));
}

// Status 1 lists the order with padded labels, and the amount 10.5 appears as "10,5" through
// kBrazil. Status 4 lists the authorization data. Status 5 is "Cancelado", then the status number
// and message. Any other status (2, -1) has an empty heading line followed by the status number,
// the message and the card data.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusNotice,
    ::testing::Values(
        NoticeCase{1, u"Enviando! : \rpayment_uniqueid: 752\rpos_id:           106\rorder_id:         ORD123\r"
                      u"transaction_type: 1\rValor:            10,5\rdescription:      Pagamento de teste\r"
                      u"Band:             VISA\rNSU:               000123"},
        NoticeCase{4, u"Autorizado/Pago\rA1B2C3\r2025-08-05 14:30:00\r000123\rJOSÉ DA SILVA\rVISA\rPAY-123"},
        NoticeCase{5, u"Cancelado\r5\rMensagem\r000123\rJOSÉ DA SILVA\rVISA\rPAY-123"},
        NoticeCase{2, u"\r2\rMensagem\r000123\rJOSÉ DA SILVA\rVISA\rPAY-123"},
        NoticeCase{-1, u"\r-1\rMensagem\r000123\rJOSÉ DA SILVA\rVISA\rPAY-123"}));

// The same six authorization fields as the status 4 notice, under the heading "sucesso! : ".
TEST(CreatedPaymentNotice, ListsTheAuthorizationData)
{
    EXPECT_EQ(createdPaymentNotice(paymentWithStatus(4).PaymentData()),
              QStringLiteral("sucesso! : \rA1B2C3\r2025-08-05 14:30:00\r000123\rJOSÉ DA SILVA\rVISA\rPAY-123"));
}
