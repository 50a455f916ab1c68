// The cost of the payment journal in an ordinary option-5 send, measured on the disk the build is
// on (a company folder is on a disk too, often a network share, where a flush costs more):
//   * FirstSendLines: the five lines a first send writes (launch, intent flushed, created, detail,
//     recorded) plus the guard's look at the journal, against a journal already at its cap;
//   * GuardRead: the guard's read alone of a journal at its cap that never names the movement;
//   * the same lines without the flush, to tell the disk's share from ours.
// "Journal off" is the empty baseline: an ordinary send without the journal does none of this.
#include "api/Json.h"
#include "tef/Movement.h"
#include "tef/PaymentJournal.h"
#include "tef/RunValues.h"
#include "tef/Send.h"
#include "tef/WorkflowJournal.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace kaorvalis;
using namespace kaorvalis::tef;

namespace {

/// A company folder next to the benchmark (not /tmp, which may live in memory) whose journal is
/// filled near its cap with other movements' lines.
class FullJournal
{
public:
    FullJournal() : m_dir(QDir::currentPath() + QStringLiteral("/bench-journal-XXXXXX"))
    {
        const PaymentJournal journal(m_dir.path());
        api::JsonValue e = api::JsonValue::object();
        e.add(QStringLiteral("event"), api::JsonValue::string(QStringLiteral("status")));
        e.add(QStringLiteral("code"), api::JsonValue::integer(900000));
        e.add(QStringLiteral("payment"), api::JsonValue::integer(123456));
        e.add(QStringLiteral("from"), api::JsonValue::string(QStringLiteral("E")));
        e.add(QStringLiteral("to"), api::JsonValue::string(QStringLiteral("P")));
        while (QFileInfo(journal.path()).size() < PaymentJournal::kDefaultCapBytes - 4096) {
            journal.append(e);
        }
        run.sDiretorioEmpresa = m_dir.path();
        run.iCodigoLan = 42;
        run.iOpcao_atalho = LaunchOption::SendAndConfirm;
    }
    RunValues run;

private:
    QTemporaryDir m_dir;
};

PaymentRequest request()
{
    PaymentRequest r;
    r.ClienteChave = QStringLiteral("a1b2c3d4e5f60");
    r.POSId = 106;
    r.Amount = 10.5L;
    r.OrderID = QStringLiteral("NFC-004501");
    return r;
}

void firstSendLines(benchmark::State& state, bool flushIntent)
{
    FullJournal folder;
    const PaymentRequest r = request();
    for (auto _ : state) {
        WorkflowJournal journal(folder.run);
        benchmark::DoNotOptimize(journal.earlierIntents(42, r.OrderID));
        if (flushIntent) {
            journal.intent(42, r);
        } else {
            // The same line through the same path, without waiting for the disk.
            PaymentJournal(folder.run.sDiretorioEmpresa).append(api::JsonValue::object());
        }
        SendAttempt sent;
        sent.created = std::make_unique<api::TPagamento>();
        sent.created->PaymentUniqueid = 4711;
        sent.created->PaymentStatus = 1;
        sent.detail = std::make_unique<api::TPagamento>();
        sent.detail->PaymentUniqueid = 4711;
        sent.detail->PaymentStatus = 1;
        journal.sendOutcome(42, QStringLiteral("1-1-1"), sent);
        journal.recorded(42, QStringLiteral("4711"));
    }
}

void BM_FirstSendLines(benchmark::State& state)
{
    firstSendLines(state, true);
}
BENCHMARK(BM_FirstSendLines)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_FirstSendLinesNoFlush(benchmark::State& state)
{
    firstSendLines(state, false);
}
BENCHMARK(BM_FirstSendLinesNoFlush)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_GuardRead(benchmark::State& state)
{
    FullJournal folder;
    WorkflowJournal journal(folder.run);
    for (auto _ : state) {
        benchmark::DoNotOptimize(journal.earlierIntents(42, QStringLiteral("NFC-004501")));
    }
}
BENCHMARK(BM_GuardRead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
