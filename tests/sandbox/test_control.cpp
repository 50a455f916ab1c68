/*
 * Exercises the sandbox's control endpoints against a live server: faults queued with
 * control("POST", "faults", ...) that spoil later API requests, the request log, forced payment
 * statuses, reset, the state file kept across restarts, and concurrent clients. Each test sets up
 * state through control() and then checks how the API client sees it. A fault must therefore be
 * queued before the request it targets, and that request uses it up. failureOf turns a thrown
 * client error into its message so expected failures can be compared as text, with "no error"
 * standing for a call that returned.
 */
#include "SandboxFixture.h"

#include "api/JsonError.h"
#include "api/JsonReaders.h"
#include "api/RestError.h"
#include "sandbox/SandboxError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

using namespace kaorvalis;
using namespace kaorvalis::api;
using namespace kaorvalis::sandbox;
using namespace kaorvalis::sandbox::testing;
using namespace Qt::StringLiterals;

namespace {

// Runs the call and returns the message of any kaorvalis::Error it throws, or the text "no error"
// when it returns normally. Exceptions of other types are not caught and reach gtest as a test
// failure.
QString failureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const kaorvalis::Error& e) {
        return e.message();
    }
    return u"no error"_s;
}

// One row of the fault table: name labels the instance, fault is the JSON body posted to the
// faults endpoint, and failure and emptyRecord pick which of three outcomes the client should see.
struct FaultCase
{
    const char* name;
    const char* fault;
    const char* failure; // the start of the client's error message; empty: no error
    bool emptyRecord;    // no error, but the record holds only defaults
};

// Found by gtest through argument lookup, so failing instances print the case name instead of the
// raw struct bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the sandbox fixture with the FaultCase parameter and adds nothing of its own.
class FaultTest : public SandboxTest, public ::testing::WithParamInterface<FaultCase>
{
};

} // namespace

// The payment is created before the fault is queued, so the fault lands on the detail request and
// not on the create. The final detail call must succeed again, which shows a fault without a count
// is spent by a single request.
TEST_P(FaultTest, HitsTheNextRequestOnlyAndReachesTheClientAsExpected)
{
    const FaultCase& c = GetParam();
    const int id = pay(10)->PaymentUniqueid;
    ASSERT_EQ(control("POST", "faults", c.fault).status, 201);
    std::unique_ptr<TPagamento> p;
    const QString failure = failureOf([&] { p = client->DetalharPagamento(id); });
    // An empty failure string selects the no-error branch. NotJson then yields a record left at
    // defaults with id 0, while ShortDelay yields the real payment because 50 ms stays within the
    // client's wait.
    if (*c.failure) {
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.failure))) << failure.toStdString();
    } else {
        EXPECT_EQ(failure, u"no error"_s);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->PaymentUniqueid, c.emptyRecord ? 0 : id);
    }
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentUniqueid, id) << "the fault is spent";
}

