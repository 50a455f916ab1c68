/*
 * Checks the sandbox payment API through the client. It covers the pending-to-authorised lifecycle
 * driven by consult counts or elapsed seconds, increasing ids, cancel rules and 404s. It also
 * covers the outcomes scripted by the amount's cents, validation of bad bodies, bearer
 * authentication, and the paged, filtered payment list. Parameterised suites cover several
 * authorise-after values, each scripted cents value and each invalid field. raw() sends requests
 * the typed client cannot build, such as bodies that are not JSON or odd Authorization headers.
 */
#include "SandboxFixture.h"

#include "api/JsonError.h"
#include "api/RestError.h"

#include <QRegularExpression>

using namespace kaorvalis;
using namespace kaorvalis::api;
using namespace kaorvalis::sandbox;
using namespace kaorvalis::sandbox::testing;
using namespace Qt::StringLiterals;

namespace {

// Local date-time without a zone, as in "2024-01-31 12:00:00" style answers.
const QRegularExpression kDateTime(u"^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);
// ISO date-time with six fraction digits and a trailing Z.
const QRegularExpression kIsoDateTime(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$"_s);
// Exactly six digits, the form NSU and authorisation codes must take.
const QRegularExpression kDigits6(u"^\\d{6}$"_s);

// Asserts every field an authorisation fills: ids and names present, NSU and authorisation code of
// six digits, and an acquirer CNPJ of 14 characters.
void expectCompleteAuthorisation(const TPaymentData& d)
{
    EXPECT_EQ(d.PosId, kDemoPos);
    EXPECT_FALSE(d.IdPayment.isEmpty());
    EXPECT_FALSE(d.CardholderName.isEmpty());
    EXPECT_FALSE(d.Brand.isEmpty());
    EXPECT_TRUE(kDigits6.match(d.NSU).hasMatch()) << d.NSU.toStdString();
    EXPECT_TRUE(kDigits6.match(d.AuthorizationCode).hasMatch()) << d.AuthorizationCode.toStdString();
    EXPECT_FALSE(d.AcquirerBanco.isEmpty());
    EXPECT_EQ(d.AcquirerCNPJ.size(), 14);
}

// Returns the message of a thrown kaorvalis::Error, or "no error" when the call returns normally.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const kaorvalis::Error& e) {
        return e.message();
    }
    return u"no error"_s;
}

// The parameter is the number of consults that stay pending before authorisation.
class LifecycleTest : public SandboxTest, public ::testing::WithParamInterface<int>
{
};

} // namespace

TEST_P(LifecycleTest, PendingUntilTheConfiguredConsultsThenAuthorisedWithCompleteData)
{
    const int authorizeAfter = GetParam();
    // The first steps run after restart() applies the parameter. A new payment must echo every
    // order field and carry empty authorisation data.
    restart(defaultSettings(authorizeAfter));
    const auto created = client->CriarPagamento(QString::fromUtf16(kDemoKey), kDemoPos, u"2"_s, 3, 1, 10.5L, u"PED-7"_s,
                                                u"Venda \u00e7/x"_s);
    EXPECT_GT(created->PaymentUniqueid, 0);
    EXPECT_EQ(created->PaymentStatus, kPending);
    EXPECT_FALSE(created->PaymentMessage.isEmpty());
    EXPECT_TRUE(kDateTime.match(created->CreatedAt).hasMatch()) << created->CreatedAt.toStdString();
    const TPaymentOrder& o = created->PaymentOrder();
    EXPECT_EQ(o.PosId, kDemoPos);
    EXPECT_EQ(o.TransactionType, u"2"_s);
    EXPECT_EQ(o.InstallmentCount, 3);
    EXPECT_EQ(o.InstallmentType, 1);
    EXPECT_EQ(o.Amount, 10.5L);
    EXPECT_EQ(o.OrderId, u"PED-7"_s);
    EXPECT_EQ(o.Description, u"Venda \u00e7/x"_s);
    EXPECT_EQ(created->PaymentData().PosId, kDemoPos);
    EXPECT_TRUE(created->PaymentData().NSU.isEmpty());
    EXPECT_TRUE(created->PaymentData().IdPayment.isEmpty());

    // The payment stays pending for exactly authorizeAfter consults and authorises on the next
    // one. For example, with 3 the consults 1 to 3 are pending and the fourth authorises.
    for (int consult = 1; consult <= authorizeAfter; ++consult) {
        EXPECT_EQ(client->DetalharPagamento(created->PaymentUniqueid)->PaymentStatus, kPending)
            << "consult " << consult;
    }
    const auto authorised = client->DetalharPagamento(created->PaymentUniqueid);
    EXPECT_EQ(authorised->PaymentStatus, kAuthorised);
    EXPECT_EQ(authorised->PaymentUniqueid, created->PaymentUniqueid);
    EXPECT_EQ(authorised->CreatedAt, created->CreatedAt);
    EXPECT_EQ(authorised->PaymentOrder().Amount, 10.5L);
    expectCompleteAuthorisation(authorised->PaymentData());
    EXPECT_TRUE(kDateTime.match(authorised->PaymentData().AuthorizationDateTime).hasMatch());

    // A further consult must return the same NSU, so authorisation data is made only once.
    const auto again = client->DetalharPagamento(created->PaymentUniqueid);
    EXPECT_EQ(again->PaymentStatus, kAuthorised);
    EXPECT_EQ(again->PaymentData().NSU, authorised->PaymentData().NSU) << "an authorisation never changes";
}

