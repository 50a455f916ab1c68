/*
 * Tests RestClient's URL building, its body decoding, and its behaviour over real HTTP and HTTPS
 * connections. The pure helpers requestUrl, charsetOf and decodeBody are checked through parameter
 * tables. The fixtures start a local TestServer, point the client at its baseUrl, and inspect what
 * the server recorded. Failures come as RestError, whose kind separates requests never sent from
 * requests that got no answer. Its message starts with "REST request failed: " for transport
 * errors and equals the answer's status line for 5xx replies. HTTPS tests set KAORVALIS_CA_FILE to
 * control trust and unset it afterwards.
 */
#include "api/RestClient.h"
#include "api/RestError.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QString>

#include <optional>

using namespace kaorvalis::api;
using namespace kaorvalis::api::testing;
using namespace Qt::StringLiterals;

namespace {

// One row of the URL table, holding a base URL, a resource and the exact bytes requestUrl must
// return.
struct UrlCase
{
    const char* name;
    const char16_t* base;
    const char16_t* resource;
    const char* url;
};

void PrintTo(const UrlCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestUrlTest : public ::testing::TestWithParam<UrlCase>
{
};

} // namespace

TEST_P(RequestUrlTest, JoinsBaseAndResourceAndEncodesWhatUrlsCannotCarry)
{
    // requestUrl needs no server, and a fresh client per row keeps base URLs from leaking between
    // rows.
    RestClient client;
    client.setBaseUrl(QString::fromUtf16(GetParam().base));
    RestRequest request;
    request.setResource(QString::fromUtf16(GetParam().resource));
    EXPECT_EQ(client.requestUrl(request), QByteArray(GetParam().url));
}

// The base is trimmed, one trailing slash is dropped, and "/" plus the resource is appended; the
// base itself is copied as is, even its # and brackets. In the resource, valid %XX escapes and
// reserved characters stay, while spaces, non-ASCII (as UTF-8), unsafe ASCII, controls, # and a %
// without two hex digits are escaped. A lone surrogate becomes ? and is sent as %3F.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestUrlTest,
    ::testing::Values(
        UrlCase{"NoTrailingSlash", u"https://h/api", u"pagamentos", "https://h/api/pagamentos"},
        UrlCase{"TrailingSlashDropped", u"https://h/api/", u"pagamentos", "https://h/api/pagamentos"},
        UrlCase{"OnlyOneSlashDropped", u"https://h/api//", u"pos", "https://h/api//pos"},
        UrlCase{"BaseTrimmed", u"  https://h/api/ \t", u"pos", "https://h/api/pos"},
        UrlCase{"EmptyResource", u"https://h/api", u"", "https://h/api/"},
        UrlCase{"QueryKept", u"https://h/api", u"pagamentos?pos_id=&page=2", "https://h/api/pagamentos?pos_id=&page=2"},
        UrlCase{"EscapesKept", u"https://h/api", u"p?cliente_chave=a%20b%2Fc",
                "https://h/api/p?cliente_chave=a%20b%2Fc"},
        UrlCase{"SpaceEncoded", u"https://h/api", u"pos?cliente_chave=a b", "https://h/api/pos?cliente_chave=a%20b"},
        UrlCase{"NonAsciiAsUtf8", u"https://h/api", u"clientes/a\u00e7\u00e3o",
                "https://h/api/clientes/a%C3%A7%C3%A3o"},
        UrlCase{"LonePercentEncoded", u"https://h/api", u"p?d=50%", "https://h/api/p?d=50%25"},
        UrlCase{"PercentWithoutHex", u"https://h/api", u"p?d=%zz", "https://h/api/p?d=%25zz"},
        UrlCase{"UnsafeAscii", u"https://h/api", u"p?d=\"<>\\^`{|}", "https://h/api/p?d=%22%3C%3E%5C%5E%60%7B%7C%7D"},
        UrlCase{"FragmentMarkInResource", u"https://h/api", u"p?d=a#b", "https://h/api/p?d=a%23b"},
        UrlCase{"IPv6HostKept", u"http://[::1]:8080/api", u"pos", "http://[::1]:8080/api/pos"},
        UrlCase{"SurrogatePair", u"https://h/api", u"p?d=\U0001F600", "https://h/api/p?d=%F0%9F%98%80"},
        UrlCase{"LoneSurrogate", u"https://h/api",
                u"p?d=a\xD83D"
                u"b",
                "https://h/api/p?d=a%3Fb"},
        UrlCase{"Controls", u"https://h/api", u"p?d=\x01\t\x7F", "https://h/api/p?d=%01%09%7F"},
        UrlCase{"ReservedKeptInBase", u"https://u:p@h/a;b=c,d!$&'()*+@/api#[]", u"pos?e=f",
                "https://u:p@h/a;b=c,d!$&'()*+@/api#[]/pos?e=f"}));

