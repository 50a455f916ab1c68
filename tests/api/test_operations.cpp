/*
 * Checks the request each TDTOrvalis operation sends and how its answers become results.
 * OperationTest runs a record-returning call and its JSON twin against the same TestServer, and
 * requires both to send one identical request: method, target with its query encoding, bearer
 * header and body. ApiTest and the standalone tests then cover connection reuse, server errors
 * carrying the status line, non-JSON and wrong-kind answers, a base URL changed between calls,
 * connection failure text, the raw request head, and the built-in settings with their environment
 * override.
 */
#include "api/JsonError.h"
#include "api/RestError.h"
#include "api/TDTOrvalis.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QString>

#include <functional>
#include <optional>
#include <set>

using namespace kaorvalis::api;
using namespace kaorvalis::api::testing;
using namespace Qt::StringLiterals;

namespace {

// A fixed token lets each request's Authorization header be compared; SetUp installs it on the
// handle before any call.
constexpr char16_t kTestToken[] = u"test-token-0123";

// record and twin are the two forms of one operation. method, target and body describe the single
// request that each form must send.
struct OperationCase
{
    const char* name;
    std::function<void(TDTOrvalis&)> record;
    std::function<void(TDTOrvalis&)> twin;
    const char* method;
    const char* target;
    std::optional<std::string> body; // nullopt: no content
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name;
}

class OperationTest : public ::testing::TestWithParam<OperationCase>
{
protected:
    // Runs before each case, so every call goes to this fixture's own server and carries the test
    // token.
    void SetUp() override
    {
        api.setBaseURL(server.baseUrl());
        api.SetToken(QString::fromUtf16(kTestToken));
    }

    // Shared by both forms of a case. A case with a body must send it as application/json, byte
    // for byte. A case without one must send no Content-Type header and an empty body.
    void expectRequest(const RecordedRequest& r)
    {
        const OperationCase& c = GetParam();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        // Compared without printing: the header carries a token.
        EXPECT_TRUE(r.header("Authorization") == "Bearer " + QString::fromUtf16(kTestToken).toStdString())
            << "Authorization differs";
        if (c.body) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_EQ(r.body, *c.body);
        } else {
            EXPECT_FALSE(r.hasHeader("Content-Type"));
            EXPECT_EQ(r.body, "");
        }
    }

    TestServer server;
    TDTOrvalis api;
};

const QDate kAug1(2025, 8, 1);
const QDate kAug31(2025, 8, 31);

} // namespace

// The server is cleared between the two calls, so the count of one and lastRequest refer to the
// twin's request alone.
TEST_P(OperationTest, RecordFormAndTwinSendTheSameExactRequest)
{
    GetParam().record(api);
    ASSERT_EQ(server.requests().size(), 1u);
    expectRequest(server.lastRequest());
    server.clear();
    GetParam().twin(api);
    ASSERT_EQ(server.requests().size(), 1u);
    expectRequest(server.lastRequest());
}

// Wraps a member call in a lambda that takes the handle, so each case names its call in one
// expression. The macro is undefined once the tables are done.
#define OP(call) [](TDTOrvalis& a) { a.call; }

