/*
 * Times two things: parsing and mapping one fixed payment JSON, and five consults through
 * TDTOrvalis against a local HTTP server that answers every GET with that same JSON.
 * LoopbackPlatform runs an httplib server on its own thread for the life of one benchmark function
 * and hands out its address through baseUrl. One consult benchmark keeps a single TDTOrvalis
 * across all iterations; the other builds a new one for every consult, so the two differ only in
 * what a client carries from one consult to the next.
 */
#include "api/RecordParsers.h"
#include "api/TDTOrvalis.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace kaorvalis::api;

namespace {

// The body the server sends and the body the parse benchmark parses; its length without the
// terminating null is the byte count reported.
constexpr char kPayment[] =
    R"({"payment_uniqueid":77,"created_at":"2025-08-01 10:00:00","payment_status":4,)"
    R"("payment_message":"Autorizado/Pago","payment_order":{"pos_id":106,"installment_type":1,)"
    R"("transaction_type":"1","installment_count":3,"amount":1234.56,"order_id":"PED-000123",)"
    R"("description":"Venda balc\u00e3o"},"payment_data":{"pos_id":106,"id_payment":"pay_8f2c1a",)"
    R"("cardholder_name":"MARIA DA SILVA","brand":"VISA","nsu":"000123456","authorization_code":"A1B2C3",)"
    R"("authorization_date_time":"2025-08-01T10:01:02","acquirer_banco":"Banco X","acquirer_cnpj":"12345678000199"}})";

/// The platform on loopback, answering every consult with the full payment.
class LoopbackPlatform
{
public:
    LoopbackPlatform()
    {
        m_server.set_tcp_nodelay(true);
        // httplib closes a kept-alive connection after this many requests; the reused-client run
        // sends 200 × 5 = 1000, well under it.
        m_server.set_keep_alive_max_count(1'000'000);
        // The pattern matches any path, so whatever path the client builds gets the payment.
        m_server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPayment, "application/json; charset=utf-8");
        });
        // Binding before the thread starts makes the chosen free port known here, so baseUrl can
        // be built before any request.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // The constructor returns only once the listen loop reports running.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LoopbackPlatform()
    {
        // stop makes listen_after_bind return; without it the join would wait forever.
        m_server.stop();
        m_thread.join();
    }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

void ParseAndMapPayment(benchmark::State& state)
{
    // Converted once outside the loop so only parseJson and ParsePagamento are timed.
    const QString text = QString::fromUtf8(kPayment);
    for (auto _ : state) {
        const auto answer = parseJson(text);
        // A failed parse reaches ParsePagamento as a null pointer rather than skipping the call.
        auto payment = ParsePagamento(answer ? &*answer : nullptr);
        benchmark::DoNotOptimize(payment);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof kPayment - 1));
}
BENCHMARK(ParseAndMapPayment);

void FiveConsultsReusedConnection(benchmark::State& state)
{
    LoopbackPlatform platform;
    {
        // The inner scope destroys the client before the server, so its connections close while
        // the server still answers.
        TDTOrvalis api;
        api.setBaseURL(platform.baseUrl());
        for (auto _ : state) {
            for (int i = 0; i < 5; ++i) {
                benchmark::DoNotOptimize(api.DetalharPagamento(77));
            }
        }
    }
}
BENCHMARK(FiveConsultsReusedConnection)->Unit(benchmark::kMicrosecond)->Iterations(200);

void FiveConsultsNewConnectionEach(benchmark::State& state)
{
    LoopbackPlatform platform;
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            // A fresh client for each consult, so nothing from a previous consult is carried over.
            TDTOrvalis api;
            api.setBaseURL(platform.baseUrl());
            benchmark::DoNotOptimize(api.DetalharPagamento(77));
        }
    }
}
// Bounded: every connection closed by the client waits in TIME_WAIT on a loopback port.
BENCHMARK(FiveConsultsNewConnectionEach)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
