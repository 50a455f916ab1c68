// bench_table_index [rows]: a TEFMOV of a million rows (by default) with the fixtures' twelve tags,
// made in a temporary folder, then:
//   - locate by CODIGO_LAN through the CODIGO tag against the same locate scanning the rows, and
//     their ratio;
//   - Post of an edited row (STATUS and DOC_NO changed: four tags touched, every tag evaluated)
//     per second;
//   - Append of a row with every tag maintained, per second.
// Post and Append wait for the disk twice each (row, then index), as they do for the ERP.

#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableCreation.h"
#include "tef/ErpTables.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

using namespace kaorvalis::table;

namespace {

// The tags of the fixture sets' TEFMOV.CDX, on the ERP's columns.
TableDefinition definition()
{
    // Keeps tefmovDefinition's columns and replaces its tags with twelve; PENDENTE adds a filter,
    // STATUS == "P", and CODDESC passes a fourth value, true, on the same expression as CODIGO.
    TableDefinition d = kaorvalis::tef::tefmovDefinition();
    d.tags = {{QStringLiteral("CODIGO"), QStringLiteral("CODIGO_LAN")},
              {QStringLiteral("STATUS"), QStringLiteral("STATUS")},
              {QStringLiteral("CODSTAT"), QStringLiteral("Str( CODIGO_LAN, 10 ) + STATUS")},
              {QStringLiteral("DATAREGS"), QStringLiteral("DToS( DATA_REG )")},
              {QStringLiteral("DATAREG"), QStringLiteral("DATA_REG")},
              {QStringLiteral("DOCNO"), QStringLiteral("Upper( DOC_NO )")},
              {QStringLiteral("OPERADOR"), QStringLiteral("OPERADOR")},
              {QStringLiteral("VALOROP"), QStringLiteral("VALOROP")},
              {QStringLiteral("CODPSP"), QStringLiteral("COD_PSP")},
              {QStringLiteral("PENDENTE"), QStringLiteral("CODIGO_LAN"), QStringLiteral("STATUS == \"P\"")},
              {QStringLiteral("CODDESC"), QStringLiteral("CODIGO_LAN"), QString(), true},
              {QStringLiteral("DELE"), QStringLiteral("DELETED()")}};
    return d;
}

// Right-aligns text in a field ending at offset + width: width 10 and "42" write at offset + 8.
// Text must be no longer than width.
void putRight(std::string& record, int offset, int width, const std::string& text)
{
    record.replace(static_cast<std::size_t>(offset + width) - text.size(), text.size(), text);
}

// The rest of the field keeps the spaces the record was filled with.
void putLeft(std::string& record, int offset, const std::string& text)
{
    record.replace(static_cast<std::size_t>(offset), text.size(), text);
}

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
void putLe32(char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Codes are a permutation of 1..rows.
std::uint32_t codeOf(std::uint32_t record, std::uint32_t rows)
{
    // The product is taken in 64 bits because 1,000,000 × 7919 exceeds 32 bits. With a million
    // rows, record 1 gets code 7920 and record 2 gets 15839.
    return static_cast<std::uint32_t>((std::uint64_t{record} * 7919u) % rows) + 1;
}

// Rows written straight after the header createTable made; offsets follow tefmovDefinition.
void fillRows(const QString& path, std::uint32_t rows, const Layout& layout)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        std::abort();
    }
    QByteArray header = file.read(layout.headerLength);
    // Bytes 4 to 7 of a DBF header hold the record count; createTable wrote an empty table, so the
    // count is set before the rows follow the header.
    putLe32(header.data() + 4, rows);
    file.seek(0);
    file.write(header);
    // Linear search of the columns by name, run for every field of every row; an unknown name
    // aborts.
    const auto offset = [&](const char* name) {
        for (const Column& c : layout.columns) {
            if (c.name == QLatin1String(name)) {
                return c.offset;
            }
        }
        std::abort();
    };
    std::string record(layout.recordLength, ' ');
    std::string block;
    for (std::uint32_t n = 1; n <= rows; ++n) {
        std::fill(record.begin(), record.end(), ' ');
        // The first byte is the deletion mark: rows 500, 1500, 2500 and so on are written deleted.
        record[0] = n % 1000 == 500 ? '*' : ' ';
        putRight(record, offset("CODIGO_LAN"), 10, std::to_string(codeOf(n, rows)));
        putRight(record, offset("UNIQUEID"), 10, std::to_string(n % 3 == 0 ? 0 : n));
        // DATA_REG takes eight bytes, a day number and then milliseconds of the day; row 90000
        // gets 3600 × 1000 = 3,600,000 ms.
        putLe32(record.data() + offset("DATA_REG"), 2460893 + n % 400);
        putLe32(record.data() + offset("DATA_REG") + 4, (n % 86400) * 1000);
        putRight(record, offset("VALOROP"), 12, std::to_string(n % 100000) + ".25");
        putLeft(record, offset("STATUS"), n % 5 == 0 ? "P" : "G");
        putLeft(record, offset("DOC_NO"), "NFC-" + std::to_string(n));
        putLeft(record, offset("OPERADOR"), n % 2 == 0 ? "CAIXA01" : "JO\xC3O");
        putRight(record, offset("COD_PSP"), 5, std::to_string(n % 9));
        block += record;
        // Written out in blocks of about 1 MiB so a million rows never sit in memory at once.
        if (block.size() > (1 << 20)) {
            file.write(block.data(), static_cast<qint64>(block.size()));
            block.clear();
        }
    }
    // 0x1A closes the DBF after the last row.
    block += '\x1A';
    file.write(block.data(), static_cast<qint64>(block.size()));
}