// The bodies fix the field order, write a pos_id of 0 as null while -2 is sent as is, and write
// amounts in shortest form (10.5, 10, 0.1). In queries, an empty cliente_chave or order_id is left
// out, while pos_id and page stay with empty values when 0. Values are percent-encoded as UTF-8. A
// QDate of 1899-12-30 counts as no date, while 1899-12-31 is sent.
INSTANTIATE_TEST_SUITE_P(
    Payments, OperationTest,
    ::testing::Values(
        OperationCase{"CriarPagamento",
                      OP(CriarPagamento(u"K1"_s, 106, u"1"_s, 3, 1, 10.5L, u"PED-1"_s, u"Venda \u00e7/x"_s)),
                      OP(CriarPagamentoJSON(u"K1"_s, 106, u"1"_s, 3, 1, 10.5L, u"PED-1"_s, u"Venda \u00e7/x"_s)),
                      "POST", "/api/pagamentos",
                      R"({"cliente_chave":"K1","pos_id":106,"transaction_type":"1","installment_count":3,)"
                      R"("installment_type":1,"amount":10.5,"order_id":"PED-1","description":"Venda \u00E7\/x"})"},
        OperationCase{"CriarPagamentoEmptyValues", OP(CriarPagamento({}, 0, u"1"_s, 1, 0, 10.0L, {}, {})),
                      OP(CriarPagamentoJSON({}, 0, u"1"_s, 1, 0, 10.0L, {}, {})), "POST", "/api/pagamentos",
                      R"({"cliente_chave":"","pos_id":null,"transaction_type":"1","installment_count":1,)"
                      R"("installment_type":0,"amount":10,"order_id":"","description":""})"},
        OperationCase{"CriarPagamentoTenthAmount", OP(CriarPagamento(u"K"_s, -2, u"2"_s, 0, 0, 0.1L, u"o"_s, u"\""_s)),
                      OP(CriarPagamentoJSON(u"K"_s, -2, u"2"_s, 0, 0, 0.1L, u"o"_s, u"\""_s)), "POST",
                      "/api/pagamentos",
                      R"({"cliente_chave":"K","pos_id":-2,"transaction_type":"2","installment_count":0,)"
                      R"("installment_type":0,"amount":0.1,"order_id":"o","description":"\""})"},
        OperationCase{"ListarPagamentosNothing", OP(ListarPagamentos({}, 0, {}, 0, {}, {})),
                      OP(ListarPagamentosJSON({}, 0, {}, 0, {}, {})), "GET",
                      "/api/pagamentos?pos_id=&page=", std::nullopt},
        OperationCase{
            "ListarPagamentosEverything", OP(ListarPagamentos(u"Ab12"_s, 5, {}, 2, kAug1, kAug31)),
            OP(ListarPagamentosJSON(u"Ab12"_s, 5, {}, 2, kAug1, kAug31)), "GET",
            "/api/pagamentos?cliente_chave=Ab12&pos_id=5&page=2&data_inicial=2025-08-01&data_final=2025-08-31",
            std::nullopt},
        OperationCase{"ListarPagamentosEncodedValues", OP(ListarPagamentos(u"a b"_s, 0, u"o/1&x"_s, 0, {}, kAug31)),
                      OP(ListarPagamentosJSON(u"a b"_s, 0, u"o/1&x"_s, 0, {}, kAug31)), "GET",
                      "/api/pagamentos?cliente_chave=a%20b&pos_id=&order_id=o%2F1%26x&page=&data_final=2025-08-31",
                      std::nullopt},
        OperationCase{
            "ListarPagamentosUtf8Values", OP(ListarPagamentos(u"a\u00e7\u00e3o 1"_s, 0, u"\u20ac/x"_s, 0, {}, {})),
            OP(ListarPagamentosJSON(u"a\u00e7\u00e3o 1"_s, 0, u"\u20ac/x"_s, 0, {}, {})), "GET",
            "/api/pagamentos?cliente_chave=a%C3%A7%C3%A3o%201&pos_id=&order_id=%E2%82%AC%2Fx&page=", std::nullopt},
        OperationCase{"ListarPagamentosEmptyDateIsNoFilter",
                      OP(ListarPagamentos({}, 0, {}, 0, QDate(1899, 12, 30), QDate(1899, 12, 31))),
                      OP(ListarPagamentosJSON({}, 0, {}, 0, QDate(1899, 12, 30), QDate(1899, 12, 31))), "GET",
                      "/api/pagamentos?pos_id=&page=&data_final=1899-12-31", std::nullopt},
        OperationCase{"DetalharPagamentoZero", OP(DetalharPagamento(0)), OP(DetalharPagamentoJSON(0)), "GET",
                      "/api/pagamentos/by-uniqueid/0", std::nullopt},
        OperationCase{"DetalharPagamentoNegative", OP(DetalharPagamento(-15)), OP(DetalharPagamentoJSON(-15)), "GET",
                      "/api/pagamentos/by-uniqueid/-15", std::nullopt},
        OperationCase{"RejeitarPagamento", OP(RejeitarPagamento(12)), OP(RejeitarPagamentoJSON(12)), "PUT",
                      "/api/pagamentos/cancelar/12", std::nullopt}));

