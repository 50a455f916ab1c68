// bench_table_ops: the engine's everyday operations on the ERP's TEFMOV grown to a million rows (by
// default) with its seven CDX tags, opened as the program opens it (shared, the ERP's lock bytes, a
// wait for the disk at every commit), beside python3-dbf doing what it can of the same work on a
// copy of the same rows:
//   - seeks of random existing codes through the CODIGO tag (locate on CODIGO_LAN);
//   - a first()/next() walk to the end, beside a raw sequential read of the same file;
//   - a locate on a column no tag covers (the last row);
//   - edits of STATUS (three tags change), each posted;
//   - appends with every tag kept, each posted.
// Beside each: the engine's own steps through its I/O seam, per operation.
//
//   bench_table_ops [rows]                            make the table in a temporary folder, measure it
//   bench_table_ops --make FOLDER [rows]              only make TEFMOV.DBF + TEFMOV.CDX in FOLDER
//   bench_table_ops --on FOLDER [--tsv] [--no-python] measure a copy of the table in FOLDER
// bench/compare.sh runs two builds of this file (an older engine and a newer one) on one table.
//
// Only calls the engine had before its read budget are used, so that the same file builds against
// it; its seam did not count reads nor size questions yet, and those show as "-".

#include "table/Connection.h"
#include "table/IoFault.h"
#include "table/Table.h"
#include "table/TableError.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace kaorvalis::table;

namespace {

constexpr int kSeeks = 100000;
constexpr int kUnindexedLocates = 3;
constexpr int kEdits = 2000;
constexpr int kAppends = 2000;
constexpr std::int32_t kLastRowPsp = 99999; // COD_PSP of the last row only; other rows hold 1..9
const QString kTable = QStringLiteral("TEFMOV.DBF");
const QString kIndex = QStringLiteral("TEFMOV.CDX");

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "bench_table_ops: %s\n", qPrintable(message));
    std::exit(1);
}

