// Every fixture set, read through the engine and through an independent reader (dbfread).

#include "TableTestSupport.h"

#include "table/TableError.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// Each visible row as a JSON list of texts, formatted the way the engine shows them.
const char* const kDumpScript = R"PY(
import sys, json, decimal
from dbfread import DBF
path = sys.argv[1]
parsed = DBF(path, encoding='cp1252', ignore_missing_memofile=True)
raw = DBF(path, raw=True, ignore_missing_memofile=True)
types = {f.name: f.type for f in parsed.fields}
def text(name, value, rawvalue):
    t = types[name]
    if t in 'NF':
        return rawvalue.decode('ascii').strip()
    if value is None:
        return ''
    if t == 'C':
        return value
    if t == 'Y':
        s = format(value.normalize(), 'f')
        return s
    if t == 'D':
        return value.strftime('%d/%m/%Y')
    if t == 'T':
        s = value.strftime('%d/%m/%Y')
        if (value.hour, value.minute, value.second, value.microsecond) != (0, 0, 0, 0):
            s += value.strftime(' %H:%M:%S')
        return s
    if t == 'L':
        return 'T' if value else 'F'
    return str(value)
for p, r in zip(parsed, raw):
    print(json.dumps([text(k, p[k], r[k]) for k in p.keys() if k != '_NullFlags'], ensure_ascii=False))
)PY";

// Holds one fixture set folder name and one table file name, kept as plain pointers that must stay
// valid for the whole test run.
struct TableCase
{
    const char* set;
    const char* table;
};

// Crosses every subfolder of the fixtures folder, sorted by name, with three table file names, so
// two folders give six cases in folder order.
std::vector<TableCase> allTables()
{
    std::vector<TableCase> cases;
    static std::vector<std::string> names; // keeps the strings alive for the run
    const QDir root(fixturesDir());
    for (const QString& set : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        // The file names keep their own case ("PIXPSP.dbf") and are passed to openTable exactly as
        // written.
        for (const char* table : {"TEFMOV.DBF", "PIXPSP.dbf", "PIXCONF.DBF"}) {
            names.push_back(set.toStdString());
            cases.push_back({nullptr, table});
        }
    }
    // The set pointers are taken only after names has stopped growing, because push_back may
    // reallocate and move the strings, which would leave earlier c_str() pointers dangling.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].set = names[i].c_str();
    }
    return cases;
}

// Runs once per TableCase that allTables returns.
class EveryFixtureTable : public ::testing::TestWithParam<TableCase>
{
};

TEST_P(EveryFixtureTable, ReadsEveryVisibleRowAsTheIndependentReaderDoes)
{
    KAORVALIS_SKIP_WITHOUT_PEERS();
    const QString folder = fixturesDir() + QLatin1Char('/') + QLatin1String(GetParam().set);
    auto t = openTable(folder, QLatin1String(GetParam().table));
    const QStringList columns = t->columnNames();
    // readAllRows returns one list of texts per visible row, in the order given by columnNames, so
    // it can be compared column by column with the script's output.
    const auto ours = readAllRows(*t.table, columns);

    // The script prints one JSON array per row. Numeric columns are printed as their raw trimmed
    // text, dates as dd/mm/yyyy, and datetimes gain a time only when the time is not midnight. It
    // also drops the _NullFlags column.
    const QByteArray dump = runPython(QLatin1String(kDumpScript), {t->filePath()});
    // trimmed() drops the final newline so that split does not add an empty last line.
    const QList<QByteArray> lines = dump.trimmed().split('\n');
    // Asserting on the row counts first keeps lines[i] in range in the loop below.
    ASSERT_EQ(ours.size(), static_cast<std::size_t>(lines.size()));
    for (std::size_t i = 0; i < ours.size(); ++i) {
        QStringList theirs;
        for (const auto& v : QJsonDocument::fromJson(lines[static_cast<qsizetype>(i)]).array()) {
            theirs.append(v.toString());
        }
        // Rows are reported counting from 1 so the number matches the table's record numbering.
        ASSERT_EQ(ours[i], theirs) << "row " << i + 1;
    }
}