// 0 covers the edge where the very first consult authorises.
INSTANTIATE_TEST_SUITE_P(AuthorizeAfter, LifecycleTest, ::testing::Values(0, 1, 3));

TEST_F(SandboxTest, UniqueIdsPaymentIdsAndNsusIncrease)
{
    // With authorise-after 0, each first detail authorises, so NSU and payment id exist on every
    // pass. NSUs are compared as text, which orders them by value only because they always have
    // six digits.
    restart(defaultSettings(0));
    int lastUniqueid = 0;
    int lastIdPayment = 0;
    QString lastNsu;
    for (int i = 0; i < 3; ++i) {
        const auto created = pay(20);
        const auto p = client->DetalharPagamento(created->PaymentUniqueid);
        EXPECT_GT(p->PaymentUniqueid, lastUniqueid);
        EXPECT_GT(p->PaymentData().IdPayment.toInt(), lastIdPayment);
        EXPECT_GT(p->PaymentData().NSU, lastNsu);
        lastUniqueid = p->PaymentUniqueid;
        lastIdPayment = p->PaymentData().IdPayment.toInt();
        lastNsu = p->PaymentData().NSU;
    }
}

TEST_F(SandboxTest, AuthorisesAfterTheConfiguredSecondsWithoutConsults)
{
    // 1000 consults keeps consults from authorising, so only time can. With 30 s configured, a
    // clock offset of 29 leaves the payment pending and 30 authorises it. The authorisation is
    // seen here through the list, not a detail call.
    Server::Settings settings = defaultSettings(1000);
    settings.platform.authorizeSeconds = 30;
    restart(std::move(settings));
    const int id = pay(15)->PaymentUniqueid;
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kPending);
    clockOffsetSeconds = 29;
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kPending);
    clockOffsetSeconds = 30;
    const auto list = client->ListarPagamentos({}, 0, {}, 0, {}, {});
    ASSERT_EQ(list->Data().size(), 1u);
    EXPECT_EQ(list->Data()[0]->PaymentStatus, kAuthorised);
    expectCompleteAuthorisation(list->Data()[0]->PaymentData());
}

// ---- cancel rules

TEST_F(SandboxTest, CancelOfAPendingPaymentMakesItCancelledWithoutNsu)
{
    // Cancelling a pending payment succeeds, and later consults never authorise it. A second
    // cancel fails with the already-cancelled message.
    const int id = pay(30)->PaymentUniqueid;
    const auto answer = client->RejeitarPagamento(id);
    EXPECT_TRUE(answer->Status);
    EXPECT_FALSE(answer->Message.isEmpty());
    EXPECT_EQ(answer->Data().PaymentUniqueid, id);
    EXPECT_EQ(answer->Data().PaymentStatus, kCancelled);
    EXPECT_TRUE(answer->Data().PaymentData().NSU.isEmpty());

    for (int consult = 0; consult < 4; ++consult) {
        const auto p = client->DetalharPagamento(id);
        EXPECT_EQ(p->PaymentStatus, kCancelled) << "a cancelled payment is never authorised";
        EXPECT_TRUE(p->PaymentData().NSU.isEmpty());
    }
    const auto second = client->RejeitarPagamento(id);
    EXPECT_FALSE(second->Status);
    EXPECT_EQ(second->Message, u"Pagamento já está cancelado."_s);
}