double secondsOf(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// ---- The table ----

// Codes are a permutation of 1..rows (the multiplier is a prime above any row count), so a seek
// finds one row and a code says nothing about where its row is.
std::uint32_t codeOf(std::uint32_t record, std::uint32_t rows)
{
    return static_cast<std::uint32_t>(std::uint64_t{record} * 2654435761u % rows) + 1;
}

bool isDeletedRecord(std::uint32_t record, std::uint32_t rows)
{
    return record % 1000 == 500 && record != rows;
}

std::uint32_t liveRowCount(std::uint32_t rows)
{
    std::uint32_t live = 0;
    for (std::uint32_t n = 1; n <= rows; ++n) {
        live += isDeletedRecord(n, rows) ? 0 : 1;
    }
    return live;
}

struct Opened
{
    Connection connection;
    Table table;
    explicit Opened(const QString& folder, bool readOnly = false)
    {
        connection.setFolder(folder);
        table.setConnection(&connection);
        table.setTableName(kTable);
        table.setReadOnly(readOnly);
        table.open();
    }
};

const Column& columnNamed(const Layout& layout, const char* name)
{
    for (const Column& c : layout.columns) {
        if (c.name == QLatin1String(name)) {
            return c;
        }
    }
    fail(QStringLiteral("the fixture's TEFMOV has no column %1").arg(QLatin1String(name)));
}

void putLe32(char* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void putRight(QByteArray& record, const Column& c, const std::string& text)
{
    record.replace(c.offset, c.length, QByteArray(c.length - static_cast<int>(text.size()), ' ') + text.c_str());
}

void putLeft(QByteArray& record, const Column& c, const std::string& text)
{
    record.replace(c.offset, c.length, QByteArray(text.c_str()).leftJustified(c.length, ' ', true));
}

// The columns the grown rows make distinct.
struct GrownColumns
{
    const Column& code;
    const Column& uniqueId;
    const Column& stamp;
    const Column& amount;
    const Column& status;
    const Column& document;
    const Column& provider;

    explicit GrownColumns(const Layout& layout)
        : code(columnNamed(layout, "CODIGO_LAN")), uniqueId(columnNamed(layout, "UNIQUEID")),
          stamp(columnNamed(layout, "DATA_REG")), amount(columnNamed(layout, "VALOROP")),
          status(columnNamed(layout, "STATUS")), document(columnNamed(layout, "DOC_NO")),
          provider(columnNamed(layout, "COD_PSP"))
    {
    }
};

// Record n of the grown table: the fixture's first row with the columns that tags or the bench
// look at made distinct.
void fillRecord(QByteArray& record, const GrownColumns& c, std::uint32_t n, std::uint32_t rows)
{
    record[0] = isDeletedRecord(n, rows) ? '*' : ' ';
    putRight(record, c.code, std::to_string(codeOf(n, rows)));
    putRight(record, c.uniqueId, std::to_string(n));
    char* stamp = record.data() + c.stamp.offset;
    putLe32(stamp, 2460600 + n / 3000);             // Julian day
    putLe32(stamp + 4, (n * 7919u % 86400) * 1000); // milliseconds of the day
    putRight(record, c.amount, std::to_string(n % 100000) + ".25");
    putLeft(record, c.status, n % 5 == 0 ? "E" : n % 5 == 1 ? "P" : "G");
    putLeft(record, c.document, "NFC-" + std::to_string(n));
    putRight(record, c.provider, std::to_string(n == rows ? kLastRowPsp : 1 + n % 9));
}

// The fixture's header with the new count, the rows, the end-of-file mark.
void writeRows(const QString& path, const Layout& layout, QByteArray record, std::uint32_t rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
    QByteArray header = file.read(layout.headerLength);
    putLe32(header.data() + 4, rows);
    file.resize(0);
    file.write(header);
    const GrownColumns columns(layout);
    QByteArray block;
    for (std::uint32_t n = 1; n <= rows; ++n) {
        fillRecord(record, columns, n, rows);
        block += record;
        if (block.size() >= (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    block += '\x1A';
    if (file.write(block) != block.size() || !file.flush()) {
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    }
}

// Hundreds of megabytes left for the kernel to write back would be written by the first wait for
// the disk that is measured, or slow the others down; they are written here instead.
void syncFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || ::fsync(file.handle()) != 0) {
        fail(QStringLiteral("cannot flush %1 to the disk").arg(path));
    }
}

void copyFile(const QString& from, const QString& to)
{
    QFile::remove(to);
    if (!QFile::copy(from, to)) {
        fail(QStringLiteral("cannot copy %1 to %2").arg(from, to));
    }
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
    syncFile(to);
}

// The ERP's fixture copied, grown to `rows` rows as bytes, then its tags built from the rows.
void makeTable(const QString& folder, std::uint32_t rows)
{
    const QString fixtures = QStringLiteral(KAORVALIS_SOURCE_DIR "/tests/data/fixtures/erp/");
    copyFile(fixtures + kTable, folder + QLatin1Char('/') + kTable);
    copyFile(fixtures + kIndex, folder + QLatin1Char('/') + kIndex);
    Layout layout;
    QByteArray templateRecord;
    {
        Opened fixture(folder, true);
        layout = fixture.table.layout();
        templateRecord = fixture.table.readRecord(1);
    }
    QElapsedTimer timer;
    timer.start();
    writeRows(folder + QLatin1Char('/') + kTable, layout, templateRecord, rows);
    syncFile(folder + QLatin1Char('/') + kTable);
    const double written = secondsOf(timer);
    timer.restart();
    Opened grown(folder);
    grown.table.reindex();
    std::printf("TEFMOV: %u rows of %u bytes written and flushed in %.1f s, "
                "its 7 tags built by reindex() in %.1f s (%lld MB + %lld MB)\n",
                rows, layout.recordLength, written, secondsOf(timer),
                static_cast<long long>(QFile(grown.table.filePath()).size() >> 20),
                static_cast<long long>(QFile(folder + QLatin1Char('/') + kIndex).size() >> 20));
}

// ---- Measuring ----

enum class Unit { Operations, Rows };

struct Result
{
    const char* key = "";
    const char* label = "";
    int count = 0; ///< operations
    Unit unit = Unit::Operations;
    double units = 0; ///< operations, or rows for a walk
    double seconds = 0;
    double cpuSeconds = 0;      ///< this process's processor time: the engine's own work, without the waits
    std::array<int, 4> steps{}; ///< read, write, sync, size; -1: not counted by this engine
    std::optional<double> pythonSeconds;
    QString note;           ///< printed under the table
    double pythonUnits = 0; ///< python3-dbf's own count: it finds the last row once, not three times

    double rate() const { return units / seconds; }
    double pythonRate() const { return pythonUnits / *pythonSeconds; }
};

// Reads, writes, waits for the disk and size questions since the plan was set. The seam counts
// reads and size questions only since the engine's read budget; an engine from before answers -1
// for them.
template <typename Step = IoStep> std::array<int, 4> stepCounts()
{
    std::array<int, 4> counts{-1, ioStepCount(Step::Write), ioStepCount(Step::Sync), -1};
    if constexpr (requires {
                      Step::Read;
                      Step::Size;
                  }) {
        counts[0] = ioStepCount(Step::Read);
        counts[3] = ioStepCount(Step::Size);
    }
    return counts;
}

double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <typename Work> Result measure(const char* key, const char* label, int count, Work work)
{
    IoFaultPlan counting;
    counting.fault = IoFault::None;
    setIoFault(counting);
    const double cpuStart = cpuNow();
    QElapsedTimer timer;
    timer.start();
    Result r;
    r.key = key;
    r.label = label;
    r.count = count;
    r.units = count;
    work(r);
    r.seconds = secondsOf(timer);
    r.cpuSeconds = cpuNow() - cpuStart;
    r.steps = stepCounts();
    clearIoFault();
    return r;
}

// Live records picked at random with a fixed seed.
std::vector<std::uint32_t> liveRecords(std::uint32_t rows, int count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> pick(1, rows);
    std::vector<std::uint32_t> records;
    while (static_cast<int>(records.size()) < count) {
        const std::uint32_t n = pick(random);
        if (!isDeletedRecord(n, rows)) {
            records.push_back(n);
        }
    }
    return records;
}

Result seeks(Table& table, std::uint32_t rows)
{
    const std::vector<std::uint32_t> records = liveRecords(rows, kSeeks, 1);
    return measure("seek", "seek CODIGO_LAN (CODIGO tag)", kSeeks, [&](Result&) {
        for (const std::uint32_t n : records) {
            if (!table.locate(QStringLiteral("CODIGO_LAN"), static_cast<std::int32_t>(codeOf(n, rows))) ||
                table.recordNumber() != n) {
                fail(QStringLiteral("the seek of record %1 found record %2").arg(n).arg(table.recordNumber()));
            }
        }
    });
}

Result walk(Table& table, std::uint32_t rows)
{
    Field& code = table.fieldByName(QStringLiteral("CODIGO_LAN"));
    return measure("walk", "first/next to the end", 1, [&](Result& r) {
        std::uint32_t seen = 0;
        std::int64_t sum = 0;
        for (table.first(); !table.eof(); table.next()) {
            sum += code.asInteger();
            ++seen;
        }
        if (seen != liveRowCount(rows) || sum == 0) {
            fail(QStringLiteral("the walk met %1 rows").arg(seen));
        }
        r.unit = Unit::Rows;
        r.units = rows;
    });
}

// Large blocks, touching each record's first byte: the least any walk does.
Result rawRead(const QString& path, const Layout& layout, std::uint32_t rows)
{
    Result raw = measure("raw", "raw read of the .DBF (1 MiB blocks)", 1, [&](Result& r) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            fail(QStringLiteral("cannot read %1").arg(path));
        }
        file.seek(layout.headerLength);
        QByteArray block((1 << 20) / static_cast<int>(layout.recordLength) * static_cast<int>(layout.recordLength),
                         '\0');
        std::uint64_t seen = 0;
        std::uint64_t live = 0;
        qint64 got = 0;
        while ((got = file.read(block.data(), block.size())) > 0) {
            for (qint64 at = 0; at + layout.recordLength <= got; at += layout.recordLength) {
                live += block[at] != '*';
                ++seen;
            }
        }
        if (seen != rows || live == 0) {
            fail(QStringLiteral("the raw read met %1 records").arg(seen));
        }
        r.unit = Unit::Rows;
        r.units = rows;
    });
    raw.note = QStringLiteral("raw read: %1 MB/s, %2 bytes a row")
                   .arg(static_cast<double>(rows) * layout.recordLength / raw.seconds / 1e6, 0, 'f', 0)
                   .arg(layout.recordLength);
    return raw;
}

Result unindexedLocates(Table& table, std::uint32_t rows)
{
    return measure("locate", "locate COD_PSP, last row (no tag)", kUnindexedLocates, [&](Result&) {
        for (int i = 0; i < kUnindexedLocates; ++i) {
            if (!table.locate(QStringLiteral("COD_PSP"), kLastRowPsp) || table.recordNumber() != rows) {
                fail(QStringLiteral("the locate without a tag missed the last row"));
            }
        }
    });
}

Result edits(Table& table, std::uint32_t rows)
{
    const std::vector<std::uint32_t> records = liveRecords(rows, kEdits, 2);
    return measure("edit", "goToRecord+edit STATUS+post", kEdits, [&](Result&) {
        for (const std::uint32_t n : records) {
            if (!table.goToRecord(n)) {
                fail(QStringLiteral("record %1 could not be made current").arg(n));
            }
            table.edit();
            Field& status = table.fieldByName(QStringLiteral("STATUS"));
            status.setText(status.asText() == QLatin1String("E") ? u"G" : u"E");
            table.post();
        }
    });
}

Result appends(Table& table, std::uint32_t rows)
{
    const QDateTime stamp(QDate(2026, 12, 1), QTime(10, 30), QTimeZone::utc());
    return measure("append", "append+post, every tag kept", kAppends, [&](Result&) {
        for (int i = 1; i <= kAppends; ++i) {
            const auto n = static_cast<std::int32_t>(rows) + i;
            table.append();
            table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(n);
            table.fieldByName(QStringLiteral("UNIQUEID")).setInteger(n);
            table.fieldByName(QStringLiteral("DATA_REG")).setDateTime(stamp);
            table.fieldByName(QStringLiteral("VALOROP")).setCurrency(std::int64_t{n % 100000} * 10000 + 2500);
            table.fieldByName(QStringLiteral("STATUS")).setText(u"P");
            table.fieldByName(QStringLiteral("DOC_NO")).setText(QStringLiteral("NFC-%1").arg(n));
            table.fieldByName(QStringLiteral("COD_PSP")).setInteger(1 + n % 9);
            table.post();
        }
    });
}

// ---- python3-dbf ----

// Prints a line per operation: its key, seconds and operations (rows for the walk); or "n/a " and
// why it cannot. python3-dbf reads no CDX: it gets a copy of the .DBF alone, finds rows by
// scanning, and its writes leave no index to keep.
const char* const kPythonScript = R"PY(
import datetime, random, sys, time
path, wanted, edits, appends = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
try:
    import dbf
except Exception as e:
    print('n/a python3-dbf is not installed (%s)' % e)
    sys.exit(0)
try:
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
except Exception as e:
    print('n/a python3-dbf cannot open the table: %s' % e)
    sys.exit(0)
rows = len(table)
def timed(key, operations, work):
    start = time.perf_counter()
    work()
    print(key, time.perf_counter() - start, operations, flush=True)
def walk():
    total = 0
    for record in table:
        if not dbf.is_deleted(record):
            total += record.codigo_lan
def locate():
    for record in table:
        if record.cod_psp == wanted and not dbf.is_deleted(record):
            return
    print('n/a python3-dbf did not find the last row')
    sys.exit(0)
def edit():
    pick = random.Random(2)
    for i in range(edits):
        record = table[pick.randrange(rows)]
        with record:
            record.status = 'G' if record.status == 'E' else 'E'
stamp = datetime.datetime(2026, 12, 1, 10, 30)
def append():
    for i in range(1, appends + 1):
        n = rows + i
        table.append({'codigo_lan': n, 'uniqueid': n, 'data_reg': stamp, 'valorop': n % 100000 + 0.25,
                      'status': 'P', 'doc_no': 'NFC-%d' % n, 'cod_psp': 1 + n % 9})
timed('walk', rows, walk)
timed('locate', 1, locate)
timed('edit', edits, edit)
timed('append', appends, append)
table.close()
)PY";