// Test names may only contain letters, digits and underscores, so every other character becomes
// '_'. For example, set vfp_i and table TEFMOV.DBF give vfp_i_TEFMOV_DBF.
INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixtureTable, ::testing::ValuesIn(allTables()), [](const auto& info) {
    std::string name = std::string(info.param.set) + "_" + info.param.table;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
});

// The three small sets hold the same values in their own column types.
class SmallSet : public ::testing::TestWithParam<const char*>
{
protected:
    // Opens TEFMOV.DBF from the set named by the test parameter.
    OpenTable tefmov()
    {
        return openTable(fixturesDir() + QLatin1Char('/') + QLatin1String(GetParam()), QStringLiteral("TEFMOV.DBF"));
    }
};

// Walking the table from first() to eof() visits only visible rows: 53 of them, with records 7 and
// 31 never among them. goToRecord also refuses to land on the deleted record 7.
TEST_P(SmallSet, DeletedRecordsAreInvisible)
{
    auto t = tefmov();
    std::vector<std::uint32_t> seen;
    for (t->first(); !t->eof(); t->next()) {
        seen.push_back(t->recordNumber());
    }
    EXPECT_EQ(seen.size(), 53u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 7u), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 31u), 0);
    EXPECT_FALSE(t->goToRecord(7));
}

// Column names match whatever their case, as codigo_lan shows. The value 2147483000 is near the
// top of the 32-bit range and must still match exactly.
TEST_P(SmallSet, LocateFindsExactValuesAndReadsTheRow)
{
    auto t = tefmov();
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 2147483000));
    EXPECT_EQ(t->recordNumber(), 21u);
    ASSERT_TRUE(t->locate(QStringLiteral("codigo_lan"), 7));
    EXPECT_EQ(t->recordNumber(), 20u);
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), 7);
    EXPECT_FALSE(t->locate(QStringLiteral("CODIGO_LAN"), 8));
    EXPECT_EQ(t->recordNumber(), 20u) << "a failed locate keeps the current row";
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 900035));
    EXPECT_EQ(t->recordNumber(), 55u);
    EXPECT_EQ(t->fieldByName(QStringLiteral("OPERADOR")).asText(), QStringLiteral("AP05"));
}

// asCurrency returns the amount scaled by 10000, so -15.25 comes back as -152500 while asText
// gives "-15.25" and asInteger gives -15.
TEST_P(SmallSet, AmountsAccentsAndDates)
{
    auto t = tefmov();
    ASSERT_TRUE(t->goToRecord(5));
    EXPECT_EQ(t->fieldByName(QStringLiteral("VALOROP")).asCurrency(), -152500);
    EXPECT_EQ(t->fieldByName(QStringLiteral("VALOROP")).asText(), QStringLiteral("-15.25"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("VALOROP")).asInteger(), -15);
    ASSERT_TRUE(t->goToRecord(6));
    EXPECT_EQ(t->fieldByName(QStringLiteral("VALOROP")).asCurrency(), 0);

    ASSERT_TRUE(t->goToRecord(12));
    // Record 12 has a blank date, which reads as an invalid QDateTime and as empty text.
    EXPECT_FALSE(t->fieldByName(QStringLiteral("DATA_REG")).asDateTime().isValid());
    EXPECT_EQ(t->fieldByName(QStringLiteral("DATA_REG")).asText(), QString());

    ASSERT_TRUE(t->goToRecord(33));
    const QDateTime leap = t->fieldByName(QStringLiteral("DATA_REG")).asDateTime();
    EXPECT_EQ(leap.date(), QDate(2024, 2, 29));
    // Only a 'T' column stores a time, so the time of day (23:59:59.999) is checked only when the
    // column has that type.
    if (t->fieldByName(QStringLiteral("DATA_REG")).type() == 'T') {
        EXPECT_EQ(leap.time(), QTime(23, 59, 59, 999));
    }

    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 900021)); // record 53, operator JOÃO
    // The accented letters must come back as the Unicode characters Ã and ã.
    EXPECT_EQ(t->fieldByName(QStringLiteral("OPERADOR")).asText(), QStringLiteral("JO\u00C3O"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("DESCRICAO")).asText(), QStringLiteral("Inclus\u00E3o incremental 3"));
}