TEST_F(SandboxTest, AnAuthorisedPaymentCannotBeCancelled)
{
    // With authorise-after 0, the detail call authorises before the cancel. The cancel must then
    // be refused and leave status and NSU unchanged.
    restart(defaultSettings(0));
    const int id = pay(30)->PaymentUniqueid;
    const QString nsu = client->DetalharPagamento(id)->PaymentData().NSU;
    const auto answer = client->RejeitarPagamento(id);
    EXPECT_FALSE(answer->Status);
    EXPECT_EQ(answer->Message, u"Pagamento já autorizado não pode ser cancelado."_s);
    EXPECT_EQ(answer->Data().PaymentStatus, kAuthorised);
    EXPECT_EQ(answer->Data().PaymentData().NSU, nsu);
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kAuthorised);
}

TEST_F(SandboxTest, UnknownPaymentsAnswer404WithAMessage)
{
    // The typed detail call yields a record with id 0 instead of throwing. The raw requests
    // confirm 404 both for an unknown id and for a non-numeric one.
    const auto detail = client->DetalharPagamentoJSON(99);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->member(u"message")->text(), u"Pagamento não encontrado."_s);
    EXPECT_EQ(client->DetalharPagamento(99)->PaymentUniqueid, 0);
    const auto cancel = client->RejeitarPagamento(99);
    EXPECT_FALSE(cancel->Status);
    EXPECT_EQ(cancel->Message, u"Pagamento não encontrado."_s);
    EXPECT_EQ(cancel->Data().PaymentUniqueid, 0);
    EXPECT_EQ(
        raw("GET", "/api/pagamentos/by-uniqueid/99", {}, "Bearer " + QString::fromUtf16(kToken).toStdString()).status,
        404);
    EXPECT_EQ(
        raw("GET", "/api/pagamentos/by-uniqueid/x1", {}, "Bearer " + QString::fromUtf16(kToken).toStdString()).status,
        404);
}

// ---- scripted outcomes

namespace {

// finalStatus is what every consult from the third on returns. hasNsu says whether authorisation
// data is filled, and isoDateTime chooses which date format it must match.
struct ScriptedCase
{
    const char* name;
    long double amount;
    int finalStatus;
    bool hasNsu;
    bool isoDateTime;
};

void PrintTo(const ScriptedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ScriptedOutcomeTest : public SandboxTest, public ::testing::WithParamInterface<ScriptedCase>
{
};

} // namespace

TEST_P(ScriptedOutcomeTest, EndsAsScriptedAfterTheConsults)
{
    const ScriptedCase& c = GetParam();
    const int id = pay(c.amount)->PaymentUniqueid;
    // Two consults stay pending before the scripted outcome appears, and three more check that it
    // is stable.
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kPending);
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kPending);
    for (int consult = 0; consult < 3; ++consult) {
        const auto p = client->DetalharPagamento(id);
        EXPECT_EQ(p->PaymentStatus, c.finalStatus);
        EXPECT_EQ(!p->PaymentData().NSU.isEmpty(), c.hasNsu);
        if (c.hasNsu) {
            expectCompleteAuthorisation(p->PaymentData());
            const QRegularExpression& format = c.isoDateTime ? kIsoDateTime : kDateTime;
            EXPECT_TRUE(format.match(p->PaymentData().AuthorizationDateTime).hasMatch())
                << p->PaymentData().AuthorizationDateTime.toStdString();
        }
    }
}