namespace {

// One row of the decoding table, holding a Content-Type header, raw body bytes and the expected
// text.
struct DecodeCase
{
    const char* name;
    const char* contentType;
    QByteArray body;
    const char16_t* text;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DecodeBodyTest : public ::testing::TestWithParam<DecodeCase>
{
};

} // namespace

// charsetOf finds the charset parameter regardless of case, spaces or quotes, and decodeBody uses
// UTF-8 when no charset is named or the named one is unknown.
TEST_P(DecodeBodyTest, DecodesByTheAnswersCharset)
{
    EXPECT_EQ(decodeBody(GetParam().body, charsetOf(GetParam().contentType)), QString::fromUtf16(GetParam().text));
}

// Decoding drops a UTF-8 byte order mark and replaces invalid bytes with U+FFFD; the two bytes of
// the truncated three-byte sequence yield two replacement characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBodyTest,
    ::testing::Values(DecodeCase{"Utf8WhenNone", "application/json", "a\xc3\xa7", u"a\u00e7"},
                      DecodeCase{"Utf8Named", "application/json; charset=UTF-8", "\xc3\xa7", u"\u00e7"},
                      DecodeCase{"Latin1", "text/plain;charset=ISO-8859-1", "a\xe7", u"a\u00e7"},
                      DecodeCase{"QuotedAndSpaced", "text/plain; Charset = \"iso-8859-1\"", "\xe7", u"\u00e7"},
                      DecodeCase{"UnknownCharsetAsUtf8", "text/plain; charset=x-nothing", "\xc3\xa7", u"\u00e7"},
                      DecodeCase{"ByteOrderMarkSkipped", "application/json", "\xef\xbb\xbf{}", u"{}"},
                      DecodeCase{"InvalidBytesReplaced", "application/json",
                                 "a\xff"
                                 "b",
                                 u"a\ufffdb"},
                      DecodeCase{"TruncatedSequenceReplaced", "application/json", "a\xe2\x82", u"a\ufffd\ufffd"}));

namespace {

// Each test gets a fresh local server, and SetUp points the client at it. server is declared
// before client, so the client is destroyed first.
class RestServerTest : public ::testing::Test
{
protected:
    // Sends a bodyless request with the given method and returns the response, letting any
    // RestError propagate.
    RestResponse call(const QString& resource, RestMethod method = RestMethod::Get)
    {
        RestRequest request;
        request.setResource(resource);
        request.setMethod(method);
        return client.execute(request);
    }

    // Returns the RestError message, or "no error" so an unexpected success shows up as a
    // mismatched string.
    QString failureOf(const QString& resource)
    {
        try {
            call(resource);
        } catch (const RestError& e) {
            return e.message();
        }
        return u"no error"_s;
    }

    TestServer server;
    RestClient client;

    void SetUp() override { client.setBaseUrl(server.baseUrl()); }
};

} // namespace

TEST_F(RestServerTest, SendsTheDefaultHeadersAndHeaderParamsUnencoded)
{
    RestRequest request;
    request.setResource(u"pagamentos"_s);
    request.setMethod(RestMethod::Post);
    // Header values are sent byte for byte, with no percent-encoding of /, = or spaces.
    request.addHeader(u"Authorization"_s, u"Bearer x-y_z.~/=+ 9"_s);
    request.setBody(u"{\"d\":\"\u00e7\"}"_s, u"application/json"_s);
    client.execute(request);

    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/pagamentos");
    // The client's default Accept and Accept-Charset values must reach the server unchanged.
    EXPECT_EQ(r.header("Accept"), "application/json, text/plain; q=0.9, text/html;q=0.8,");
    EXPECT_EQ(r.header("Accept-Charset"), "utf-8, *;q=0.8");
    EXPECT_EQ(r.header("Authorization"), "Bearer x-y_z.~/=+ 9");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The body is sent as UTF-8, so ç becomes two bytes.
    EXPECT_EQ(r.body, "{\"d\":\"\xc3\xa7\"}");
    EXPECT_FALSE(r.hasHeader("Expect"));
}

// A PUT with no body still declares Content-Length 0 and carries no Content-Type header.
TEST_F(RestServerTest, BodylessPutSendsAnEmptyBodyWithoutContentType)
{
    call(u"pagamentos/cancelar/5"_s, RestMethod::Put);
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(r.hasHeader("Content-Type"));
    EXPECT_EQ(r.body, "");
}