// No navigation happens first, so this reads the first row. Its 18-digit UNIQUEID is returned
// exactly as text, while integer access throws TableError.
TEST_P(SmallSet, UniqueIdsBeyondIntegersAreTextAndRefuseIntegerAccess)
{
    auto t = tefmov();
    EXPECT_EQ(t->fieldByName(QStringLiteral("UNIQUEID")).asText(), QStringLiteral("174556789012346001"));
    EXPECT_THROW(t->fieldByName(QStringLiteral("UNIQUEID")).asInteger(), TableError);
}

// Each SmallSet test runs once for each of these three sets.
INSTANTIATE_TEST_SUITE_P(Fixtures, SmallSet, ::testing::Values("vfp_i", "vfp_n", "fox2x"));

// In vfp_i, ADQ_NOME is null on records that are multiples of 10 up to 50 and on every record
// above 50: records 20 and 51 are null, record 21 is not. ADQ_CNPJ is never null, and a null value
// reads as empty text.
TEST(FixtureNulls, NullFlagsReadAsEmptyAndOnlyThere)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/vfp_i"), QStringLiteral("TEFMOV.DBF"));
    for (t->first(); !t->eof(); t->next()) {
        const std::uint32_t n = t->recordNumber();
        const bool null = (n % 10 == 0 && n <= 50) || n > 50;
        EXPECT_EQ(t->fieldByName(QStringLiteral("ADQ_NOME")).isNull(), null) << "record " << n;
        EXPECT_FALSE(t->fieldByName(QStringLiteral("ADQ_CNPJ")).isNull());
        if (null) {
            EXPECT_EQ(t->fieldByName(QStringLiteral("ADQ_NOME")).asText(), QString());
        }
    }
    // The hidden _NullFlags column is not reported by hasColumn, in the same way the dump script
    // skips it.
    EXPECT_FALSE(t->hasColumn(QStringLiteral("_NullFlags"))) << "system columns stay hidden";
}

// In erp, prior() on the first row keeps record 1 and sets bof. next() past the last record, 24,
// sets eof but keeps record 24 current.
TEST(FixtureNavigation, FirstNextLastPriorAndEnds)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/erp"), QStringLiteral("TEFMOV.DBF"));
    EXPECT_EQ(t->recordNumber(), 1u) << "the first row is current on open";
    EXPECT_FALSE(t->eof());
    t->prior();
    EXPECT_EQ(t->recordNumber(), 1u);
    EXPECT_TRUE(t->bof());
    t->last();
    EXPECT_EQ(t->recordNumber(), 24u);
    t->next();
    EXPECT_TRUE(t->eof());
    EXPECT_EQ(t->recordNumber(), 24u);
    t->goToRecord(22);
    t->prior();
    // Record 21 is deleted, so prior() from record 22 lands on record 20.
    EXPECT_EQ(t->recordNumber(), 20u) << "the deleted record 21 is skipped";
    EXPECT_EQ(t->fieldByName(QStringLiteral("STATUS")).asText(), QStringLiteral("C"));
    t->next();
    EXPECT_EQ(t->fieldByName(QStringLiteral("STATUS")).asText(), QString()) << "one blank reads empty";
}

// In erp_fox, ADQ_CNPJ does not exist. fieldByName throws with this exact message, findField
// returns nullptr, and hasColumn answers false. hasColumn also matches names whatever their case.
TEST(FixtureFields, MissingColumnRaisesAndLookupAnswersNone)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/erp_fox"), QStringLiteral("TEFMOV.DBF"));
    try {
        t->fieldByName(QStringLiteral("ADQ_CNPJ"));
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Field 'ADQ_CNPJ' not found"));
    }
    EXPECT_EQ(t->findField(QStringLiteral("ADQ_CNPJ")), nullptr);
    EXPECT_FALSE(t->hasColumn(QStringLiteral("ADQ_CNPJ")));
    EXPECT_TRUE(t->hasColumn(QStringLiteral("usuario")));
    // locate throws TableError on a column that does not exist, rather than returning false.
    EXPECT_THROW(t->locate(QStringLiteral("NOPE"), 1), TableError);
}