// The cents of the amount pick the outcome. Whole amounts and .50 authorise, and .51 authorises
// then ends cancelled but keeps its NSU. .52 never leaves pending, .54 ends cancelled without an
// NSU, and .55 authorises with an ISO date-time.
INSTANTIATE_TEST_SUITE_P(Cents, ScriptedOutcomeTest,
                         ::testing::Values(ScriptedCase{"Plain", 10.00L, kAuthorised, true, false},
                                           ScriptedCase{"Cents50", 99.50L, kAuthorised, true, false},
                                           ScriptedCase{"DeclinedAfterAuthorisation", 10.51L, kCancelled, true, false},
                                           ScriptedCase{"PendingForever", 10.52L, kPending, false, false},
                                           ScriptedCase{"CancelledAtTerminal", 1234.54L, kCancelled, false, false},
                                           ScriptedCase{"IsoDateTime", 0.55L, kAuthorised, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SandboxTest, ScriptedDetailFailureAnswers503ButTheListAndCancelWork)
{
    // At .53 every detail answers 503, yet the list still shows the payment pending and a cancel
    // succeeds.
    const int id = pay(7.53L)->PaymentUniqueid;
    for (int consult = 0; consult < 4; ++consult) {
        EXPECT_EQ(failureOf([&] { client->DetalharPagamento(id); }), u"HTTP/1.1 503 Service Unavailable"_s);
    }
    const auto list = client->ListarPagamentos({}, 0, {}, 0, {}, {});
    ASSERT_EQ(list->Data().size(), 1u);
    EXPECT_EQ(list->Data()[0]->PaymentStatus, kPending);
    EXPECT_TRUE(client->RejeitarPagamento(id)->Status);
}

TEST_F(SandboxTest, ScriptedLostCreateAnswerStillCreatesThePayment)
{
    // At .56 the create answers 500 but the payment is stored, and it is found by its order id
    // LOST-1. It then takes two pending consults and authorises on the third.
    EXPECT_EQ(failureOf([&] { pay(8.56L, u"LOST-1"_s); }), u"HTTP/1.1 500 Internal Server Error"_s);
    const auto list = client->ListarPagamentos({}, 0, u"LOST-1"_s, 0, {}, {});
    ASSERT_EQ(list->Data().size(), 1u);
    const int id = list->Data()[0]->PaymentUniqueid;
    EXPECT_EQ(list->Data()[0]->PaymentStatus, kPending);
    for (int consult = 0; consult < 2; ++consult) {
        EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kPending);
    }
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kAuthorised);
}

TEST_F(SandboxTest, ScriptedRefusalCreatesNothing)
{
    // At .57 the create is refused with a message. pay() then yields id 0, nothing is listed, and
    // the next payment still gets id 1.
    const auto answer =
        client->CriarPagamentoJSON(QString::fromUtf16(kDemoKey), kDemoPos, u"1"_s, 1, 0, 5.57L, u"PED"_s, {});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->member(u"message")->text().isEmpty());
    EXPECT_EQ(pay(5.57L)->PaymentUniqueid, 0);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, {})->Total, 0);
    EXPECT_EQ(pay(5.00L)->PaymentUniqueid, 1) << "a refusal takes no unique id";
}

// ---- bad bodies

namespace {

// One invalid create: the values passed to the client and the exact message expected in the 422
// body.
struct BadPaymentCase
{
    const char* name;
    QString clienteChave;
    std::int32_t posId;
    QString transactionType;
    std::int32_t installmentCount;
    long double amount;
    QString message;
};

void PrintTo(const BadPaymentCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadPaymentTest : public SandboxTest, public ::testing::WithParamInterface<BadPaymentCase>
{
};

} // namespace

TEST_P(BadPaymentTest, Answers422WithAMessageAndCreatesNothing)
{
    const BadPaymentCase& c = GetParam();
    // The JSON variant returns the error body so its message can be compared, and the list must
    // stay empty afterwards.
    const auto answer = client->CriarPagamentoJSON(c.clienteChave, c.posId, c.transactionType, c.installmentCount, 0,
                                                   c.amount, u"PED"_s, {});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->member(u"message"));
    EXPECT_EQ(answer->member(u"message")->text(), c.message);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, {})->Total, 0);
}

