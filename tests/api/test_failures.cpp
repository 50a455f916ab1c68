#include "api/JsonError.h"
#include "api/RestError.h"
#include "api/TDTOrvalis.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kaorvalis::api;
using namespace kaorvalis::api::testing;
using namespace Qt::StringLiterals;

namespace {

// A name under .invalid never resolves, but asking sends a query to the configured name
// servers. These tests talk to this machine only, so that case runs only where every name
// server is a loopback address (a local stub resolver, or none configured, which means
// 127.0.0.1) and the host lookup uses no source that reaches out by other means.
bool namesResolveOnThisMachine()
{
    QFile resolvConf(u"/etc/resolv.conf"_s);
    if (resolvConf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : resolvConf.readAll().split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words[0] == "nameserver" && !words[1].startsWith("127.") && words[1] != "::1") {
                return false;
            }
        }
    }
    static const std::set<QByteArray> kLocalSources{"files",   "dns",          "myhostname",    "mymachines",
                                                    "resolve", "mdns_minimal", "mdns4_minimal", "mdns6_minimal"};
    QFile nsswitch(u"/etc/nsswitch.conf"_s);
    if (nsswitch.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : nsswitch.readAll().split('\n')) {
            const QByteArray simplified = line.simplified();
            if (!simplified.startsWith("hosts:")) {
                continue;
            }
            for (const QByteArray& word : simplified.mid(6).split(' ')) {
                if (!word.isEmpty() && !word.startsWith('[') && !word.endsWith(']') && !kLocalSources.count(word)) {
                    return false;
                }
            }
        }
    }
    return true;
}

/// Where a case's call goes, with what must live until the call is over.
struct Target
{
    QString baseUrl;
    std::function<std::size_t()> requestsReceived; // empty where the other end cannot count them
    std::vector<std::shared_ptr<void>> keep;
};

Target serverAnswering(int status, std::string body)
{
    auto server = std::make_shared<TestServer>();
    server->setAnswer(status, std::move(body));
    return {server->baseUrl(), [server] { return server->requests().size(); }, {server}};
}

/// What the creation call must end in.
enum class Outcome {
    NotSent,        // RestError of that kind
    NoAnswer,       // RestError of that kind
    ServerError,    // RestError of that kind
    NotUnderstood,  // JsonTypeError
    BodyNotWritten, // JsonWriteError
    Defaults,       // no failure: a record holding only defaults
};

struct FailureCase
{
    const char* name;
    std::function<Target()> target;
    Outcome outcome;
    long double amount = 10.0L;
    bool (*runsHere)() = nullptr; // nullptr: everywhere
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class CreationFailure : public ::testing::TestWithParam<FailureCase>
{
};

const TestCertificate& certificate()
{
    static const TestCertificate made;
    return made;
}

} // namespace