// Each row maps a fault kind to the client's reaction. A forced status surfaces as the status
// line, and an array body fails the typecast into an object. A dropped answer gives the REST
// failure prefix, while a non-JSON body or a short delay raises nothing.
INSTANTIATE_TEST_SUITE_P(Kinds, FaultTest,
                         ::testing::Values(FaultCase{"Status500", R"({"kind":"status","status":500})",
                                                     "HTTP/1.1 500 Internal Server Error", false},
                                           FaultCase{"Status503", R"({"kind":"status","status":503})",
                                                     "HTTP/1.1 503 Service Unavailable", false},
                                           FaultCase{"NotJson", R"({"kind":"not_json"})", "", true},
                                           FaultCase{"Array", R"({"kind":"array"})", "Invalid class typecast", false},
                                           FaultCase{"Drop", R"({"kind":"drop"})", "REST request failed: ", false},
                                           FaultCase{"ShortDelay", R"({"kind":"delay","delay_ms":50})", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With count 2 and a match on "pagamentos/by-uniqueid", the fault lets the create and the list
// through and spoils exactly two detail requests.
TEST_F(SandboxTest, FaultsCountAndMatchTheirResource)
{
    ASSERT_EQ(control("POST", "faults", R"({"kind":"status","status":503,"count":2,"match":"pagamentos/by-uniqueid"})")
                  .status,
              201);
    const int id = pay(10)->PaymentUniqueid;
    // A positive id proves the POST that creates the payment was not matched.
    ASSERT_GT(id, 0) << "the creation does not match";
    EXPECT_EQ(failureOf([&] { client->DetalharPagamento(id); }), u"HTTP/1.1 503 Service Unavailable"_s);
    EXPECT_EQ(client->ListarClientes()->Total, 1) << "a list does not match either";
    EXPECT_EQ(failureOf([&] { client->DetalharPagamento(id); }), u"HTTP/1.1 503 Service Unavailable"_s);
    // The third detail call succeeds because the count of two is used up.
    EXPECT_EQ(client->DetalharPagamento(id)->PaymentStatus, kPending);
    const RawAnswer pending = control("GET", "faults");
    ASSERT_TRUE(pending.json);
    // Once both uses are spent, the faults list under "data" is empty.
    EXPECT_EQ(pending.json->member(u"data")->size(), 0);
}

// With process set, the server carries out the POST and only then replaces its answer with a 500,
// so filtering by order id finds the PROC payment. A drop without process discards the request, so
// no DROP payment is stored.
TEST_F(SandboxTest, AProcessedFaultLosesTheAnswerButNotTheChange)
{
    control("POST", "faults", R"({"kind":"status","status":500,"process":true})");
    EXPECT_EQ(failureOf([&] { pay(10, u"PROC"_s); }), u"HTTP/1.1 500 Internal Server Error"_s);
    EXPECT_EQ(client->ListarPagamentos({}, 0, u"PROC"_s, 0, {}, {})->Total, 1);

    control("POST", "faults", R"({"kind":"drop"})");
    EXPECT_TRUE(failureOf([&] { pay(10, u"DROP"_s); }).startsWith(u"REST request failed: "_s));
    EXPECT_EQ(client->ListarPagamentos({}, 0, u"DROP"_s, 0, {}, {})->Total, 0) << "not processed unless asked";
}

// The 5000 ms delay outlasts the client timeouts set just before. The client gives up and reports
// this with the same prefix as a dropped answer.
TEST_F(SandboxTest, ADelayLongerThanTheClientWaitsIsATimeOut)
{
    client->setTimeouts(1000, 1000);
    control("POST", "faults", R"({"kind":"delay","delay_ms":5000})");
    EXPECT_TRUE(failureOf([&] { client->ListarClientes(); }).startsWith(u"REST request failed: "_s));
}

// Each of these is refused with 422: an unknown kind, a status of 42, a count of 0 and a body that
// is not an object. DELETE then clears the queued faults, so the drop queued for three requests
// never reaches the following list call.
TEST_F(SandboxTest, BadFaultsAreRefusedAndFaultsCanBeCleared)
{
    EXPECT_EQ(control("POST", "faults", R"({"kind":"explode"})").status, 422);
    EXPECT_EQ(control("POST", "faults", R"({"kind":"status","status":42})").status, 422);
    EXPECT_EQ(control("POST", "faults", R"({"kind":"drop","count":0})").status, 422);
    EXPECT_EQ(control("POST", "faults", "[]").status, 422);
    control("POST", "faults", R"({"kind":"drop","count":3})");
    EXPECT_EQ(control("DELETE", "faults").status, 200);
    EXPECT_EQ(client->ListarClientes()->Total, 1);
}

// ---- request log

TEST_F(SandboxTest, TheLogHoldsWhatTheClientSentWithoutTheToken)
{
    // Clearing first leaves only this test's requests. The log then holds exactly the POST and the
    // refused GET, because control requests such as GET state are not recorded.
    control("DELETE", "log");
    pay(10.5L);
    // A wrong token turns the next detail request into a 401, which is still logged with
    // authorized set to false.
    client->SetToken(u"a-wrong-secret-value"_s);
    client->DetalharPagamento(1);
    control("GET", "state"); // control requests are not logged

    const RawAnswer log = control("GET", "log");
    ASSERT_EQ(log.status, 200);
    // Neither the valid token nor the wrong one may appear anywhere in the raw log body. The
    // Authorization header is kept only as "Bearer ***".
    EXPECT_EQ(log.body.find(QString::fromUtf16(kToken).toStdString()), std::string::npos);
    EXPECT_EQ(log.body.find("a-wrong-secret-value"), std::string::npos);
    ASSERT_TRUE(log.json);
    const JsonValue& data = *log.json->member(u"data");
    ASSERT_EQ(data.size(), 2);

    const JsonValue& post = data.at(0);
    EXPECT_EQ(JSONStr(&post, u"method"), u"POST"_s);
    EXPECT_EQ(JSONStr(&post, u"resource"), u"/api/pagamentos"_s);
    // The body is logged as the client sent it, so the amount 10.5 and the escaped non-ASCII
    // character in the description reflect the client's own serialisation.
    EXPECT_EQ(JSONStr(&post, u"body"),
              uR"({"cliente_chave":"sandbox-demo","pos_id":1,"transaction_type":"1","installment_count":1,)"
              uR"("installment_type":0,"amount":10.5,"order_id":"PED-1","description":"Venda balc\u00E3o"})"_s);
    const JsonValue* headers = post.member(u"headers");
    EXPECT_EQ(JSONStr(headers, u"Authorization"), u"Bearer ***"_s);
    EXPECT_EQ(JSONStr(headers, u"Content-Type"), u"application/json"_s);
    EXPECT_EQ(JSONStr(headers, u"User-Agent"), u"KaOrvalis RESTClient/1.0"_s);
    // Only headers from the request itself are kept; server-side values such as REMOTE_ADDR are
    // not added.
    EXPECT_FALSE(headers->member(u"REMOTE_ADDR")) << "only what the client sent";
    EXPECT_TRUE(JSONBool(&post, u"authorized"));
    EXPECT_EQ(JSONInt(&post, u"status"), 201);
    EXPECT_GT(JSONInt(&post, u"seq"), 0);

    const JsonValue& refused = data.at(1);
    EXPECT_EQ(JSONStr(&refused, u"method"), u"GET"_s);
    EXPECT_EQ(JSONStr(&refused, u"resource"), u"/api/pagamentos/by-uniqueid/1"_s);
    EXPECT_FALSE(JSONBool(&refused, u"authorized"));
    EXPECT_EQ(JSONInt(&refused, u"status"), 401);
    // seq increases with each logged request, so the later entry carries the larger value.
    EXPECT_GT(JSONInt(&refused, u"seq"), JSONInt(&post, u"seq"));

    control("DELETE", "log");
    EXPECT_EQ(control("GET", "log").json->member(u"data")->size(), 0);
}

TEST_F(SandboxTest, TheLogNamesTheFaultAndADroppedAnswer)
{
    control("DELETE", "log");
    control("POST", "faults", R"({"kind":"drop"})");
    // The failure itself is expected and ignored; only the log entry is checked.
    failureOf([&] { client->ListarClientes(); });
    const RawAnswer log = control("GET", "log");
    const JsonValue& entry = log.json->member(u"data")->at(0);
    EXPECT_EQ(JSONStr(&entry, u"fault"), u"drop"_s);
    // A dropped answer is logged with the fault kind and status 0, since no status line was sent.
    EXPECT_EQ(JSONInt(&entry, u"status"), 0);
}

// ---- forced statuses

TEST_F(SandboxTest, ForcedStatusesShapeThePayment)
{
    // Amounts with 52 cents stay pending on their own, so every later status here comes only from
    // the forced PUTs.
    const int pending = pay(10.52L)->PaymentUniqueid;
    const int authorised = pay(10.52L)->PaymentUniqueid;
    const std::string path = "pagamentos/";

    // Forcing 4 yields kAuthorised and fills the authorisation data, NSU included.
    EXPECT_EQ(control("PUT", path + std::to_string(authorised) + "/status", R"({"payment_status":4})").status, 200);
    const auto a = client->DetalharPagamento(authorised);
    EXPECT_EQ(a->PaymentStatus, kAuthorised);
    EXPECT_FALSE(a->PaymentData().NSU.isEmpty());

    // Forcing 5 after an authorisation yields kCancelled but keeps the NSU. The same value on a
    // pending payment, a few steps below, leaves the NSU empty.
    control("PUT", path + std::to_string(authorised) + "/status", R"({"payment_status":5})");
    const auto declined = client->DetalharPagamento(authorised);
    EXPECT_EQ(declined->PaymentStatus, kCancelled);
    EXPECT_EQ(declined->PaymentData().NSU, a->PaymentData().NSU) << "cancelled after authorisation keeps its NSU";

    control("PUT", path + std::to_string(pending) + "/status", R"({"payment_status":5})");
    const auto cancelled = client->DetalharPagamento(pending);
    EXPECT_EQ(cancelled->PaymentStatus, kCancelled);
    EXPECT_TRUE(cancelled->PaymentData().NSU.isEmpty());

    // Status 2 is stored as given, and a cancel then answers with the server's refusal message
    // naming that status.
    control("PUT", path + std::to_string(pending) + "/status", R"({"payment_status":2})");
    EXPECT_EQ(client->DetalharPagamento(pending)->PaymentStatus, 2);
    EXPECT_EQ(client->RejeitarPagamento(pending)->Message, u"Pagamento no status 2 não pode ser cancelado."_s);

    // Forcing 1 puts the payment back to pending and clears the NSU again.
    control("PUT", path + std::to_string(authorised) + "/status", R"({"payment_status":1})");
    const auto again = client->DetalharPagamento(authorised);
    EXPECT_EQ(again->PaymentStatus, kPending);
    EXPECT_TRUE(again->PaymentData().NSU.isEmpty());

    // An unknown payment gives 404, a non-numeric status gives 422, and an unknown control path
    // gives 404.
    EXPECT_EQ(control("PUT", "pagamentos/99/status", R"({"payment_status":4})").status, 404);
    EXPECT_EQ(control("PUT", path + std::to_string(pending) + "/status", R"({"payment_status":"x"})").status, 422);
    EXPECT_EQ(control("GET", "nothing").status, 404);
}

// Reset removes the created payment, the extra client and the queued drop. The list call then
// succeeds with a single client, and payment ids restart at 1.
TEST_F(SandboxTest, ResetBringsBackAFreshPlatform)
{
    pay(10);
    client->CriarCliente(1, u"1"_s, u"N"_s, {}, 0, {}, {}, {});
    control("POST", "faults", R"({"kind":"drop"})");
    EXPECT_EQ(control("POST", "reset").status, 200);
    EXPECT_EQ(client->ListarClientes()->Total, 1);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, {})->Total, 0);
    EXPECT_EQ(pay(10)->PaymentUniqueid, 1);
}

// ---- state file

TEST_F(SandboxTest, TheStateFileKeepsEverythingAcrossRestarts)
{
    // Setting stateFile makes the server load from and save to that file across restart(). With
    // two pending consults configured, the consult made before a restart and the one after it both
    // leave the payment pending, and the next one authorises it. This shows the consult count is
    // saved.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"state.json"_s);
    Server::Settings settings = defaultSettings(2);
    settings.platform.stateFile = file;
    restart(settings);

    const auto owner = client->CriarCliente(1, u"1"_s, u"Loja"_s, {}, 0, {}, {}, u"B"_s);
    const auto pos = client->CriarPOS(owner->Chave, u"Caixa"_s);
    const auto created = client->CriarPagamento(owner->Chave, pos->Id, u"3"_s, 2, 1, 12.34L, u"PED-9"_s, u"d"_s);
    EXPECT_EQ(client->DetalharPagamento(created->PaymentUniqueid)->PaymentStatus, kPending);
    const int cancelled = pay(10)->PaymentUniqueid;
    client->RejeitarPagamento(cancelled);

    // Restarting with the same settings must bring back the client, the POS, the cancelled
    // payment, and the created payment's order and creation time.
    restart(settings);
    EXPECT_EQ(client->DetalharCliente(owner->Chave)->NomeEmpresa, u"Loja"_s);
    EXPECT_EQ(client->DetalharPOS(pos->Id)->Nome, u"Caixa"_s);
    EXPECT_EQ(client->DetalharPagamento(cancelled)->PaymentStatus, kCancelled);
    const auto second = client->DetalharPagamento(created->PaymentUniqueid);
    EXPECT_EQ(second->PaymentStatus, kPending) << "the consult before the restart still counts";
    EXPECT_EQ(second->CreatedAt, created->CreatedAt);
    EXPECT_EQ(second->PaymentOrder().Amount, 12.34L);
    EXPECT_EQ(second->PaymentOrder().Description, u"d"_s);
    const auto third = client->DetalharPagamento(created->PaymentUniqueid);
    EXPECT_EQ(third->PaymentStatus, kAuthorised);

    // After another restart, the NSU from before it is unchanged. New payment and POS ids stay
    // above those issued earlier, so the counters are saved too.
    restart(settings);
    EXPECT_EQ(client->DetalharPagamento(created->PaymentUniqueid)->PaymentData().NSU, third->PaymentData().NSU);
    EXPECT_GT(pay(10)->PaymentUniqueid, cancelled) << "ids never come back";
    EXPECT_GT(client->CriarPOS(owner->Chave, u"Outro"_s)->Id, pos->Id);
    // Only state.json remains in the directory; no other file is left beside it after saving.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"state.json"_s}) << "no temporary file is left";
}

// Each content is unreadable or has the wrong shape: broken JSON, an array, clientes as an object,
// and a payment with only its id. Constructing the Server must throw SandboxError and leave the
// file byte for byte as written.
TEST_F(SandboxTest, AStateFileThatIsNotTheSandboxsStopsTheStart)
{
    QTemporaryDir dir;
    for (const QByteArray& content :
         {QByteArray("{half"), QByteArray("[]"), QByteArray(R"({"clientes":{}})"),
          QByteArray(R"({"clientes":[],"pos":[],"pagamentos":[{"payment_uniqueid":1}]})")}) {
        const QString file = dir.filePath(u"state.json"_s);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
        out.close();
        Server::Settings settings = defaultSettings();
        settings.platform.stateFile = file;
        settings.platform.token = u"t"_s;
        EXPECT_THROW(Server{std::move(settings)}, SandboxError) << content.toStdString();
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll(), content) << "a file it cannot read is left as it is";
    }
}