struct PythonRun
{
    std::map<std::string, std::pair<double, double>> figures; ///< seconds, operations or rows
    QString unavailable;
};

PythonRun runPython(const QString& table)
{
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kPythonScript), table, QString::number(kLastRowPsp),
                  QString::number(kEdits), QString::number(kAppends)});
    PythonRun run;
    if (!python.waitForStarted() || !python.waitForFinished(-1)) {
        run.unavailable = QStringLiteral("/usr/bin/python3 did not run: ") + python.errorString();
        return run;
    }
    for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
        if (line.startsWith("n/a ")) {
            run.unavailable = QString::fromUtf8(line.mid(4));
        } else if (const qsizetype space = line.indexOf(' '); space > 0) {
            const QList<QByteArray> figures = line.mid(space + 1).split(' ');
            run.figures[line.left(space).toStdString()] = {figures.value(0).toDouble(), figures.value(1).toDouble()};
        }
    }
    if (run.unavailable.isEmpty() && python.exitCode() != 0) {
        run.unavailable = QStringLiteral("python3-dbf ended with %1").arg(python.exitCode());
    }
    return run;
}

// ---- Output ----

QString rateText(double rate, Unit unit)
{
    return QStringLiteral("%1 %2").arg(rate, 0, 'f', rate < 100 ? 1 : 0).arg(unit == Unit::Rows ? u"rows/s" : u"ops/s");
}