// A 5xx answer throws with the status line as its message, whatever body comes with it, including
// none.
TEST_F(RestServerTest, StatusFiveHundredAndAboveIsTheAnswersStatusLine)
{
    server.setAnswer(503, R"({"message":"down"})");
    EXPECT_EQ(failureOf(u"pagamentos"_s), u"HTTP/1.1 503 Service Unavailable");
    server.setAnswer(500, "");
    EXPECT_EQ(failureOf(u"pagamentos"_s), u"HTTP/1.1 500 Internal Server Error");
}

TEST(RestStatusLine, ErrorKeepsTheAnswersOwnVersionAndReason)
{
    // RawServer replies with these exact bytes, so the message must be taken from the received
    // line, with HTTP/1.0 and the custom reason intact, rather than rebuilt from the code.
    RawServer raw("HTTP/1.0 502 Proxy sem resposta\r\nContent-Length: 0\r\n\r\n");
    RestClient client;
    client.setBaseUrl(u"http://127.0.0.1:%1/api"_s.arg(raw.port()));
    RestRequest request;
    request.setResource(u"pos"_s);
    try {
        client.execute(request);
        FAIL() << "no error";
    } catch (const RestError& e) {
        EXPECT_EQ(e.message(), u"HTTP/1.0 502 Proxy sem resposta");
    }
}

// Below 500 nothing throws: a 404 is returned with its body as content, and a redirect is followed
// to the final answer, which is decoded with its own charset.
TEST_F(RestServerTest, ClientErrorsAndRedirectsAreContent)
{
    server.setAnswer(404, R"({"message":"Pagamento n\u00e3o encontrado"})");
    const RestResponse notFound = call(u"pagamentos/by-uniqueid/9"_s);
    EXPECT_EQ(notFound.statusCode, 404);
    EXPECT_EQ(notFound.content, uR"({"message":"Pagamento n\u00e3o encontrado"})"_s);

    server.route("/api/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api/new"); });
    server.route("/api/new", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("\xe7", "text/plain; charset=ISO-8859-1");
    });
    const RestResponse moved = call(u"old"_s);
    EXPECT_EQ(moved.statusCode, 200);
    EXPECT_EQ(moved.content, u"\u00e7"_s);
    // The last recorded request targets the new path, showing that the client issued the follow-up
    // request itself.
    EXPECT_EQ(server.lastRequest().target, "/api/new");
}

namespace {

/// The RestError a request to the base URL ends in; fails the test when there is none.
std::optional<RestError> failureAt(const QString& baseUrl, int connectMs = RestClient::kDefaultTimeoutMs)
{
    // Only the connect timeout comes from the argument; the second value stays at the default.
    RestClient client;
    client.setTimeouts(connectMs, RestClient::kDefaultTimeoutMs);
    client.setBaseUrl(baseUrl);
    RestRequest request;
    request.setResource(u"pos"_s);
    try {
        client.execute(request);
    } catch (const RestError& e) {
        return e;
    }
    // ADD_FAILURE is used because FAIL returns void and cannot compile in a function that returns
    // a value.
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

} // namespace

TEST(RestFailure, RefusedConnectionCarriesCurlsText)
{
    // Connecting to this port is refused, so the error kind is NotSent because nothing left the
    // client.
    const RefusedPort refused;
    const auto failure = failureAt(refused.baseUrl());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), RestErrorKind::NotSent);
    EXPECT_TRUE(failure->message().startsWith(u"REST request failed: ")) << failure->message().toStdString();
    // 21 is the length of "REST request failed: ", so a longer message shows that curl's own
    // description was appended.
    EXPECT_GT(failure->message().size(), 21) << "curl's text is missing";
}

TEST(RestFailure, ConnectTimeOutWhenTheHandshakeNeverCompletes)
{
    // The full listener never completes the handshake, so the 300 ms connect timeout ends the
    // call, still as NotSent.
    const SilentListener full(SilentListener::Queue::Full);
    const auto failure = failureAt(u"http://127.0.0.1:%1/api"_s.arg(full.port()), 300);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), RestErrorKind::NotSent);
    EXPECT_TRUE(failure->message().startsWith(u"REST request failed: ")) << failure->message().toStdString();
}

TEST_F(RestServerTest, ReadTimeOutWhenNoByteArrives)
{
    // The hang route sends nothing back, so the 1000 ms read timeout ends the wait; the kind is
    // NoAnswer because the request did go out.
    client.setTimeouts(2000, 1000);
    RestRequest request;
    request.setResource(u"hang"_s);
    try {
        client.execute(request);
        FAIL() << "no error";
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NoAnswer);
        EXPECT_TRUE(e.message().startsWith(u"REST request failed: ")) << e.message().toStdString();
    }
    // Exactly one recorded request shows that the timed-out call is not repeated.
    EXPECT_EQ(server.requests().size(), 1u);
}

