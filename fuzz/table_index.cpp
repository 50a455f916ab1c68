// Feeds arbitrary bytes to the engine as the structural index of a sound table: open, verify every
// tag, locate through it, edit and append with every tag maintained. Any outcome but a TableError
// or success is a finding: a crash, a sanitizer report, a hang, another exception type.

#include "table/Connection.h"
#include "table/MemoryFiles.h"
#include "table/Table.h"
#include "table/TableCreation.h"
#include "tef/ErpTables.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

using namespace kaorvalis::table;

namespace {

void writeFile(const QString& path, const char* data, qint64 size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(data, size);
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A TEFMOV of 40 rows made once; its columns cover every key expression of the seeds.
QByteArray tableBytes(const QString& folder)
{
    createTable(folder, kaorvalis::tef::tefmovDefinition());
    Connection connection;
    connection.setFolder(folder);
    Table table;
    table.setConnection(&connection);
    table.setTableName(QStringLiteral("TEFMOV.DBF"));
    table.open();
    for (int i = 1; i <= 40; ++i) {
        table.append();
        table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(i % 7 == 0 ? 3 : i);
        table.fieldByName(QStringLiteral("STATUS")).setText(i % 3 == 0 ? u"E" : u"G");
        table.fieldByName(QStringLiteral("DOC_NO")).setText(QStringLiteral("nf-%1").arg(i * 37));
        table.post();
    }
    table.close();
    QFile::remove(folder + QStringLiteral("/TEFMOV.CDX"));
    return readFile(folder + QStringLiteral("/TEFMOV.DBF"));
}

void exercise(Table& table)
{
    try {
        table.verifyIndex();
    } catch (const TableError&) {
    }
    try {
        table.locate(QStringLiteral("CODIGO_LAN"), 3);
        table.locate(QStringLiteral("CODIGO_LAN"), 41);
    } catch (const TableError&) {
    }
    try {
        table.goToRecord(5);
        table.edit();
        table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(777);
        table.fieldByName(QStringLiteral("STATUS")).setText(u"E");
        table.post();
    } catch (const TableError&) {
        table.cancel();
    }
    try {
        table.append();
        table.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(-5);
        table.fieldByName(QStringLiteral("DOC_NO")).setText(u"Deb :-5");
        table.post();
    } catch (const TableError&) {
        table.cancel();
    }
    try {
        table.verifyIndex();
    } catch (const TableError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The table and the index live in memory: a fuzzer runs thousands of inputs a second only when
    // none of them waits for a file to be written or flushed. The folder on the disk holds a file
    // of each name, so that the engine finds the table and its index as it would any other.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/table_index-XXXXXX"));
    static const QByteArray table = tableBytes(dir.path());
    static const QString tablePath = dir.filePath(QStringLiteral("TEFMOV.DBF"));
    static const QString indexPath = [] {
        const QString path = dir.filePath(QStringLiteral("TEFMOV.CDX"));
        writeFile(path, "", 0);
        return path;
    }();
    setMemoryFile(tablePath, table);
    setMemoryFile(indexPath, QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    Connection connection;
    connection.setFolder(dir.path());
    Table subject;
    subject.setConnection(&connection);
    subject.setTableName(QStringLiteral("TEFMOV.DBF"));
    try {
        subject.open();
        exercise(subject);
    } catch (const TableError&) {
    }
    subject.close();
    // The input leaves nothing behind: libFuzzer takes more allocations than releases in one run
    // for a leak and runs it again to look.
    clearMemoryFiles();
    return 0;
}
