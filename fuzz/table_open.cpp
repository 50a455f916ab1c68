// Feeds arbitrary bytes to the engine as a table file. Any outcome but a TableError or a clean
// read is a finding: a crash, a sanitizer report, a hang, another exception type.

#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace kaorvalis::table;

namespace {

constexpr std::uint32_t kMaxRows = 2000;

void readRow(Table& table)
{
    for (const QString& name : table.columnNames()) {
        Field* field = table.findField(name);
        try {
            (void)field->asText();
            (void)field->isNull();
            (void)field->asInteger();
        } catch (const TableError&) {
        }
        try {
            (void)field->asCurrency();
        } catch (const TableError&) {
        }
        try {
            (void)field->asDateTime();
        } catch (const TableError&) {
        }
    }
}

void exercise(Table& table)
{
    std::uint32_t rows = 0;
    for (table.first(); !table.eof() && rows < kMaxRows; table.next(), ++rows) {
        readRow(table);
    }
    table.last();
    table.prior();
    const QStringList names = table.columnNames();
    if (!names.isEmpty()) {
        table.locate(names.first(), 7);
    }
    try {
        table.append();
        for (const QString& name : names) {
            try {
                table.fieldByName(name).setText(QStringLiteral("12/03/2024 10:00 \u00E7\u4E2D 1.5"));
            } catch (const TableError&) {
            }
            try {
                table.fieldByName(name).setInteger(-123456);
            } catch (const TableError&) {
            }
        }
        table.post();
        readRow(table);
    } catch (const TableError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // In memory when the system offers it: every append waits for the disk otherwise.
    static QTemporaryDir dir(
        (QFile::exists(QStringLiteral("/dev/shm")) ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/table_open-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("FUZZ.DBF"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Connection connection;
    connection.setFolder(dir.path());
    Table table;
    table.setConnection(&connection);
    table.setTableName(QStringLiteral("FUZZ.DBF"));
    try {
        table.open();
        exercise(table);
    } catch (const TableError&) {
    }
    return 0;
}