// A client key in a path is percent-encoded, slash, ?, #, & and % included, so it stays within its
// resource. An empty key leaves the path ending in a slash. ListarPOS keeps cliente_chave even
// when it is empty. ExcluirPOS sends a DELETE with a JSON body, and the POS bodies here carry
// status 1.
INSTANTIATE_TEST_SUITE_P(
    ClientsAndTerminals, OperationTest,
    ::testing::Values(
        OperationCase{
            "CriarCliente",
            OP(CriarCliente(1, u"12.345.678/0001-99"_s, u"Loja \u00c1"_s, u"Ana"_s, 5, u"SE"_s, u"99"_s, u"001"_s)),
            OP(CriarClienteJSON(1, u"12.345.678/0001-99"_s, u"Loja \u00c1"_s, u"Ana"_s, 5, u"SE"_s, u"99"_s, u"001"_s)),
            "POST", "/api/clientes",
            R"({"ativo":1,"cnpj_cpf":"12.345.678\/0001-99","nome_empresa":"Loja \u00C1","contato":"Ana",)"
            R"("limite_pos":5,"sitef_empresa":"SE","sitef_cnpj_cpf":"99","sitef_banco":"001"})"},
        OperationCase{"ListarClientes", OP(ListarClientes()), OP(ListarClientesJSON()), "GET", "/api/clientes",
                      std::nullopt},
        OperationCase{"DetalharCliente", OP(DetalharCliente(u"K1abc"_s)), OP(DetalharClienteJSON(u"K1abc"_s)), "GET",
                      "/api/clientes/K1abc", std::nullopt},
        OperationCase{"DetalharClienteEmptyKey", OP(DetalharCliente({})), OP(DetalharClienteJSON({})), "GET",
                      "/api/clientes/", std::nullopt},
        OperationCase{"DetalharClienteKeyCannotLeaveItsResource", OP(DetalharCliente(u"a/b?c#d&e"_s)),
                      OP(DetalharClienteJSON(u"a/b?c#d&e"_s)), "GET", "/api/clientes/a%2Fb%3Fc%23d%26e", std::nullopt},
        OperationCase{"DetalharClienteUtf8Key", OP(DetalharCliente(u"chave \u00e7\U0001F600%"_s)),
                      OP(DetalharClienteJSON(u"chave \u00e7\U0001F600%"_s)), "GET",
                      "/api/clientes/chave%20%C3%A7%F0%9F%98%80%25", std::nullopt},
        OperationCase{"AtualizarCliente", OP(AtualizarCliente(u"K1"_s, 0, u"1"_s, u"N"_s, u""_s, 0, {}, {}, {})),
                      OP(AtualizarClienteJSON(u"K1"_s, 0, u"1"_s, u"N"_s, u""_s, 0, {}, {}, {})), "PUT",
                      "/api/clientes/K1",
                      R"({"ativo":0,"cnpj_cpf":"1","nome_empresa":"N","contato":"","limite_pos":0,)"
                      R"("sitef_empresa":"","sitef_cnpj_cpf":"","sitef_banco":""})"},
        OperationCase{"CriarPOS", OP(CriarPOS(u"K1"_s, u"Caixa 1"_s)), OP(CriarPOSJSON(u"K1"_s, u"Caixa 1"_s)), "POST",
                      "/api/pos", R"({"cliente_chave":"K1","status":1,"nome":"Caixa 1"})"},
        OperationCase{"ListarPOS", OP(ListarPOS(u"K1"_s)), OP(ListarPOSJSON(u"K1"_s)), "GET",
                      "/api/pos?cliente_chave=K1", std::nullopt},
        OperationCase{"ListarPOSEmptyKey", OP(ListarPOS({})), OP(ListarPOSJSON({})), "GET",
                      "/api/pos?cliente_chave=", std::nullopt},
        OperationCase{"ListarPOSKeyCannotAddParameters", OP(ListarPOS(u"K&x=1#f"_s)), OP(ListarPOSJSON(u"K&x=1#f"_s)),
                      "GET", "/api/pos?cliente_chave=K%26x%3D1%23f", std::nullopt},
        OperationCase{"ListarPOSUtf8Key", OP(ListarPOS(u"K \u00e9\\\""_s)), OP(ListarPOSJSON(u"K \u00e9\\\""_s)), "GET",
                      "/api/pos?cliente_chave=K%20%C3%A9%5C%22", std::nullopt},
        OperationCase{"DetalharPOS", OP(DetalharPOS(7)), OP(DetalharPOSJSON(7)), "GET", "/api/pos/7", std::nullopt},
        OperationCase{"AtualizarPOS", OP(AtualizarPOS(7, u"K1"_s, u"Caixa 2"_s)),
                      OP(AtualizarPOSJSON(7, u"K1"_s, u"Caixa 2"_s)), "PUT", "/api/pos/7",
                      R"({"cliente_chave":"K1","status":1,"nome":"Caixa 2"})"},
        OperationCase{"ExcluirPOS", OP(ExcluirPOS(7, u"K1"_s)), OP(ExcluirPOSJSON(7, u"K1"_s)), "DELETE", "/api/pos/7",
                      R"({"cliente_chave":"K1"})"}));