// ---- concurrency

TEST_F(SandboxTest, ConcurrentClientsGetDistinctIncreasingIds)
{
    // Four threads each use their own client against the same URL, and each makes ten
    // create-and-detail pairs. The ids seen by each thread must rise, and together they must be
    // exactly 1 to 40.
    const QString url = server->baseUrl();
    constexpr int kThreads = 4;
    constexpr int kEach = 10;
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TDTOrvalis own;
            own.setBaseURL(url);
            own.SetToken(QString::fromUtf16(kToken));
            for (int i = 0; i < kEach; ++i) {
                const int id = own.CriarPagamento(QString::fromUtf16(kDemoKey), kDemoPos, u"1"_s, 1, 0, 10, {}, {})
                                   ->PaymentUniqueid;
                // The detail call mixes reads into the concurrent creates.
                own.DetalharPagamento(id);
                // Each thread writes only its own inner vector, so the shared ids container needs
                // no lock.
                ids[static_cast<std::size_t>(t)].push_back(id);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::set<int> all;
    for (const std::vector<int>& own : ids) {
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
        all.insert(own.begin(), own.end());
    }
    // Forty distinct ids with a minimum of 1 and a maximum of 40 means no id was skipped or
    // reused.
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kEach);
    EXPECT_EQ(client->ListarPagamentos({}, 0, {}, 0, {}, {})->Total, kThreads * kEach);
}

TEST_F(SandboxTest, ADelayedRequestDoesNotHoldTheOthersUp)
{
    // A 20 s delay matching "clientes" holds the async list request while the main client's pay
    // and detail calls must still be answered.
    control("POST", "faults", R"({"kind":"delay","delay_ms":20000,"match":"clientes"})");
    const QString url = server->baseUrl();
    auto delayed = std::async(std::launch::async, [url] {
        TDTOrvalis own;
        own.setBaseURL(url);
        own.SetToken(QString::fromUtf16(kToken));
        return own.ListarClientes()->Total;
    });
    EXPECT_EQ(pay(10)->PaymentUniqueid, 1);
    EXPECT_EQ(client->DetalharPagamento(1)->PaymentStatus, kPending);
    // wait_for(0) still reporting timeout proves the delayed request had not finished while the
    // others were served.
    EXPECT_EQ(delayed.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    server->platform().stop(); // ends the delay; the request then answers as usual
    // get() waits for the async task, which returns the single client once the delay ends.
    EXPECT_EQ(delayed.get(), 1);
}
