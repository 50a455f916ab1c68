// bench_table [rows]: generates a TEFMOV with the ERP's column set in a temporary folder (never in
// the repository), then measures:
//   - locate by CODIGO_LAN of the last row (a full scan, no index) in rows/s, against reading the
//     same file raw in the same run, and their ratio;
//   - open + Last + two Prior;
//   - the resident memory the grid model adds over the whole table.

#include "table/Connection.h"
#include "table/Table.h"
#include "ui/TableModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace kaorvalis::table;
using kaorvalis::ui::TableModel;

namespace {

// One column of the generated table: a type letter, its width in bytes within each record, and its
// decimal places, read by recordLength and generate.
struct ColumnShape
{
    const char* name;
    char type;
    int length;
    int decimals;
};

// The ERP's TEFMOV, Visual FoxPro layout.
const std::vector<ColumnShape> kColumns = {
    {"CODIGO_LAN", 'N', 10, 0}, {"UNIQUEID", 'N', 10, 0}, {"DATA_REG", 'T', 8, 0},   {"VALOROP", 'N', 12, 2},
    {"STATUS", 'C', 1, 0},      {"DOC_NO", 'C', 20, 0},   {"TRAN_TIPO", 'C', 1, 0},  {"NOPARCELAS", 'C', 2, 0},
    {"P_BAND", 'C', 20, 0},     {"P_NSU", 'C', 20, 0},    {"P_CODAUTH", 'C', 20, 0}, {"P_AUT_DT", 'C', 10, 0},
    {"P_AUT_HR", 'C', 10, 0},   {"P_HOLD", 'C', 40, 0},   {"POS_ID", 'C', 10, 0},    {"OPERADOR", 'C', 20, 0},
    {"P_ID", 'C', 40, 0},       {"DOC_SERIE", 'C', 3, 0}, {"DESCRICAO", 'C', 60, 0}, {"COD_PSP", 'N', 5, 0},
    {"DOC_MODELO", 'C', 2, 0},  {"USUARIO", 'C', 20, 0},  {"ADQ_CNPJ", 'C', 14, 0},  {"ADQ_NOME", 'C', 40, 0},
};

// Every column of kColumns in the same order except ADQ_CNPJ and ADQ_NOME, so the grid model shows
// 22 of the 24 columns.
const QStringList kGridColumns = {
    QStringLiteral("CODIGO_LAN"), QStringLiteral("UNIQUEID"),   QStringLiteral("DATA_REG"),
    QStringLiteral("VALOROP"),    QStringLiteral("STATUS"),     QStringLiteral("DOC_NO"),
    QStringLiteral("TRAN_TIPO"),  QStringLiteral("NOPARCELAS"), QStringLiteral("P_BAND"),
    QStringLiteral("P_NSU"),      QStringLiteral("P_CODAUTH"),  QStringLiteral("P_AUT_DT"),
    QStringLiteral("P_AUT_HR"),   QStringLiteral("P_HOLD"),     QStringLiteral("POS_ID"),
    QStringLiteral("OPERADOR"),   QStringLiteral("P_ID"),       QStringLiteral("DOC_SERIE"),
    QStringLiteral("DESCRICAO"),  QStringLiteral("COD_PSP"),    QStringLiteral("DOC_MODELO"),
    QStringLiteral("USUARIO")};

// Writes the low `bytes` bytes of v little-endian by indexed assignment, so s must already hold at
// least at + bytes characters; for example, v = 0x0102 with bytes 2 stores 0x02 and then 0x01.
void putLe(std::string& s, std::size_t at, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Right-aligns text so its last byte ends at offset + width; with width 10 and text "42" the
// digits land at offset + 8 and offset + 9.
void putRight(std::string& record, int offset, int width, const std::string& text)
{
    record.replace(static_cast<std::size_t>(offset + width) - text.size(), text.size(), text);
}

void putLeft(std::string& record, int offset, const std::string& text)
{
    record.replace(static_cast<std::size_t>(offset), text.size(), text);
}

// Byte 0 of each record is the deletion flag, hence the starting 1; with kColumns as given the
// widths sum to 398, so a record is 399 bytes.
int recordLength()
{
    int length = 1;
    for (const ColumnShape& c : kColumns) {
        length += c.length;
    }
    return length;
}

// Codes are a permutation of 1..rows, so the last row's code is found only by a full scan.
std::uint32_t codeOf(std::uint32_t record, std::uint32_t rows)
{
    // Widened to 64 bits because record * 7919 exceeds 32 bits once record passes about 542,000;
    // for rows = 10 the last record, 10, gets 79190 % 10 + 1 = 1.
    return static_cast<std::uint32_t>((std::uint64_t{record} * 7919u) % rows) + 1;
}

void generate(const QString& path, std::uint32_t rows)
{
    const int length = recordLength();
    // A 32-byte file header, one 32-byte descriptor per column, the 0x0D terminator and 263 bytes
    // that stay zero; 24 columns give 1064 bytes, and rawRowsPerSecond recomputes the same sum to
    // skip it.
    const int headerLength = 32 + 32 * static_cast<int>(kColumns.size()) + 1 + 263;
    std::string header(static_cast<std::size_t>(headerLength), '\0');
    // 0x30 marks a Visual FoxPro table, and bytes 1 to 3 are the last-update year, month and day.
    header[0] = 0x30;
    header[1] = 26;
    header[2] = 12;
    header[3] = 12;
    // The record count, header length and record length sit at offsets 4, 8 and 10, the last two
    // in 2 bytes each.
    putLe(header, 4, rows, 4);
    putLe(header, 8, static_cast<std::uint32_t>(headerLength), 2);
    putLe(header, 10, static_cast<std::uint32_t>(length), 2);
    header[29] = 0x03;
    int offset = 1;
    std::vector<int> offsets;
    // Each descriptor gets its name zero-padded by the zeroed header, its type at 11, the column's
    // offset within the record at 12, and its width and decimals at 16 and 17; offsets are kept
    // for filling the rows.
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
        const std::size_t d = 32 + 32 * i;
        header.replace(d, std::string(kColumns[i].name).size(), kColumns[i].name);
        header[d + 11] = kColumns[i].type;
        putLe(header, d + 12, static_cast<std::uint32_t>(offset), 4);
        header[d + 16] = static_cast<char>(kColumns[i].length);
        header[d + 17] = static_cast<char>(kColumns[i].decimals);
        header[d + 18] = kColumns[i].type == 'T' ? 0x04 : 0x00;
        offsets.push_back(offset);
        offset += kColumns[i].length;
    }
    header[32 + 32 * kColumns.size()] = 0x0D;

    std::ofstream out(QFile::encodeName(path).constData(), std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::string record(static_cast<std::size_t>(length), ' ');
    for (std::uint32_t n = 1; n <= rows; ++n) {
        // Each row is reset to spaces, otherwise a shorter right-aligned code would keep the
        // previous row's leading digits: "1000" followed by "7" would read "1007".
        std::fill(record.begin(), record.end(), ' ');
        // Rows 500, 1500, 2500 and so on carry the deletion mark, one in a thousand.
        if (n % 1000 == 500) {
            record[0] = '*';
        }
        putRight(record, offsets[0], 10, std::to_string(codeOf(n, rows)));
        // UNIQUEID is zero on every third row; DATA_REG holds a fixed day number and then
        // milliseconds since midnight, which wrap every 86400 rows.
        putRight(record, offsets[1], 10, std::to_string(n % 3 == 0 ? 0 : n));
        putLe(record, static_cast<std::size_t>(offsets[2]), 2460893, 4);
        putLe(record, static_cast<std::size_t>(offsets[2]) + 4, (n % 86400) * 1000, 4);
        // For n = 123456 this writes "23456.25" at the right end of the 12 bytes.
        putRight(record, offsets[3], 12, std::to_string(n % 100000) + ".25");
        putLeft(record, offsets[4], n % 5 == 0 ? "P" : "G");
        putLeft(record, offsets[5], "NFC-" + std::to_string(n));
        putLeft(record, offsets[15], "CAIXA01");
        putLeft(record, offsets[18], "Venda balc\xE3o n\xBA " + std::to_string(n));
        putRight(record, offsets[19], 5, "7");
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    // 0x1A follows the last record as the end-of-file mark.
    out.put('\x1A');
}

// Reads the file in large blocks and touches each record's code, as the least any scan does.
double rawRowsPerSecond(const QString& path, std::uint32_t rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    const int length = recordLength();
    const qint64 headerLength = 32 + 32 * static_cast<qint64>(kColumns.size()) + 1 + 263;
    // The largest multiple of the record length within 1 MiB, 2627 records of 399 bytes; after the
    // seek past the header, whole records start each block, and the trailing 0x1A is left over by
    // the bound below.
    std::vector<char> block(static_cast<std::size_t>((1 << 20) / length * length));
    QElapsedTimer timer;
    timer.start();
    file.seek(headerLength);
    std::uint64_t sum = 0;
    std::uint64_t seen = 0;
    while (true) {
        const qint64 got = file.read(block.data(), static_cast<qint64>(block.size()));
        if (got <= 0) {
            break;
        }
        for (qint64 at = 0; at + length <= got; at += length) {
            // Byte 10 is the last byte of CODIGO_LAN, always a digit of the right-aligned code, so
            // sum is nonzero once any record is read.
            sum += static_cast<unsigned char>(block[static_cast<std::size_t>(at + 10)]);
            ++seen;
        }
    }
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // A mismatch is only reported, and the rate still divides by rows rather than seen.
    if (seen != rows || sum == 0) {
        std::fprintf(stderr, "raw read saw %llu rows\n", static_cast<unsigned long long>(seen));
    }
    return rows / seconds;
}

long residentKiB()
{
    // Reads Linux's /proc; without a VmRSS line the result is -1.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // strtol skips the spaces after "VmRSS:" and stops before " kB", so the number is in
            // KiB.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    // One million rows without an argument; an argument that is not a number gives 0 rows.
    const std::uint32_t rows = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    // The folder and the generated table are removed when dir goes out of scope at the end of
    // main.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TEFMOV.DBF"));
    QElapsedTimer timer;
    timer.start();
    generate(path, rows);
    std::printf("table: %u rows of %d bytes, generated in %.2f s\n", rows, recordLength(),
                static_cast<double>(timer.elapsed()) / 1000);

    Connection connection;
    connection.setFolder(dir.path());
    Table table;
    table.setConnection(&connection);
    table.setTableName(QStringLiteral("TEFMOV.DBF"));
    table.setReadOnly(true);

    timer.restart();
    table.open();
    table.last();
    table.prior();
    table.prior();
    std::printf("open + Last + two Prior: %.3f ms (record %u)\n", static_cast<double>(timer.nsecsElapsed()) / 1e6,
                table.recordNumber());

    // Best of three each, the file warm in the page cache for both.
    const std::int32_t wanted = static_cast<std::int32_t>(codeOf(rows, rows));
    // Each holds the highest rate of the three rounds.
    double raw = 0;
    double located = 0;
    for (int round = 0; round < 3; ++round) {
        raw = std::max(raw, rawRowsPerSecond(path, rows));
        timer.restart();
        // wanted is the code of the last record, so a correct locate must end on record rows after
        // walking the whole file.
        const bool found = table.locate(QStringLiteral("CODIGO_LAN"), wanted);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (!found || table.recordNumber() != rows) {
            std::fprintf(stderr, "locate went wrong\n");
            return 1;
        }
        located = std::max(located, rows / seconds);
    }
    std::printf("raw read: %.0f rows/s\nlocate CODIGO_LAN (full scan): %.0f rows/s, %.2f of raw\n", raw, located,
                located / raw);

    const long before = residentKiB();
    timer.restart();
    TableModel model(&table, kGridColumns);
    // Fetches with the invalid root index until every row is in the model, so the VmRSS difference
    // covers the model over the whole table.
    while (model.canFetchMore({})) {
        model.fetchMore({});
    }
    const double fetchMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    (void)model.data(model.index(model.rowCount() - 1, 0));
    std::printf("grid model over %d rows: +%ld KiB resident, all rows found in %.0f ms\n", model.rowCount(),
                residentKiB() - before, fetchMs);
    return 0;
}