#undef OP

namespace {

class ApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        api.setBaseURL(server.baseUrl());
        api.SetToken(QString::fromUtf16(kTestToken));
    }

    // Runs the call and gives the message of the kaorvalis::Error it throws, or the text "no
    // error" when it returns normally. Other exception types pass through to the test.
    template <typename Call> QString failureOf(Call call)
    {
        try {
            call();
        } catch (const kaorvalis::Error& e) {
            return e.message();
        }
        return u"no error"_s;
    }

    TestServer server;
    TDTOrvalis api;
};

} // namespace

// Reuse is read from the client's remote port as the server sees it: five reads on one kept
// connection give a single port.
TEST_F(ApiTest, FiveCallsShareOneConnection)
{
    server.setAnswer(200, R"({"payment_uniqueid":9,"payment_status":4})");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(api.DetalharPagamento(9)->PaymentStatus, 4);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    std::set<int> connections;
    for (const auto& r : requests) {
        connections.insert(r.remotePort);
    }
    EXPECT_EQ(connections.size(), 1u);
}

// A 5xx answer is thrown with the HTTP status line as its message, by the record form and the JSON
// twin alike. The JSON body of the answer plays no part in the message.
TEST_F(ApiTest, ServerErrorFailsEveryOperationWithItsStatusLine)
{
    server.setAnswer(503, R"({"message":"manuten\u00e7\u00e3o"})");
    EXPECT_EQ(failureOf([&] { api.DetalharPagamento(1); }), u"HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(failureOf([&] { api.ListarClientesJSON(); }), u"HTTP/1.1 503 Service Unavailable");
    EXPECT_THROW(api.RejeitarPagamento(1), RestError);
}

// A 404 with a JSON object body is not a failure. The record is built from that object, so fields
// it lacks stay zero or false, while members it has, such as message, are carried over.
TEST_F(ApiTest, ErrorAnswerObjectYieldsARecordWithoutItsMembers)
{
    server.setAnswer(404, R"({"message":"Pagamento n\u00e3o encontrado"})");
    const auto payment = api.DetalharPagamento(77);
    EXPECT_EQ(payment->PaymentUniqueid, 0);
    EXPECT_EQ(payment->PaymentStatus, 0);
    const auto rejection = api.RejeitarPagamento(77);
    EXPECT_FALSE(rejection->Status);
    EXPECT_EQ(rejection->Message, u"Pagamento n\u00e3o encontrado");
    EXPECT_EQ(api.ExcluirPOS(1, u"K"_s)->Message, u"Pagamento n\u00e3o encontrado");
}

// A body that is not JSON, or an empty body, gives a record of defaults with no exception, while
// the twin returns an empty optional.
TEST_F(ApiTest, AnswerThatIsNotJsonGivesDefaultsAndNoObject)
{
    server.setAnswer(200, "<html>Bad gateway</html>", "text/html");
    const auto payment = api.CriarPagamento(u"K"_s, 1, u"1"_s, 1, 1, 1.0L, {}, {});
    EXPECT_EQ(payment->PaymentUniqueid, 0);
    EXPECT_EQ(payment->PaymentOrder().Amount, 0.0L);
    EXPECT_FALSE(api.DetalharPagamentoJSON(1).has_value());
    server.setAnswer(200, "");
    EXPECT_TRUE(api.ListarPOS(u"K"_s)->Data().empty());
}

// Valid JSON of the wrong shape throws JsonTypeError with the text "Invalid class typecast". The
// cases are an array where an object is expected, a bare string, and data as an object where a
// list is expected.
TEST_F(ApiTest, JsonAnswerOfAnotherKindIsAnInvalidTypecast)
{
    server.setAnswer(200, "[{\"payment_uniqueid\":1}]");
    EXPECT_EQ(failureOf([&] { api.DetalharPagamento(1); }), u"Invalid class typecast");
    EXPECT_THROW(api.DetalharPagamentoJSON(1), JsonTypeError);
    server.setAnswer(200, "\"ok\"");
    EXPECT_THROW(api.ListarClientes(), JsonTypeError);
    server.setAnswer(200, R"({"data":{"payment_uniqueid":1}})");
    EXPECT_THROW(api.ListarPagamentos({}, 0, {}, 0, {}, {}), JsonTypeError);
}

TEST_F(ApiTest, TwinReturnsTheAnswerObjectAsReceived)
{
    server.setAnswer(200, R"({"payment_uniqueid":5,"amount":10.50,"payment_uniqueid":6})");
    const auto answer = api.DetalharPagamentoJSON(5);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toJson(), uR"({"payment_uniqueid":5,"amount":10.50,"payment_uniqueid":6})");
}