// The amount range of 0,01 to 999999999,99 is probed at zero, at a negative value and at 1e20.
INSTANTIATE_TEST_SUITE_P(
    Payments, BadPaymentTest,
    ::testing::Values(
        BadPaymentCase{"NoClientKey", {}, 1, u"1"_s, 1, 10, u"O campo cliente_chave é obrigatório."_s},
        BadPaymentCase{"UnknownClient", u"nobody"_s, 1, u"1"_s, 1, 10, u"O cliente_chave informado é inválido."_s},
        BadPaymentCase{"UnknownPos", u"sandbox-demo"_s, 99, u"1"_s, 1, 10, u"O pos_id informado é inválido."_s},
        BadPaymentCase{
            "NoTransactionType", u"sandbox-demo"_s, 1, {}, 1, 10, u"O campo transaction_type é obrigatório."_s},
        BadPaymentCase{"NoInstallments", u"sandbox-demo"_s, 1, u"1"_s, 0, 10,
                       u"O campo installment_count deve ser pelo menos 1."_s},
        BadPaymentCase{"ZeroAmount", u"sandbox-demo"_s, 1, u"1"_s, 1, 0,
                       u"O campo amount deve estar entre 0,01 e 999999999,99."_s},
        BadPaymentCase{"NegativeAmount", u"sandbox-demo"_s, 1, u"1"_s, 1, -10,
                       u"O campo amount deve estar entre 0,01 e 999999999,99."_s},
        BadPaymentCase{"HugeAmount", u"sandbox-demo"_s, 1, u"1"_s, 1, 1e20L,
                       u"O campo amount deve estar entre 0,01 e 999999999,99."_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SandboxTest, BodiesThatAreNotAPaymentOrderAnswer422)
{
    const std::string bearer = "Bearer " + QString::fromUtf16(kToken).toStdString();
    // Covers bodies the typed client cannot send: not JSON, an array, an empty body, and fields of
    // the wrong JSON type, each with its own message.
    const std::pair<std::string, QString> cases[] = {
        {"not json", u"O corpo da requisição deve ser um objeto JSON."_s},
        {"[1,2]", u"O corpo da requisição deve ser um objeto JSON."_s},
        {"", u"O corpo da requisição deve ser um objeto JSON."_s},
        {R"({"cliente_chave":"sandbox-demo","transaction_type":"1","installment_count":1,"installment_type":0,)"
         R"("amount":"dez"})",
         u"O campo amount deve ser um número."_s},
        {R"({"cliente_chave":"sandbox-demo","transaction_type":"1","installment_count":1.5,"installment_type":0,)"
         R"("amount":1})",
         u"O campo installment_count deve ser um número inteiro."_s},
        {R"({"cliente_chave":7,"transaction_type":"1","installment_count":1,"installment_type":0,"amount":1})",
         u"O campo cliente_chave deve ser um texto."_s},
    };
    for (const auto& [body, text] : cases) {
        const RawAnswer answer = raw("POST", "/api/pagamentos", body, bearer);
        EXPECT_EQ(answer.status, 422) << body;
        ASSERT_TRUE(answer.json) << body;
        EXPECT_EQ(answer.json->member(u"message")->text(), text) << body;
    }
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, {})->Total, 0);
}