TEST_P(CreationFailure, EndsInTheKindThatSaysWhetherThePaymentMayExist)
{
    const FailureCase& c = GetParam();
    if (c.runsHere && !c.runsHere()) {
        GTEST_SKIP() << "this machine's name lookups would leave it";
    }
    qunsetenv("KAORVALIS_CA_FILE");
    TestServer earlier;
    const Target target = c.target();
    TDTOrvalis api;
    api.setTimeouts(300, 1000);
    // A call that succeeds first: nothing the handle kept from it may colour the failure.
    api.setBaseURL(earlier.baseUrl());
    api.DetalharPagamento(1);
    api.setBaseURL(target.baseUrl);

    std::optional<Outcome> outcome;
    std::optional<bool> tookEffect;
    QString message;
    try {
        const auto payment = api.CriarPagamento(u"K1"_s, 106, u"1"_s, 1, 1, c.amount, u"PED-1"_s, u"Venda"_s);
        outcome = Outcome::Defaults;
        EXPECT_EQ(payment->PaymentUniqueid, 0);
    } catch (const RestError& e) {
        outcome = e.kind() == RestErrorKind::NotSent    ? Outcome::NotSent
                  : e.kind() == RestErrorKind::NoAnswer ? Outcome::NoAnswer
                                                        : Outcome::ServerError;
        tookEffect = mayHaveTakenEffect(e);
        message = e.message();
    } catch (const JsonTypeError& e) {
        outcome = Outcome::NotUnderstood;
        tookEffect = mayHaveTakenEffect(e);
    } catch (const JsonWriteError& e) {
        outcome = Outcome::BodyNotWritten;
        tookEffect = mayHaveTakenEffect(e);
    }

    ASSERT_EQ(outcome, c.outcome) << message.toStdString();
    const bool sent = c.outcome != Outcome::NotSent && c.outcome != Outcome::BodyNotWritten;
    if (tookEffect) {
        EXPECT_EQ(*tookEffect, sent);
    }
    if (c.outcome == Outcome::NotSent || c.outcome == Outcome::NoAnswer) {
        EXPECT_TRUE(message.startsWith(u"REST request failed: ")) << message.toStdString();
        EXPECT_GT(message.size(), 21) << "curl's text is missing";
    } else if (c.outcome == Outcome::ServerError) {
        EXPECT_TRUE(message.startsWith(u"HTTP/1.1 5")) << message.toStdString();
    }
    if (target.requestsReceived) {
        EXPECT_EQ(target.requestsReceived(), sent ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreationFailure,
    ::testing::Values(
        FailureCase{"RefusedConnection",
                    [] {
                        auto refused = std::make_shared<RefusedPort>();
                        return Target{refused->baseUrl(), {}, {refused}};
                    },
                    Outcome::NotSent},
        FailureCase{"ConnectTimeOut",
                    [] {
                        auto silent = std::make_shared<SilentListener>(SilentListener::Queue::Full);
                        return Target{u"http://127.0.0.1:%1/api"_s.arg(silent->port()), {}, {silent}};
                    },
                    Outcome::NotSent},
        // Connected, but the TLS handshake never gets an answer: curl's connect time-out, reported
        // with the same code as a read time-out.
        FailureCase{"TlsHandshakeTimeOut",
                    [] {
                        auto silent = std::make_shared<SilentListener>(SilentListener::Queue::HasRoom);
                        return Target{u"https://127.0.0.1:%1/api"_s.arg(silent->port()), {}, {silent}};
                    },
                    Outcome::NotSent},
        FailureCase{"TlsSpokenToPlainHttp",
                    [] {
                        auto server = std::make_shared<TestServer>();
                        return Target{u"https://127.0.0.1:%1/api"_s.arg(server->port()),
                                      [server] { return server->requests().size(); },
                                      {server}};
                    },
                    Outcome::NotSent},
        FailureCase{"UntrustedCertificate",
                    [] {
                        auto server =
                            std::make_shared<TestServer>(certificate().certificatePath(), certificate().keyPath());
                        return Target{server->baseUrl(), [server] { return server->requests().size(); }, {server}};
                    },
                    Outcome::NotSent},
        FailureCase{"UnresolvableName",
                    [] {
                        return Target{u"http://kaorvalis-platform.invalid/api"_s, {}, {}};
                    },
                    Outcome::NotSent, 10.0L, &namesResolveOnThisMachine},
        FailureCase{"AmountJsonCannotCarry", [] { return serverAnswering(201, "{}"); }, Outcome::BodyNotWritten,
                    std::numeric_limits<long double>::infinity()},
        FailureCase{"ClosedAfterReadingTheRequest",
                    [] {
                        auto raw = std::make_shared<RawServer>("");
                        return Target{u"http://127.0.0.1:%1/api"_s.arg(raw->port()),
                                      [raw] { return raw->received().empty() ? 0u : 1u; },
                                      {raw}};
                    },
                    Outcome::NoAnswer},
        // curl measures the speed over its last five seconds, and the request's own bytes count:
        // a call with a body gives up some five seconds after the read time-out.
        FailureCase{"NoAnswerWithinTheReadTimeOut",
                    [] {
                        auto server = std::make_shared<TestServer>();
                        server->hang("/api/pagamentos");
                        return Target{server->baseUrl(), [server] { return server->requests().size(); }, {server}};
                    },
                    Outcome::NoAnswer},
        // A platform may create the payment and send the client on to it; a failure on the way
        // there comes after the creation.
        FailureCase{
            "RedirectToARefusedPort",
            [] {
                auto refused = std::make_shared<RefusedPort>();
                auto server = std::make_shared<TestServer>();
                const std::string location = refused->baseUrl().toStdString() + "/pagamentos/1";
                server->route("/api/pagamentos", [location](const httplib::Request&, httplib::Response& res) {
                    res.set_redirect(location, 303);
                });
                return Target{server->baseUrl(), [server] { return server->requests().size(); }, {refused, server}};
            },
            Outcome::NoAnswer},
        FailureCase{"Status500", [] { return serverAnswering(500, R"({"message":"erro"})"); }, Outcome::ServerError},
        FailureCase{"Status503", [] { return serverAnswering(503, ""); }, Outcome::ServerError},
        FailureCase{"AnswerOfAnotherJsonKind", [] { return serverAnswering(201, R"([{"payment_uniqueid":1}])"); },
                    Outcome::NotUnderstood},
        FailureCase{"AnswerThatIsNotJson", [] { return serverAnswering(201, "<html>criado</html>"); },
                    Outcome::Defaults}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MayHaveTakenEffect, AFailureOfUnknownOriginCountsAsMaybe)
{
    EXPECT_TRUE(mayHaveTakenEffect(std::runtime_error("x")));
    EXPECT_TRUE(mayHaveTakenEffect(kaorvalis::ConvertError(u"x"_s)));
}

namespace {

struct EffectfulCall
{
    const char* name;
    const char* method;
    std::function<void(TDTOrvalis&)> call;
};

void PrintTo(const EffectfulCall& c, std::ostream* os)
{
    *os << c.name;
}

class CutAfterTheRequest : public ::testing::TestWithParam<EffectfulCall>
{
};

} // namespace

// The connection that carried an earlier answer dies once the platform has the request and
// before a byte of the answer: libcurl's own answer to that is to send the request again on a
// fresh connection, which for a payment order is a second payment.
TEST_P(CutAfterTheRequest, GoesOutOnceAndEndsAsNoAnswer)
{
    const EffectfulCall& c = GetParam();
    qunsetenv("KAORVALIS_CA_FILE");
    ScriptedServer server([&c](const ScriptedServer::Received& r) -> std::optional<std::string> {
        if (r.method == c.method) {
            return std::nullopt;
        }
        return ScriptedServer::jsonAnswer(R"({"data":[],"current_page":1,"last_page":1,"per_page":15,"total":0})");
    });
    TDTOrvalis api;
    api.setTimeouts(1000, 2000);
    api.setBaseURL(server.baseUrl());
    api.ListarPagamentos(u"K1"_s, 106, u"PED-1"_s, 1, QDate(), QDate());

    try {
        c.call(api);
        ADD_FAILURE() << "a cut connection was taken for an answer";
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NoAnswer) << e.message().toStdString();
    }
    std::size_t effectful = 0;
    for (const ScriptedServer::Received& r : server.requests()) {
        effectful += r.method == c.method ? 1 : 0;
    }
    EXPECT_EQ(effectful, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutAfterTheRequest,
    ::testing::Values(EffectfulCall{"Creation", "POST",
                                    [](TDTOrvalis& api) {
                                        api.CriarPagamento(u"K1"_s, 106, u"1"_s, 1, 1, 10.0L, u"PED-1"_s, u"Venda"_s);
                                    }},
                      EffectfulCall{"Cancellation", "PUT", [](TDTOrvalis& api) { api.RejeitarPagamento(7); }},
                      EffectfulCall{"Deletion", "DELETE", [](TDTOrvalis& api) { api.ExcluirPOS(3, u"K1"_s); }}),
    [](const ::testing::TestParamInfo<EffectfulCall>& info) { return std::string(info.param.name); });

TEST(Connections, ReadsShareOneConnectionAndAnOrderOpensItsOwn)
{
    qunsetenv("KAORVALIS_CA_FILE");
    ScriptedServer server([](const ScriptedServer::Received&) -> std::optional<std::string> {
        return ScriptedServer::jsonAnswer(R"({"payment_uniqueid":5,"payment_status":1})");
    });
    TDTOrvalis api;
    api.setBaseURL(server.baseUrl());
    api.DetalharPagamento(5);
    api.DetalharPagamento(5);
    api.CriarPagamento(u"K1"_s, 106, u"1"_s, 1, 1, 10.0L, u"PED-1"_s, u"Venda"_s);
    api.DetalharPagamento(5);
    api.DetalharPagamento(5);

    std::set<int> reads;
    std::set<int> orders;
    for (const ScriptedServer::Received& r : server.requests()) {
        (r.method == "GET" ? reads : orders).insert(r.connection);
    }
    EXPECT_EQ(reads.size(), 1u) << "every read on one kept connection";
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(reads.count(*orders.begin()), 0u) << "the order on a connection of its own";
    EXPECT_EQ(server.connections(), 2);
}

// A platform that keeps sending a byte now and then never stalls; the request still ends, as an
// answer that did not come.
TEST(TotalTimeLimit, EndsARequestWhoseAnswerTrickles)
{
    qunsetenv("KAORVALIS_CA_FILE");
    TestServer server;
    server.route("/api/pagamentos/by-uniqueid/5", [](const httplib::Request&, httplib::Response& r) {
        r.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            if (offset >= 200) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return sink.write(" ", 1);
        });
    });
    TDTOrvalis api;
    api.setBaseURL(server.baseUrl());
    api.setTimeouts(500, 1000); // a limit of 0.5 + 2 x 1 s, against a 20 s answer
    try {
        api.DetalharPagamento(5);
        ADD_FAILURE() << "a trickling answer was waited for to its end";
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NoAnswer) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(u"REST request failed: ")) << e.message().toStdString();
    }
}