// A trailing slash on the new base URL must not double the slash in the target.
TEST(TDTOrvalisBaseUrl, ChangeTakesEffectOnTheNextCall)
{
    TestServer first;
    TestServer second;
    TDTOrvalis api; // destroyed before the servers, closing its connections
    api.setBaseURL(first.baseUrl());
    api.DetalharPOS(1);
    api.setBaseURL(second.baseUrl() + u"/"_s);
    api.DetalharPOS(2);
    EXPECT_EQ(first.requests().size(), 1u);
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(second.lastRequest().target, "/api/pos/2");
}

// The message is a fixed prefix followed by curl's text. A refused connection is of kind NotSent,
// meaning the request never went out.
TEST_F(ApiTest, ConnectionFailureCarriesCurlsText)
{
    const RefusedPort refused;
    api.setBaseURL(refused.baseUrl());
    EXPECT_TRUE(failureOf([&] { api.DetalharPagamento(1); }).startsWith(u"REST request failed: "));
    try {
        api.DetalharPagamento(1);
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NotSent);
    }
}

// With no SetToken call the token is empty, yet "Authorization: Bearer " is still sent with its
// blank. The trailing slash in the base URL does not double in the target. raw.received() gives
// the request head as text, so the exact Accept and Accept-Charset lines are pinned.
TEST(TDTOrvalisRequest, EmptyTokenStillSendsBearerWithItsBlank)
{
    RawServer raw;
    TDTOrvalis api;
    api.setBaseURL(u"http://127.0.0.1:%1/api/"_s.arg(raw.port()));
    api.DetalharPagamento(3);
    const std::string head = raw.received();
    EXPECT_EQ(head.rfind("GET /api/pagamentos/by-uniqueid/3 HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nAuthorization: Bearer \r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAccept: application/json, text/plain; q=0.9, text/html;q=0.8,\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nAccept-Charset: utf-8, *;q=0.8\r\n"), std::string::npos);
}

// A new handle starts at the built-in URL with an empty token; the built-in token is separate and
// must be 64 lowercase hex digits. applyEnvironment changes only what the variables set. With
// neither set, it keeps the URL and a token set earlier. With both set, it takes them as given,
// trailing slash included.
TEST(TDTOrvalisSettings, BuiltInAddressAndTokenAndTheirEnvironmentOverride)
{
    EXPECT_TRUE(TDTOrvalis::builtInBaseURL().startsWith(u"https://"));
    EXPECT_TRUE(TDTOrvalis::builtInBaseURL().endsWith(u"/api"));
    // Checked without printing it.
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{64}$"_s).match(TDTOrvalis::builtInToken()).hasMatch());

    TDTOrvalis api;
    EXPECT_EQ(api.BaseURL(), TDTOrvalis::builtInBaseURL());
    EXPECT_TRUE(api.Token().isEmpty());

    qunsetenv("KAORVALIS_API_URL");
    qunsetenv("KAORVALIS_API_TOKEN");
    api.SetToken(u"abc"_s);
    api.applyEnvironment();
    EXPECT_EQ(api.BaseURL(), TDTOrvalis::builtInBaseURL());
    EXPECT_TRUE(api.Token() == u"abc"_s);

    qputenv("KAORVALIS_API_URL", "https://staging.example/api/");
    qputenv("KAORVALIS_API_TOKEN", "staging-token");
    // The guard clears both variables when the scope ends, so later tests see neither of them even
    // if an expectation above fails.
    const auto unset = qScopeGuard([] {
        qunsetenv("KAORVALIS_API_URL");
        qunsetenv("KAORVALIS_API_TOKEN");
    });
    api.applyEnvironment();
    EXPECT_EQ(api.BaseURL(), u"https://staging.example/api/");
    EXPECT_TRUE(api.Token() == u"staging-token"_s);
}