TEST_F(SandboxTest, AnAmountGivenAsTextIsEchoedAsANumber)
{
    const std::string bearer = "Bearer " + QString::fromUtf16(kToken).toStdString();
    // An amount given as "12.30" and an installment count given as "2" are accepted. The answer
    // echoes the amount as the number 12.3 and keeps pos_id as null.
    const RawAnswer answer =
        raw("POST", "/api/pagamentos",
            R"({"cliente_chave":"sandbox-demo","pos_id":null,"transaction_type":"1","installment_count":"2",)"
            R"("installment_type":0,"amount":"12.30"})",
            bearer);
    EXPECT_EQ(answer.status, 201);
    EXPECT_NE(answer.body.find(R"("amount":12.3,)"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(R"("pos_id":null)"), std::string::npos) << answer.body;
}

// ---- authentication

TEST_F(SandboxTest, EveryApiRequestWithoutTheRightBearerTokenIs401)
{
    // A wrong token gives the Unauthenticated message, and pay() yields id 0 because the create is
    // refused.
    client->SetToken(u"wrong-token"_s);
    const auto answer = client->DetalharClienteJSON(QString::fromUtf16(kDemoKey));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->member(u"message")->text(), u"Unauthenticated."_s);
    EXPECT_EQ(pay(10)->PaymentUniqueid, 0);

    const std::string token = QString::fromUtf16(kToken).toStdString();
    // Each header is refused with 401 and a JSON message: none at all, a bare Bearer, the token
    // without a scheme, the Basic scheme, and the token with an extra prefix.
    for (const std::optional<std::string>& authorization :
         {std::optional<std::string>(), std::optional<std::string>("Bearer"), std::optional<std::string>(token),
          std::optional<std::string>("Basic " + token), std::optional<std::string>("Bearer x" + token)}) {
        const RawAnswer r = raw("GET", "/api/clientes", {}, authorization);
        EXPECT_EQ(r.status, 401) << authorization.value_or("(none)");
        ASSERT_TRUE(r.json);
        EXPECT_TRUE(r.json->member(u"message"));
    }
    // With the right token restored, the list confirms that the refused create stored nothing.
    client->SetToken(QString::fromUtf16(kToken));
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, {})->Total, 0) << "the refused payment was not made";
}

// ---- lists

TEST_F(SandboxTest, PaymentListPagesAndFilters)
{
    const auto other = client->CriarCliente(1, u"99888777000166"_s, u"Outra Loja"_s, u"Rui"_s, 0, {}, {}, {});
    const auto otherPos = client->CriarPOS(other->Chave, u"Caixa 9"_s);
    // Even i gives PAR, so 9 of the 17 demo payments are PAR. Adding the other client's PAR
    // payment makes the PAR filter count 10 and the total 18.
    for (int i = 0; i < 17; ++i) {
        pay(10 + i, i % 2 ? u"IMPAR"_s : u"PAR"_s);
    }
    client->CriarPagamento(other->Chave, otherPos->Id, u"1"_s, 1, 0, 40, u"PAR"_s, {});

    // Pages hold 15 rows, so page 1 has ids 1 to 15 and page 2 has the last 3 with ToPage 18. A
    // page argument of 0 yields page 1, and page 3 is empty.
    const auto first = client->ListarPagamentos({}, 0, {}, 0, {}, {});
    EXPECT_EQ(first->Total, 18);
    EXPECT_EQ(first->PerPage, 15);
    EXPECT_EQ(first->CurrentPage, 1);
    EXPECT_EQ(first->LastPage, 2);
    EXPECT_EQ(first->ToPage, 15);
    ASSERT_EQ(first->Data().size(), 15u);
    EXPECT_EQ(first->Data()[0]->PaymentUniqueid, 1);
    EXPECT_EQ(first->Data()[14]->PaymentUniqueid, 15);

    const auto second = client->ListarPagamentos({}, 0, {}, 2, {}, {});
    EXPECT_EQ(second->CurrentPage, 2);
    EXPECT_EQ(second->ToPage, 18);
    ASSERT_EQ(second->Data().size(), 3u);
    EXPECT_EQ(second->Data()[2]->PaymentUniqueid, 18);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 3, {}, {})->Data().size(), 0u);

    // Dates come from the fixture's fixed clock start, so every payment falls on that day. A
    // from-date of the next day or a to-date of the day before excludes everything, and a client
    // key with a space matches none.
    const QDate today = kClockStart.date();
    EXPECT_EQ(client->ListarPagamentos(QString::fromUtf16(kDemoKey), 0, {}, 0, {}, {})->Total, 17);
    EXPECT_EQ(client->ListarPagamentos({}, otherPos->Id, {}, 0, {}, {})->Total, 1);
    EXPECT_EQ(client->ListarPagamentos({}, 0, u"PAR"_s, 0, {}, {})->Total, 10);
    EXPECT_EQ(client->ListarPagamentos(other->Chave, 0, u"PAR"_s, 0, today, today)->Total, 1);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, today.addDays(1), {})->Total, 0);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, today.addDays(-1))->Total, 0);
    EXPECT_EQ(client->ListarPagamentos(u"a b"_s, 0, {}, 0, {}, {})->Total, 0);
}