QString perOperation(int steps, int count)
{
    return steps < 0 ? QStringLiteral("-") : QString::number(static_cast<double>(steps) / count, 'f', 2);
}

QString pythonNote(const PythonRun& python)
{
    if (!python.unavailable.isEmpty()) {
        return QStringLiteral("python3-dbf: n/a, ") + python.unavailable;
    }
    return QStringLiteral("python3-dbf: a copy of the .DBF alone (it reads no CDX, so it seeks nothing and keeps no "
                          "tag; finds scan the rows); its edits and appends are written but never waited for on the "
                          "disk.");
}

void printTable(const std::vector<Result>& results, const PythonRun& python, bool pythonAsked)
{
    std::printf("\n%-38s %7s %17s %8s %9s %8s %8s %8s %8s %17s %8s %8s\n", "operation", "count", "ours", "s",
                "cpu ms/op", "reads/op", "write/op", "syncs/op", "sizes/op", "python3-dbf", "s", "ours/py");
    for (const Result& r : results) {
        QString py = QStringLiteral("n/a");
        QString pySeconds;
        QString ratio;
        if (r.pythonSeconds) {
            py = rateText(r.pythonRate(), r.unit);
            pySeconds = QString::number(*r.pythonSeconds, 'f', 2);
            ratio = QString::number(r.rate() / r.pythonRate(), 'g', 3);
        }
        std::printf("%-38s %7d %17s %8.2f %9.4f %8s %8s %8s %8s %17s %8s %8s\n", r.label, r.count,
                    qPrintable(rateText(r.rate(), r.unit)), r.seconds, r.cpuSeconds * 1000 / r.count,
                    qPrintable(perOperation(r.steps[0], r.count)), qPrintable(perOperation(r.steps[1], r.count)),
                    qPrintable(perOperation(r.steps[2], r.count)), qPrintable(perOperation(r.steps[3], r.count)),
                    qPrintable(py), qPrintable(pySeconds), qPrintable(ratio));
    }
    std::printf("\n");
    for (const Result& r : results) {
        if (!r.note.isEmpty()) {
            std::printf("%s\n", qPrintable(r.note));
        }
    }
    std::printf("cpu: this process's processor time (user + system), which the disk's waits do not blur.\n");
    std::printf("steps: the engine's positioned reads, writes, waits for the disk and size questions (its I/O "
                "seam), per operation; \"-\": not counted by this engine.\n");
    if (pythonAsked) {
        std::printf("%s\n", qPrintable(pythonNote(python)));
    }
}