namespace {

// One certificate is created for the whole suite, and each test gets its own TLS server and a
// client aimed at it, with the resource pos preset.
class HttpsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { certificate = new TestCertificate; }
    static void TearDownTestSuite()
    {
        delete certificate;
        certificate = nullptr;
    }

    void SetUp() override
    {
        server = std::make_unique<TestServer>(certificate->certificatePath(), certificate->keyPath());
        client.setBaseUrl(server->baseUrl());
        request.setResource(u"pos"_s);
    }

    static TestCertificate* certificate;
    std::unique_ptr<TestServer> server;
    RestClient client;
    RestRequest request;
};

// Null outside the suite's lifetime, since TearDownTestSuite deletes the certificate and resets
// the pointer.
TestCertificate* HttpsTest::certificate = nullptr;

} // namespace

TEST_F(HttpsTest, UnknownAuthorityIsRefused)
{
    // Without a CA file the test certificate is not trusted, so the handshake fails and the server
    // never records a request.
    qunsetenv("KAORVALIS_CA_FILE");
    try {
        client.execute(request);
        FAIL() << "no error";
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NotSent);
        EXPECT_TRUE(e.message().startsWith(u"REST request failed: ")) << e.message().toStdString();
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTest, AuthorityOfTheCaFileIsTrustedBesideTheSystemStore)
{
    // The guard unsets the variable at scope exit, so later tests start without the CA file.
    qputenv("KAORVALIS_CA_FILE", QByteArray::fromStdString(certificate->certificatePath()));
    const auto unset = qScopeGuard([] { qunsetenv("KAORVALIS_CA_FILE"); });
    server->setAnswer(200, R"({"ok":true})");
    EXPECT_EQ(client.execute(request).content, uR"({"ok":true})"_s);
}

TEST_F(HttpsTest, UnreadableCaFileFailsNamingIt)
{
    // A CA file that cannot be read fails the call before any request is sent, and the message
    // names the path.
    qputenv("KAORVALIS_CA_FILE", "/nonexistent/private-ca.pem");
    const auto unset = qScopeGuard([] { qunsetenv("KAORVALIS_CA_FILE"); });
    try {
        client.execute(request);
        FAIL() << "no error";
    } catch (const RestError& e) {
        EXPECT_TRUE(e.message().startsWith(u"REST request failed: ")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(u"/nonexistent/private-ca.pem")) << e.message().toStdString();
        EXPECT_EQ(e.kind(), RestErrorKind::NotSent);
    }
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpsTest, HostNameIsVerified)
{
    qputenv("KAORVALIS_CA_FILE", QByteArray::fromStdString(certificate->certificatePath()));
    const auto unset = qScopeGuard([] { qunsetenv("KAORVALIS_CA_FILE"); });
    // Only the host name changes, to localhost, and verification then rejects the certificate
    // before any request reaches the server.
    client.setBaseUrl(u"https://localhost:%1/api"_s.arg(server->port()));
    try {
        client.execute(request);
        FAIL() << "no error";
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NotSent);
        EXPECT_TRUE(e.message().startsWith(u"REST request failed: ")) << e.message().toStdString();
    }
    EXPECT_TRUE(server->requests().empty());

    // The same address served with a certificate that names localhost: only the name differed.
    const TestCertificate named(u"DNS:localhost,IP:127.0.0.1"_s);
    TestServer namedServer(named.certificatePath(), named.keyPath());
    RestClient namedClient; // closes its connection before the server stops
    // Trust now points at the second certificate; the guard set up above still unsets the variable
    // when the test ends.
    qputenv("KAORVALIS_CA_FILE", QByteArray::fromStdString(named.certificatePath()));
    namedClient.setBaseUrl(u"https://localhost:%1/api"_s.arg(namedServer.port()));
    EXPECT_NO_THROW(namedClient.execute(request));
    EXPECT_EQ(namedServer.requests().size(), 1u);
}

TEST_F(HttpsTest, ConsecutiveCallsShareOneTlsConnection)
{
    qputenv("KAORVALIS_CA_FILE", QByteArray::fromStdString(certificate->certificatePath()));
    const auto unset = qScopeGuard([] { qunsetenv("KAORVALIS_CA_FILE"); });
    for (int i = 0; i < 5; ++i) {
        client.execute(request);
    }
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const auto& r : requests) {
        // Every request arriving from the same client port shows that the five calls reused one
        // connection instead of reconnecting each time.
        EXPECT_EQ(r.remotePort, requests.front().remotePort);
    }
}