struct OpenTable
{
    // Declared before table, so the connection is built first and outlives the table that holds a
    // pointer to it.
    Connection connection;
    Table table;
    explicit OpenTable(const QString& folder)
    {
        connection.setFolder(folder);
        table.setConnection(&connection);
        table.setTableName(QStringLiteral("TEFMOV.DBF"));
        table.open();
    }
};

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Locates of codes spread over the table; answers locates per second.
double locatesPerSecond(Table& table, std::uint32_t rows, int count)
{
    QElapsedTimer timer;
    timer.start();
    int found = 0;
    for (int i = 1; i <= count; ++i) {
        // i * 997 % rows is taken before the subtraction: with a million rows, i = 1 seeks the
        // code of record 999003.
        found += table.locate(QStringLiteral("CODIGO_LAN"), static_cast<int>(codeOf(rows - i * 997 % rows, rows)));
    }
    // A run where every locate missed still prints a rate; this line makes that visible.
    if (found == 0) {
        std::fprintf(stderr, "nothing found\n");
    }
    return count / seconds(timer);
}

} // namespace

int main(int argc, char** argv)
{
    const std::uint32_t rows = argc > 1 ? static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("TEFMOV.DBF"));
    const QString index = dir.filePath(QStringLiteral("TEFMOV.CDX"));
    // createTable makes the empty DBF and its index; the table is opened only to read the layout
    // and is closed before fillRows rewrites the file as raw bytes.
    createTable(dir.path(), definition());
    QElapsedTimer timer;
    timer.start();
    {
        OpenTable t(dir.path());
        const Layout layout = t.table.layout();
        t.table.close();
        fillRows(table, rows, layout);
    }
    std::printf("table: %u rows, generated in %.2f s\n", rows, seconds(timer));

    // Without the index: the flag cleared and the index file aside.
    QFile::rename(index, index + QStringLiteral(".aside"));
    // Byte 28 of the DBF header is the flag saying a structural index goes with the table;
    // clearing it while the CDX is moved aside makes the next open scan the rows.
    const auto setFlag = [&](char flag) {
        QFile f(table);
        f.open(QIODevice::ReadWrite);
        f.seek(28);
        f.write(&flag, 1);
    };
    setFlag(0);
    double scanned = 0;
    {
        OpenTable t(dir.path());
        // Only five locates, since each one scans the rows.
        scanned = locatesPerSecond(t.table, rows, 5);
    }
    // The flag and the index are put back before the indexed open, in the reverse order of their
    // removal.
    setFlag(1);
    QFile::rename(index + QStringLiteral(".aside"), index);

    OpenTable t(dir.path());
    timer.restart();
    // fillRows never touched the index, so every tag is built here from the rows.
    t.table.reindex();
    std::printf("index: 12 tags built in %.2f s, %lld bytes\n", seconds(timer),
                static_cast<long long>(QFile(index).size()));
    const double sought = locatesPerSecond(t.table, rows, 2000);
    std::printf("locate by CODIGO_LAN: %.1f/s scanning, %.0f/s through the index, ratio %.0f\n", scanned, sought,
                sought / scanned);

    // Fixed seed, so every run edits the same records.
    std::mt19937 random(1);
    const int edits = 300;
    timer.restart();
    for (int i = 0; i < edits; ++i) {
        // Draws another record for as long as goToRecord answers false; 1 + random() % rows stays
        // within 1..rows.
        while (!t.table.goToRecord(1 + random() % rows)) {
        }
        t.table.edit();
        // Alternating P and E also moves rows in and out of PENDENTE, whose filter is STATUS ==
        // "P".
        t.table.fieldByName(QStringLiteral("STATUS")).setText(i % 2 == 0 ? u"P" : u"E");
        t.table.fieldByName(QStringLiteral("DOC_NO")).setText(QStringLiteral("nf-%1").arg(random() % 100000));
        t.table.post();
    }
    std::printf("post of an edited row, every tag maintained: %.0f/s\n", edits / seconds(timer));

    const int appends = 300;
    timer.restart();
    for (int i = 0; i < appends; ++i) {
        t.table.append();
        // Codes above rows, so appended codes never repeat the 1..rows the generated rows use.
        t.table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(static_cast<int>(rows) + 1 + i);
        t.table.fieldByName(QStringLiteral("STATUS")).setText(u"G");
        t.table.fieldByName(QStringLiteral("DOC_NO")).setText(QStringLiteral("Deb :%1").arg(rows + 1 + i));
        t.table.post();
    }
    std::printf("append, every tag maintained: %.0f/s\n", appends / seconds(timer));
    return 0;
}