// Both layouts must give the same values. For example, VALOROP 455000 is 45.50 on the same 10000
// scale that asCurrency used above.
TEST(FixtureFields, ErpValuesInBothLayouts)
{
    for (const char* set : {"erp", "erp_fox"}) {
        auto t = openTable(fixturesDir() + QLatin1Char('/') + QLatin1String(set), QStringLiteral("TEFMOV.DBF"));
        ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 9)) << set;
        EXPECT_EQ(t->fieldByName(QStringLiteral("UNIQUEID")).asInteger(), 101) << set;
        EXPECT_EQ(t->fieldByName(QStringLiteral("UNIQUEID")).asText(), QStringLiteral("101")) << set;
        EXPECT_EQ(t->fieldByName(QStringLiteral("VALOROP")).asCurrency(), 455000) << set;
        ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 1));
        EXPECT_EQ(t->fieldByName(QStringLiteral("UNIQUEID")).asInteger(), 0) << set;
        ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 6));
        EXPECT_EQ(t->fieldByName(QStringLiteral("NOPARCELAS")).asText(), QString()) << set;
        // A locate for record 21's code fails because deleted rows cannot be found.
        EXPECT_FALSE(t->locate(QStringLiteral("CODIGO_LAN"), 21)) << set << ": record 21 is deleted";
        auto psp = openTable(fixturesDir() + QLatin1Char('/') + QLatin1String(set), QStringLiteral("PIXPSP.dbf"));
        ASSERT_TRUE(psp->locate(QStringLiteral("CODIGO_PSP"), 7));
        EXPECT_EQ(psp->fieldByName(QStringLiteral("TIPO_PSP")).asText(), QStringLiteral("16"));
        EXPECT_EQ(psp->fieldByName(QStringLiteral("TIPO_PSP")).asInteger(), 16);
        EXPECT_EQ(psp->fieldByName(QStringLiteral("CLIENT_IDS")).asText(), QStringLiteral("106"));
    }
}

// A table name given in a different case still opens the file with the case it actually has on
// disk.
TEST(FixtureOpen, NameFallsBackToAnyCase)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/erp"), QStringLiteral("pixpsp.DBF"));
#ifdef _WIN32
    // The folder's names ignore case there: the name asked for is the file.
    EXPECT_TRUE(t->filePath().endsWith(QStringLiteral("/PIXPSP.dbf"), Qt::CaseInsensitive));
#else
    EXPECT_TRUE(t->filePath().endsWith(QStringLiteral("/PIXPSP.dbf")));
#endif
    // missing is declared before table, so table is destroyed first while the Connection it points
    // to still exists.
    auto missing = std::make_unique<Connection>();
    missing->setFolder(fixturesDir() + QStringLiteral("/erp"));
    Table table;
    table.setConnection(missing.get());
    table.setReadOnly(true);
    table.setTableName(QStringLiteral("NOPE.DBF"));
    try {
        table.open();
        FAIL() << "no error";
    } catch (const TableError& e) {
        // Opening a table that does not exist throws a message that names the requested file.
        EXPECT_TRUE(e.message().contains(QStringLiteral("NOPE.DBF"))) << e.message().toStdString();
    }
}

TEST(FixtureOpen, DisconnectClosesEveryTable)
{
    // connection is declared before a and b, so both tables are destroyed while it still exists.
    Connection connection;
    connection.setFolder(fixturesDir() + QStringLiteral("/erp"));
    Table a;
    Table b;
    a.setConnection(&connection);
    b.setConnection(&connection);
    a.setReadOnly(true);
    b.setReadOnly(true);
    a.setTableName(QStringLiteral("TEFMOV.DBF"));
    b.setTableName(QStringLiteral("PIXPSP.dbf"));
    a.open();
    b.open();
    EXPECT_TRUE(connection.isConnected());
    // disconnect() closes every table attached to the connection and leaves the connection
    // disconnected.
    connection.disconnect();
    EXPECT_FALSE(a.isOpen());
    EXPECT_FALSE(b.isOpen());
    EXPECT_FALSE(connection.isConnected());
    connection.setFolder(fixturesDir() + QStringLiteral("/no-such-folder"));
    // Connecting to a folder that does not exist throws TableError.
    EXPECT_THROW(connection.connect(), TableError);
}

} // namespace
