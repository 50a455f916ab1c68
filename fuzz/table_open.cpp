// Feeds arbitrary bytes to the engine as a table file. Any outcome but a TableError or a clean
// read is a finding: a crash, a sanitizer report, a hang, another exception type.

#include "table/Connection.h"
#include "table/MemoryFiles.h"
#include "table/Table.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace kaorvalis::table;

namespace {

// Rows walked, and of them the first few read. Every row passes through the same decoders, and
// under the sanitizers a row read costs more than opening the table: a few rows per input, many
// inputs a second, find more. The last row and a search over every row's first column follow the
// walk.
constexpr std::uint32_t kMaxRows = 256;
constexpr std::uint32_t kRowsRead = 2;

template <typename Step> void quietly(Step step)
{
    try {
        step();
    } catch (const TableError&) {
    }
}

bool holdsNumbers(char type)
{
    return std::string_view("INFYB").find(type) != std::string_view::npos;
}

// Reads and writes every column in the kinds that fit it. A kind that does not fit a column's
// type raises before it touches a byte, and under the sanitizers a raise costs more than a whole
// row: each type meets the kinds that do not fit it once per table, not once per column and row.
// Numbers are read from the text of the first C column of a row only, for the same reason.
class Columns
{
public:
    explicit Columns(Table& table)
    {
        // Looked up once: a search by name per column and row costs more than the reads.
        for (const QString& name : table.columnNames()) {
            m_fields.push_back(table.findField(name));
        }
    }

    const QString& firstName() const { return m_fields.front()->name(); }
    bool isEmpty() const { return m_fields.empty(); }

    void read(bool numbersFromText)
    {
        bool firstText = numbersFromText;
        for (Field* field : m_fields) {
            const char type = field->type();
            const bool refusals = firstOfType(m_readRefusals, type);
            const bool number = holdsNumbers(type) || (type == 'C' && firstText);
            firstText = firstText && type != 'C';
            quietly([field] {
                (void)field->asText();
                (void)field->isNull();
            });
            if (number || refusals) {
                readNumber(*field);
            }
            if (type == 'D' || type == 'T' || refusals) {
                quietly([field] { (void)field->asDateTime(); });
            }
        }
    }

    void write()
    {
        for (Field* field : m_fields) {
            const char type = field->type();
            // The text is always the same: a column that is not text takes or refuses it the same
            // way whatever its width, so each such type meets it once per table.
            const bool firstOfItsType = firstOfType(m_writeRefusals, type);
            if (type == 'C' || type == 'M' || firstOfItsType) {
                quietly([field] { field->setText(QStringLiteral("12/03/2024 10:00 \u00E7\u4E2D 1.5")); });
            }
            if (holdsNumbers(type) || type == 'C' || firstOfItsType) {
                quietly([field] { field->setInteger(-123456); });
            }
        }
    }

private:
    static bool firstOfType(std::bitset<256>& seen, char type)
    {
        const auto index = static_cast<unsigned char>(type);
        const bool first = !seen.test(index);
        seen.set(index);
        return first;
    }

    // A whole number of an N, F or B column is its currency value rounded: when that raises, the
    // whole number raises the same way.
    static void readNumber(const Field& field)
    {
        try {
            (void)field.asCurrency();
        } catch (const TableError&) {
            if (std::string_view("NFB").find(field.type()) != std::string_view::npos) {
                return;
            }
        }
        quietly([&field] { (void)field.asInteger(); });
    }

    std::vector<Field*> m_fields;
    std::bitset<256> m_readRefusals;
    std::bitset<256> m_writeRefusals;
};

void exercise(Table& table)
{
    Columns columns(table);
    std::uint32_t rows = 0;
    for (table.first(); !table.eof() && rows < kMaxRows; table.next(), ++rows) {
        if (rows < kRowsRead) {
            columns.read(true);
        }
    }
    table.last();
    table.prior();
    columns.read(false);
    if (!columns.isEmpty()) {
        table.locate(columns.firstName(), 7);
    }
    try {
        table.append();
        columns.write();
        table.post();
        columns.read(false);
    } catch (const TableError&) {
    }
}

// The table's bytes live in memory: a fuzzer runs thousands of inputs a second only when none
// of them waits for a file to be written or flushed. The folder on the disk holds an empty file
// of the name, so that the engine finds the table as it would any other.
const QTemporaryDir& folder()
{
    static const QTemporaryDir dir = [] {
        QTemporaryDir made(QDir::tempPath() + QStringLiteral("/table_open-XXXXXX"));
        if (!QFile(made.filePath(QStringLiteral("FUZZ.DBF"))).open(QIODevice::WriteOnly)) {
            std::abort();
        }
        return made;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QString path = folder().filePath(QStringLiteral("FUZZ.DBF"));
    setMemoryFile(path, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    Connection connection;
    connection.setFolder(folder().path());
    Table table;
    table.setConnection(&connection);
    table.setTableName(QStringLiteral("FUZZ.DBF"));
    try {
        table.open();
        exercise(table);
    } catch (const TableError&) {
    }
    table.close();
    // The input leaves nothing behind: libFuzzer takes more allocations than releases in one run
    // for a leak and runs it again to look.
    clearMemoryFiles();
    return 0;
}