// One line per operation, tab-separated, for bench/compare.sh; notes start with "# ".
void printTsv(const std::vector<Result>& results, const PythonRun& python, bool pythonAsked)
{
    for (const Result& r : results) {
        std::printf("%s\t%s\t%d\t%s\t%.6f\t%.3f", r.key, r.label, r.count, r.unit == Unit::Rows ? "rows/s" : "ops/s",
                    r.seconds, r.rate());
        for (const int steps : r.steps) {
            std::printf("\t%s", qPrintable(perOperation(steps, r.count)));
        }
        if (r.pythonSeconds) {
            std::printf("\t%.6f\t%.3f", *r.pythonSeconds, r.pythonRate());
        } else {
            std::printf("\t-\t-");
        }
        std::printf("\t%.6f\n", r.cpuSeconds);
    }
    if (pythonAsked) {
        std::printf("# %s\n", qPrintable(pythonNote(python)));
    }
}

// ---- The run ----

void measureCopy(const QString& source, bool tsv, bool withPython)
{
    QTemporaryDir work;
    if (!work.isValid()) {
        fail(QStringLiteral("no temporary folder: %1").arg(work.errorString()));
    }
    const QString ours = work.filePath(QStringLiteral("engine"));
    const QString theirs = work.filePath(QStringLiteral("python3-dbf"));
    QDir().mkpath(ours);
    QDir().mkpath(theirs);
    copyFile(source + QLatin1Char('/') + kTable, ours + QLatin1Char('/') + kTable);
    copyFile(source + QLatin1Char('/') + kIndex, ours + QLatin1Char('/') + kIndex);

    std::vector<Result> results;
    std::uint32_t rows = 0;
    {
        Opened t(ours);
        rows = t.table.recordCount();
        if (rows < 1000) {
            fail(QStringLiteral("the table in %1 has %2 rows; make one of 1000 or more").arg(source).arg(rows));
        }
        results.push_back(seeks(t.table, rows));
        results.push_back(walk(t.table, rows));
        results.push_back(rawRead(t.table.filePath(), t.table.layout(), rows));
        results.push_back(unindexedLocates(t.table, rows));
        results.push_back(edits(t.table, rows));
        results.push_back(appends(t.table, rows));
        QElapsedTimer timer;
        timer.start();
        t.table.verifyIndex();
        if (!tsv) {
            std::printf("after the edits and appends every tag matches the rows (verifyIndex, %.1f s)\n",
                        secondsOf(timer));
        }
    }
    QFile::remove(ours + QLatin1Char('/') + kTable);
    QFile::remove(ours + QLatin1Char('/') + kIndex);

    PythonRun python;
    if (withPython) {
        copyFile(source + QLatin1Char('/') + kTable, theirs + QLatin1Char('/') + kTable);
        python = runPython(theirs + QLatin1Char('/') + kTable);
        for (Result& r : results) {
            if (const auto f = python.figures.find(r.key); f != python.figures.end()) {
                r.pythonSeconds = f->second.first;
                r.pythonUnits = f->second.second;
            }
        }
    }
    if (tsv) {
        printTsv(results, python, withPython);
    } else {
        printTable(results, python, withPython);
    }
}

