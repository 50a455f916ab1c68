// Company folders made by the program: the ERP's tables and structural indexes read back through
// our reader and through other engines, holding the keys the other engine gave the same rows.

#include "TableTestSupport.h"

#include "table/TableError.h"
#include "tef/ErpTables.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;
using kaorvalis::tef::createCompanyTables;

namespace {

// One line per entry: the key as lowercase hex, a space, then the record number. This is the form
// of the entry lines in the .keys.txt fixtures.
QStringList listed(const std::vector<IndexEntry>& entries)
{
    QStringList lines;
    for (const IndexEntry& e : entries) {
        lines.append(QString::fromLatin1(e.key.toHex()) + QLatin1Char(' ') + QString::number(e.record));
    }
    return lines;
}

// Blank lines, including the one after a trailing newline, are dropped, so a fixture's final
// newline does not count as a line.
QStringList listingOf(const QString& path)
{
    QStringList lines;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (!line.isEmpty()) {
            lines.append(QString::fromLatin1(line));
        }
    }
    return lines;
}

// Rebuilds a fixture "tag" line. The three-string arg fills %1 to %3, and the second arg fills %4
// with the number. Unique and descending are written as fixed zeros.
QString headerLine(const CdxTag& t)
{
    return QStringLiteral("tag %1 expr=%2 for=%3 keylen=%4 unique=0 descending=0")
        .arg(t.name, t.keyExpression, t.forExpression)
        .arg(t.keyLength);
}

// Every row of a fixture table (deleted ones too, as live rows), column by column as text.
void copyRows(const QString& fromFolder, const QString& name, Table& to)
{
    auto from = openTable(fromFolder, name, true);
    // Records are numbered from 1 through recordCount.
    for (std::uint32_t n = 1; n <= from->recordCount(); ++n) {
        const QByteArray record = from->readRecord(n);
        to.append();
        // Columns are matched by name, not position, so the two tables may order them differently;
        // a destination column missing from the source fails the case.
        for (const QString& column : to.columnNames()) {
            const int index = from->columnIndex(column);
            ASSERT_GE(index, 0) << column.toStdString();
            // Each value is passed as text, so the destination field's own type decides how it is
            // stored.
            to.fieldByName(column).setText(from->textOf(record, index));
        }
        to.post();
    }
}

class CompanyFolder : public ::testing::Test
{
protected:
    // Each case gets its own empty "empresa" folder inside a temporary directory, so cases never
    // see one another's rows.
    void SetUp() override
    {
        m_folder = m_dir.filePath(QStringLiteral("empresa"));
        QDir().mkpath(m_folder);
        createCompanyTables(m_folder);
    }

    // Fixed at 2025-08-05 09:00; the header date that the first case checks is this day.
    FixedClock m_clock{QDateTime(QDate(2025, 8, 5), QTime(9, 0))};
    QTemporaryDir m_dir;
    QString m_folder;
};

TEST_F(CompanyFolder, HoldsTheThreeTablesEmptyWithTheirIndexes)
{
    // Names are compared exactly, so the mixed-case extensions (PIXPSP.cdx beside TEFMOV.CDX) are
    // part of what is checked.
    QStringList files = QDir(m_folder).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("PIXCONF.DBF"), QStringLiteral("PIXPSP.cdx"), QStringLiteral("PIXPSP.dbf"),
                           QStringLiteral("TEFMOV.CDX"), QStringLiteral("TEFMOV.DBF")}));
    const QByteArray pixconf = readFile(m_folder + QStringLiteral("/PIXCONF.DBF"));
    // In the DBF layout this is a 32-byte header, three 32-byte column descriptors, the descriptor
    // terminator, the 263-byte backlink and the end mark: 393 bytes.
    EXPECT_EQ(pixconf.size(), 32 + 3 * 32 + 1 + 263 + 1) << "header, backlink and the end mark";
    EXPECT_EQ(pixconf.mid(1, 7).toHex(), "19080500000000") << "created on 2025-08-05, no rows";
    // Byte 28 is the DBF table-flags byte.
    EXPECT_EQ(pixconf[28], 0) << "no structural index";
    for (const char* name : {"TEFMOV.DBF", "PIXPSP.dbf", "PIXCONF.DBF"}) {
        auto t = openTable(m_folder, QLatin1String(name));
        EXPECT_TRUE(t->isEmpty());
        // Of the three tables, only PIXCONF.DBF is created without a structural index.
        EXPECT_EQ(t->hasStructuralIndex(), QLatin1String(name) != u"PIXCONF.DBF");
    }
    auto t = openTable(m_folder, QStringLiteral("TEFMOV.DBF"));
    QStringList headers;
    for (const auto& tag : t->structuralIndex()->tags()) {
        headers.append(headerLine(tag.header));
    }
    QStringList expected;
    // Only the fixture's tag lines are kept, because the entry lines depend on rows and this table
    // is still empty.
    for (const QString& line : listingOf(fixturesDir() + QStringLiteral("/erp/TEFMOV.keys.txt"))) {
        if (line.startsWith(u"tag ")) {
            expected.append(line);
        }
    }
    EXPECT_EQ(headers, expected);
}

// The erp set's rows appended one by one give, tag by tag, the keys the other engine built.
TEST_F(CompanyFolder, TheErpRowsGiveTheOtherEnginesKeys)
{
    for (const char* name : {"TEFMOV.DBF", "PIXPSP.dbf"}) {
        auto t = openTable(m_folder, QLatin1String(name));
        copyRows(fixturesDir() + QStringLiteral("/erp"), QLatin1String(name), *t.table);
        QStringList ours;
        // Each tag's header line is followed by its entries, which is the layout of the .keys.txt
        // fixture.
        for (const auto& tag : t->structuralIndex()->tags()) {
            ours.append(headerLine(tag.header));
            ours += listed(t->structuralIndex()->entries(tag.header.name));
        }
        // Drops the extension in either case, so PIXPSP.dbf is checked against PIXPSP.keys.txt.
        const QString base = QFileInfo(QLatin1String(name)).completeBaseName();
        EXPECT_EQ(ours, listingOf(fixturesDir() + QStringLiteral("/erp/") + base + QStringLiteral(".keys.txt")));
        EXPECT_NO_THROW(t->verifyIndex());
    }
}

TEST_F(CompanyFolder, OtherEnginesReadTheTables)
{
    {
        auto t = openTable(m_folder, QStringLiteral("TEFMOV.DBF"));
        copyRows(fixturesDir() + QStringLiteral("/erp"), QStringLiteral("TEFMOV.DBF"), *t.table);
    }
    // Two separate Python libraries read the file; cp1252 is the code page under which the
    // accented text must come back whole.
    const QByteArray out = runPython(QStringLiteral(R"PY(
import sys, dbf
from dbfread import DBF
rows = list(DBF(sys.argv[1], encoding='cp1252'))
print(len(rows), rows[1]['DESCRICAO'], rows[2]['VALOROP'], rows[0]['DATA_REG'].isoformat())
t = dbf.Table(sys.argv[1])
t.open(dbf.READ_ONLY)
print(len(t), t[15].p_hold.strip(), t[0].codigo_lan)
t.close()
)PY"),
                                     {m_folder + QStringLiteral("/TEFMOV.DBF")});
    // Both libraries count 24 rows, and accented text, a decimal value and a date-time all read
    // back as written.
    EXPECT_EQ(QString::fromUtf8(out),
              QStringLiteral("24 Servi\u00E7o 1234.56 2025-08-05T09:01:00\n24 JOS\u00C9 SOUZA 1\n"));
}

} // namespace