std::uint32_t rowsArgument(const char* text)
{
    const unsigned long rows = std::strtoul(text, nullptr, 10);
    if (rows < 1000 || rows > 100000000) {
        fail(QStringLiteral("rows must be a number from 1000 to 100000000, not '%1'").arg(QLatin1String(text)));
    }
    return static_cast<std::uint32_t>(rows);
}

int usage()
{
    std::fprintf(stderr, "usage: bench_table_ops [rows]\n"
                         "       bench_table_ops --make FOLDER [rows]\n"
                         "       bench_table_ops --on FOLDER [--tsv] [--no-python]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "--make") {
            if (args.size() < 2 || args.size() > 3) {
                return usage();
            }
            const QString folder = QString::fromLocal8Bit(args[1].c_str());
            if (!QDir().mkpath(folder)) {
                fail(QStringLiteral("cannot make the folder %1").arg(folder));
            }
            makeTable(folder, args.size() == 3 ? rowsArgument(args[2].c_str()) : 1000000);
            return 0;
        }
        if (!args.empty() && args[0] == "--on") {
            bool tsv = false;
            bool python = true;
            for (std::size_t i = 2; i < args.size(); ++i) {
                if (args[i] == "--tsv") {
                    tsv = true;
                } else if (args[i] == "--no-python") {
                    python = false;
                } else {
                    return usage();
                }
            }
            if (args.size() < 2) {
                return usage();
            }
            measureCopy(QString::fromLocal8Bit(args[1].c_str()), tsv, python);
            return 0;
        }
        if (args.size() > 1 || (args.size() == 1 && args[0].starts_with('-'))) {
            return usage();
        }
        QTemporaryDir dir;
        if (!dir.isValid()) {
            fail(QStringLiteral("no temporary folder: %1").arg(dir.errorString()));
        }
        makeTable(dir.path(), args.empty() ? 1000000 : rowsArgument(args[0].c_str()));
        measureCopy(dir.path(), false, true);
    } catch (const TableError& e) {
        fail(e.message());
    }
    return 0;
}
