// Edit, Append, Post and Cancel: the bytes they leave, and what independent engines make of them.

#include "TableTestSupport.h"

#include "table/TableError.h"

#include <QDir>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// Path of the TEFMOV table inside a fixture folder.
QString tefmov(const QString& folder)
{
    return folder + QStringLiteral("/TEFMOV.DBF");
}

// --- the conversion table, written -------------------------------------------------------------

struct WriteCase
{
    const char* name;
    NewColumn column;
    // Applies one setter to the new row's field. When stored is empty, this call itself must
    // throw.
    std::function<void(Field&)> write;
    QByteArray stored;       ///< the column's bytes after Post; empty when the write must fail
    const char* readsAsText; ///< asText after Post
};

class WriteConversion : public ::testing::TestWithParam<WriteCase>
{
};

TEST_P(WriteConversion, StoresExactBytesAndReadsBack)
{
    const WriteCase& c = GetParam();
    QTemporaryDir dir;
    // An empty table of the one column, so the appended row is record 1 and its bytes sit right
    // after the header.
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable({c.column}, {}));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    t->append();
    Field& field = t->fieldByName(QLatin1String(c.column.name));
    // A refused write returns before post, so no file bytes are checked for it.
    if (c.stored.isEmpty()) {
        EXPECT_THROW(c.write(field), TableError);
        return;
    }
    c.write(field);
    t->post();
    const QByteArray file = readFile(dir.filePath(QStringLiteral("T.DBF")));
    // Length of the header buildTable makes here. The +1 below skips the record's deletion flag
    // byte.
    const qsizetype headerLength = 32 + 32 + 1 + 263;
    EXPECT_EQ(file.mid(headerLength + 1, c.column.length).toHex(), c.stored.toHex());
    EXPECT_EQ(file.size(), headerLength + 1 + c.column.length + 1) << "one record and the end mark";
    // The field is read after post, so this checks the value the write kept, e.g. "abc" rather
    // than "abc   ".
    EXPECT_EQ(field.asText(), QString::fromUtf8(c.readsAsText));
}

// The one instant the writing cases use, 5 August 2025 at 14:30. As text it reads "05/08/2025
// 14:30:00".
const QDateTime kAuthorised(QDate(2025, 8, 5), QTime(14, 30));

INSTANTIATE_TEST_SUITE_P(
    Table, WriteConversion,
    ::testing::Values(
        WriteCase{"TextPadded", {"C", 'C', 6}, [](Field& f) { f.setText(u"abc"); }, "abc   ", "abc"},
        WriteCase{"TextCutToWidth", {"C", 'C', 5}, [](Field& f) { f.setText(u"05/08/2025"); }, "05/08", "05/08"},
        WriteCase{"TextInCodePage",
                  {"C", 'C', 5},
                  [](Field& f) { f.setText(u"S\u00E3o\u20AC"); },
                  QByteArray("S\xE3o\x80 "),
                  "S\u00E3o\u20AC"},
        WriteCase{"UnmappableAsQuestionMark",
                  {"C", 'C', 5},
                  [](Field& f) { f.setText(u"a\u4E2D\U0001F600b"); },
                  "a??b ",
                  "a??b"},
        WriteCase{"IntegerIntoText", {"C", 'C', 12}, [](Field& f) { f.setInteger(-4711); }, "-4711       ", "-4711"},
        WriteCase{"IntegerTooWideForText", {"C", 'C', 2}, [](Field& f) { f.setInteger(123); }, "", ""},
        WriteCase{"DateTimeIntoText",
                  {"C", 'C', 19},
                  [](Field& f) { f.setDateTime(kAuthorised); },
                  "05/08/2025 14:30:00",
                  "05/08/2025 14:30:00"},
        WriteCase{"TextIntoNumeric", {"N", 'N', 10}, [](Field& f) { f.setText(u"4711"); }, "      4711", "4711"},
        WriteCase{"NonNumberIntoNumeric", {"N", 'N', 10}, [](Field& f) { f.setText(u"47a"); }, "", ""},
        WriteCase{"EmptyTextIntoNumeric", {"N", 'N', 4}, [](Field& f) { f.setText(u""); }, "    ", ""},
        WriteCase{"CurrencyIntoNumeric",
                  {"N", 'N', 15, 2},
                  [](Field& f) { f.setCurrency(-152500); },
                  "         -15.25",
                  "-15.25"},
        WriteCase{
            "CurrencyRoundedHalfAway", {"N", 'N', 6, 2}, [](Field& f) { f.setCurrency(12350); }, "  1.24", "1.24"},
        WriteCase{
            "SmallAmountKeepsLeadingZero", {"N", 'N', 6, 2}, [](Field& f) { f.setCurrency(1000); }, "  0.10", "0.10"},
        WriteCase{"NumberTooWideIsAnError", {"N", 'N', 5, 2}, [](Field& f) { f.setCurrency(1234560000); }, "", ""},
        WriteCase{"NegativeIntegerIntoNumeric", {"N", 'N', 4}, [](Field& f) { f.setInteger(-999); }, "-999", "-999"},
        WriteCase{"TooWideNegative", {"N", 'N', 4}, [](Field& f) { f.setInteger(-1000); }, "", ""},
        WriteCase{"TextIntoInteger",
                  {"I", 'I', 4, 0, 4},
                  [](Field& f) { f.setText(u"123"); },
                  QByteArray::fromHex("7b000000"),
                  "123"},
        WriteCase{"CurrencyIntoIntegerRounds",
                  {"I", 'I', 4, 0, 4},
                  [](Field& f) { f.setCurrency(-15000); },
                  QByteArray::fromHex("feffffff"),
                  "-2"},
        WriteCase{"CurrencyColumn",
                  {"Y", 'Y', 8, 4, 4},
                  [](Field& f) { f.setCurrency(-152500); },
                  QByteArray::fromHex("4cacfdffffffffff"),
                  "-15.25"},
        WriteCase{"TextIntoCurrencyColumn",
                  {"Y", 'Y', 8, 4, 4},
                  [](Field& f) { f.setText(u"1234.5678"); },
                  QByteArray::fromHex("4e61bc0000000000"),
                  "1234.5678"},
        WriteCase{"DateTimeColumn",
                  {"T", 'T', 8, 0, 4},
                  [](Field& f) { f.setDateTime(kAuthorised); },
                  QByteArray::fromHex("dd8c250040821c03"),
                  "05/08/2025 14:30:00"},
        WriteCase{"EmptyDateTime", {"T", 'T', 8, 0, 4}, [](Field& f) { f.setDateTime({}); }, QByteArray(8, '\0'), ""},
        WriteCase{
            "DateTimeIntoDate", {"D", 'D', 8}, [](Field& f) { f.setDateTime(kAuthorised); }, "20250805", "05/08/2025"},
        WriteCase{"TextIntoDate", {"D", 'D', 8}, [](Field& f) { f.setText(u"29/02/2024"); }, "20240229", "29/02/2024"},
        WriteCase{"ImpossibleDate", {"D", 'D', 8}, [](Field& f) { f.setText(u"30/02/2024"); }, "", ""},
        WriteCase{"Logical", {"L", 'L', 1}, [](Field& f) { f.setText(u"T"); }, "T", "T"},
        WriteCase{"Double",
                  {"B", 'B', 8, 0, 4},
                  [](Field& f) { f.setCurrency(11000); },
                  QByteArray::fromHex("9a9999999999f13f"),
                  "1.1"},
        WriteCase{"MemoIsLeftAlone", {"M", 'M', 4, 0, 4}, [](Field& f) { f.setText(u"x"); }, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the conversion table, read ----------------------------------------------------------------

struct ReadCase
{
    const char* name;
    NewColumn column;
    // The column's raw bytes, without the deletion flag.
    QByteArray stored;
    std::optional<std::int32_t> integer; ///< nullopt: integer access raises
    // nullopt means currency access raises, as with integer. The value is in ten-thousandths, e.g.
    // -15000 for -1.50.
    std::optional<std::int64_t> currency;
    // What asText gives: trailing blanks dropped, leading blanks kept, and empty for a blank
    // value.
    const char* text;
};

class ReadConversion : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadConversion, ReadsEveryKind)
{
    const ReadCase& c = GetParam();
    QTemporaryDir dir;
    // The leading blank is the record's deletion flag, so the row is live.
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable({c.column}, {QByteArray(" ") + c.stored}));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    Field& f = t->fieldByName(QLatin1String(c.column.name));
    EXPECT_EQ(f.asText(), QString::fromUtf8(c.text));
    if (c.integer) {
        EXPECT_EQ(f.asInteger(), *c.integer);
    } else {
        EXPECT_THROW(f.asInteger(), TableError);
    }
    if (c.currency) {
        EXPECT_EQ(f.asCurrency(), *c.currency);
    } else {
        EXPECT_THROW(f.asCurrency(), TableError);
    }
}

// asInteger rounds halves to even: 2.5 gives 2 and -1.50 gives -2. 1234.5678 gives 1235 and
// currency 12345678; 1.1 gives 1 and 11000. The 18-digit number does not fit 32 bits, and scaled
// by 10^4 it is about 1.7e21, beyond a 64-bit integer, so both accesses raise. Stars, blank dates
// and text that is not a number raise for both, yet keep their text. Blank numerics and blank text
// read 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadConversion,
    ::testing::Values(
        ReadCase{"TextKeepsLeadingBlanks", {"C", 'C', 6}, "  ab  ", std::nullopt, std::nullopt, "  ab"},
        ReadCase{"TextHoldingANumber", {"C", 'C', 12}, "0           ", 0, 0, "0"},
        ReadCase{"EmptyTextReadsZero", {"C", 'C', 4}, "    ", 0, 0, ""},
        ReadCase{"NumericAsStored", {"N", 'N', 10, 2}, "     -1.50", -2, -15000, "-1.50"},
        ReadCase{"HalvesRoundToEven", {"N", 'N', 5, 1}, "  2.5", 2, 25000, "2.5"},
        ReadCase{"EmptyNumericReadsZero", {"N", 'N', 10}, "          ", 0, 0, ""},
        ReadCase{"BeyondThirtyTwoBits",
                 {"N", 'N', 20},
                 "  174556789012346001",
                 std::nullopt,
                 std::nullopt,
                 "174556789012346001"},
        ReadCase{"OverflowMarks", {"N", 'N', 4}, "****", std::nullopt, std::nullopt, "****"},
        // 35 digits: scaled by 10^4 it would wrap past 2^128 to 8544.
        ReadCase{"MoreDigitsThanANumberHolds",
                 {"C", 'C', 35},
                 "34028236692093846346337460743176822",
                 std::nullopt,
                 std::nullopt,
                 "34028236692093846346337460743176822"},
        ReadCase{"Integer", {"I", 'I', 4, 0, 4}, QByteArray::fromHex("f9ffffff"), -7, -70000, "-7"},
        ReadCase{"Currency", {"Y", 'Y', 8, 4, 4}, QByteArray::fromHex("4e61bc0000000000"), 1235, 12345678, "1234.5678"},
        ReadCase{"Double", {"B", 'B', 8, 0, 4}, QByteArray::fromHex("9a9999999999f13f"), 1, 11000, "1.1"},
        ReadCase{"BlankDate", {"D", 'D', 8}, "        ", std::nullopt, std::nullopt, ""},
        ReadCase{"DateTimeWithMilliseconds",
                 {"T", 'T', 8, 0, 4},
                 QByteArray::fromHex("d28a2500ff5b2605"),
                 std::nullopt,
                 std::nullopt,
                 "29/02/2024 23:59:59"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- rows written into the ERP's tables ---------------------------------------------------------

class WritingNoIndexSet : public ::testing::Test
{
protected:
    // Copies the "noindex" fixture set into this test's own temporary folder.
    void SetUp() override { m_folder = copyFixtureSet(m_dir, QStringLiteral("noindex")); }
    QTemporaryDir m_dir;
    QString m_folder;
};

// The other engine's run over the same rows (vfp_n_after/OPERATIONS.txt steps a and c): our bytes
// must be its bytes.
TEST_F(WritingNoIndexSet, EditAndAppendLeaveTheBytesAnotherEngineLeaves)
{
    {
        auto t = openTable(m_folder, QStringLiteral("TEFMOV.DBF"));
        // Edits the row with code 1013, as the other engine's run did.
        ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 1013));
        t->edit();
        t->fieldByName(QStringLiteral("STATUS")).setText(u"P");
        t->fieldByName(QStringLiteral("P_ID")).setText(u"PAY-123");
        t->fieldByName(QStringLiteral("P_HOLD")).setText(u"JOS\u00C9 DA SILVA");
        t->fieldByName(QStringLiteral("P_BAND")).setText(u"VISA");
        t->fieldByName(QStringLiteral("P_NSU")).setText(u"000123");
        t->fieldByName(QStringLiteral("P_CODAUTH")).setText(u"A1B2C3");
        t->fieldByName(QStringLiteral("P_AUT_DT")).setText(u"05/08/2025");
        t->fieldByName(QStringLiteral("P_AUT_HR")).setText(u"14:30:00");
        t->post();

        t->append();
        t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(2147483001);
        t->fieldByName(QStringLiteral("COD_PSP")).setInteger(2);
        t->fieldByName(QStringLiteral("POS_ID")).setText(u"");
        t->fieldByName(QStringLiteral("VALOROP")).setCurrency(11000);
        t->fieldByName(QStringLiteral("DATA_REG")).setDateTime(kAuthorised);
        t->fieldByName(QStringLiteral("DESCRICAO")).setText(u"obs");
        t->fieldByName(QStringLiteral("DOC_NO")).setText(u"Deb :2147483001");
        t->fieldByName(QStringLiteral("TRAN_TIPO")).setText(u"1");
        t->fieldByName(QStringLiteral("NOPARCELAS")).setText(u"1");
        t->fieldByName(QStringLiteral("OPERADOR")).setText(u"OPERADOR1");
        t->fieldByName(QStringLiteral("STATUS")).setText(u"G");
        t->fieldByName(QStringLiteral("UNIQUEID")).setText(u"0");
        t->post();
        // The append lands after the fixture's rows, as record 56.
        EXPECT_EQ(t->recordNumber(), 56u);
        EXPECT_EQ(t->fieldByName(QStringLiteral("UNIQUEID")).asInteger(), 0);
    }
    // Read after the scope has closed t, so everything posted is in the file.
    QByteArray ours = readFile(tefmov(m_folder));
    QByteArray theirs = readFile(tefmov(fixturesDir() + QStringLiteral("/vfp_n_after")));
    // Sizes are compared first, so a file of the wrong length fails here rather than in the hex
    // comparison.
    ASSERT_EQ(ours.size(), theirs.size());
    for (int i : {1, 2, 3, 28}) { // date of the last update; the structural index flag cleared in noindex
        ours[i] = theirs[i] = 0;
    }
    EXPECT_EQ(ours.toHex(), theirs.toHex());
}

// The ERP-shaped sets with their index taken away, driven through send, authorise, cancel and
// three appends as the other engine was (erp_after/OPERATIONS.txt): the same bytes come out.
class WritingErpSet : public ::testing::TestWithParam<const char*>
{
};

TEST_P(WritingErpSet, SendAuthoriseCancelAppendLeaveTheOtherEnginesBytes)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QLatin1String(GetParam()));
    // The index file is removed and header byte 28 cleared, so the table counts as unindexed. With
    // the byte left set and no CDX, edit is refused, as HeaderFlagWithoutIndexFileRefused shows.
    QFile::remove(folder + QStringLiteral("/TEFMOV.CDX"));
    QByteArray unindexed = readFile(tefmov(folder));
    unindexed[28] = 0;
    writeFile(tefmov(folder), unindexed);
    {
        auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
        // An ASSERT inside the lambda returns only from the lambda. A code that is not found skips
        // that change, and the test still runs on to the byte comparison, which then fails.
        auto change = [&](int code, const std::vector<std::pair<const char*, QString>>& values) {
            ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), code));
            t->edit();
            for (const auto& [column, value] : values) {
                t->fieldByName(QLatin1String(column)).setText(value);
            }
            t->post();
        };
        change(1, {{"STATUS", QStringLiteral("E")},
                   {"UNIQUEID", QStringLiteral("4711")},
                   {"USUARIO", QStringLiteral("OPERADOR1")}});
        std::vector<std::pair<const char*, QString>> authorised = {{"STATUS", QStringLiteral("P")},
                                                                   {"P_ID", QStringLiteral("PAY-123")},
                                                                   {"P_HOLD", QStringLiteral("JOS\u00C9 DA SILVA")},
                                                                   {"P_BAND", QStringLiteral("VISA")},
                                                                   {"P_NSU", QStringLiteral("000123")},
                                                                   {"P_CODAUTH", QStringLiteral("A1B2C3")},
                                                                   {"P_AUT_DT", QStringLiteral("05/08/2025")},
                                                                   {"P_AUT_HR", QStringLiteral("14:30:00")}};
        // Only some parameter sets have these columns; for the others they are left out.
        if (t->hasColumn(QStringLiteral("ADQ_CNPJ"))) {
            authorised.push_back({"ADQ_CNPJ", QStringLiteral("01027058000191")});
            authorised.push_back({"ADQ_NOME", QStringLiteral("Adquirente S\u00E3o Paulo")});
        }
        change(9, authorised);
        change(10, {{"STATUS", QStringLiteral("R")}});
        change(11, {{"STATUS", QStringLiteral("C")}});
        const char* const prefixes[] = {"Deb :", "Cre :", "Pix :"};
        for (int i = 0; i < 3; ++i) {
            // Each new code is one past the code of the current last record, so the three appends
            // get consecutive codes. VALOROP becomes 3.50, 3.60 and 3.70, and DOC_NO is the prefix
            // followed by the code.
            t->last();
            const int code = t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger() + 1;
            t->append();
            t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(code);
            t->fieldByName(QStringLiteral("COD_PSP")).setInteger(5);
            t->fieldByName(QStringLiteral("POS_ID")).setText(u"");
            t->fieldByName(QStringLiteral("VALOROP")).setCurrency(35000 + 1000 * i);
            t->fieldByName(QStringLiteral("DATA_REG")).setDateTime(kAuthorised);
            t->fieldByName(QStringLiteral("DESCRICAO")).setText(u"obs");
            t->fieldByName(QStringLiteral("DOC_NO")).setText(QLatin1String(prefixes[i]) + QString::number(code));
            t->fieldByName(QStringLiteral("TRAN_TIPO")).setText(QString::number(i + 1));
            t->fieldByName(QStringLiteral("NOPARCELAS")).setText(u"1");
            t->fieldByName(QStringLiteral("OPERADOR")).setText(u"OPERADOR1");
            t->fieldByName(QStringLiteral("STATUS")).setText(u"G");
            t->fieldByName(QStringLiteral("UNIQUEID")).setText(u"0");
            t->post();
        }
    }
    QByteArray ours = readFile(tefmov(folder));
    // The expected file comes from the same set's "_after" folder, e.g. erp_after for "erp".
    QByteArray theirs =
        readFile(tefmov(fixturesDir() + QLatin1Char('/') + QLatin1String(GetParam()) + QStringLiteral("_after")));
    ASSERT_EQ(ours.size(), theirs.size());
    // The header's date bytes follow the clock, and byte 28 was cleared above, so both are zeroed
    // on both sides before comparing.
    for (int i : {1, 2, 3, 28}) {
        ours[i] = theirs[i] = 0;
    }
    EXPECT_EQ(ours.toHex(), theirs.toHex());
}

INSTANTIATE_TEST_SUITE_P(Erp, WritingErpSet, ::testing::Values("erp", "erp_fox"));

TEST_F(WritingNoIndexSet, CancelDiscardsAndWritesNothing)
{
    // Read before the table opens, so the comparison covers the whole session.
    const QByteArray before = readFile(tefmov(m_folder));
    auto t = openTable(m_folder, QStringLiteral("TEFMOV.DBF"));
    // Edits record 1, where the table opens.
    t->edit();
    t->fieldByName(QStringLiteral("STATUS")).setText(u"Z");
    t->cancel();
    EXPECT_NE(t->fieldByName(QStringLiteral("STATUS")).asText(), QStringLiteral("Z"));
    // Append followed by cancel drops the blank new row and returns to record 1.
    t->append();
    t->cancel();
    EXPECT_EQ(t->recordNumber(), 1u);
    // After cancel the table is browsing, so writing a field raises.
    EXPECT_THROW(t->fieldByName(QStringLiteral("STATUS")).setText(u"Z"), TableError) << "not in edit mode";
    EXPECT_EQ(readFile(tefmov(m_folder)), before);
}

TEST_F(WritingNoIndexSet, UniqueIdWrittenAsTextReadsBackAsThatInteger)
{
    auto t = openTable(m_folder, QStringLiteral("TEFMOV.DBF"));
    t->edit();
    // Both values arrive as text. The numeric column stores "77", so locate finds the row by the
    // integer 77.
    t->fieldByName(QStringLiteral("UNIQUEID")).setText(u"4711");
    t->fieldByName(QStringLiteral("CODIGO_LAN")).setText(u"77");
    t->post();
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 77));
    EXPECT_EQ(t->fieldByName(QStringLiteral("UNIQUEID")).asInteger(), 4711);
}

// A tag this program cannot compute keeps the whole table unwritable, before any byte moves.
TEST(WritingIndexedTables, RefusedNamingTheTagAndNothingWritten)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("exotic_tag"));
    const QByteArray table = readFile(tefmov(folder));
    const QByteArray index = readFile(folder + QStringLiteral("/TEFMOV.CDX"));
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    for (const auto& action :
         {std::function<void()>([&] { t->edit(); }), std::function<void()>([&] { t->append(); })}) {
        try {
            action();
            FAIL() << "no error";
        } catch (const TableError& e) {
            EXPECT_TRUE(e.message().contains(folder + QStringLiteral("/TEFMOV.CDX"))) << e.message().toStdString();
            // The tag's name appears between blanks in the message.
            EXPECT_TRUE(e.message().contains(QStringLiteral(" EXOTIC "))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("nothing was written")));
        }
        // The table is still browsing after each refusal, so the second action starts from the
        // same state.
        EXPECT_EQ(t->state(), Table::State::Browse);
    }
    EXPECT_EQ(readFile(tefmov(folder)), table);
    EXPECT_EQ(readFile(folder + QStringLiteral("/TEFMOV.CDX")), index);
}

TEST(WritingIndexedTables, HeaderFlagWithoutIndexFileRefused)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("noindex"));
    QByteArray bytes = readFile(tefmov(folder));
    // Byte 28 is the header flag that hasStructuralIndex reports. Setting it while no TEFMOV.CDX
    // exists gives a table that claims an index it does not have.
    bytes[28] = 0x01;
    writeFile(tefmov(folder), bytes);
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    EXPECT_TRUE(t->hasStructuralIndex());
    try {
        t->edit();
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_TRUE(e.message().contains(tefmov(folder))) << e.message().toStdString();
    }
    // The refusal leaves the table's bytes, flag included, exactly as written above.
    EXPECT_EQ(readFile(tefmov(folder)), bytes);
}

TEST(WritingReadOnlyTable, EditAndAppendRaiseWithTheFileName)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("noindex"));
    // The third argument true opens the table for reading only.
    auto t = openTable(folder, QStringLiteral("PIXCONF.DBF"), true);
    try {
        t->edit();
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_TRUE(e.message().contains(folder + QStringLiteral("/PIXCONF.DBF"))) << e.message().toStdString();
    }
    // Append is refused the same way.
    EXPECT_THROW(t->append(), TableError);
}

// --- independent engines ------------------------------------------------------------------------

const std::vector<NewColumn> kPeerColumns = {
    {"NOME", 'C', 20},       {"VALOR", 'N', 12, 2},    {"QTD", 'I', 4, 0, 4},
    {"PRECO", 'Y', 8, 4, 4}, {"QUANDO", 'T', 8, 0, 4}, {"DIA", 'D', 8},
    {"ATIVO", 'L', 1},       {"OBS", 'C', 10, 0, 2},   {"_NullFlags", '0', 1, 0, 5},
};

TEST(Peers, WhatWeAppendDbfreadReads)
{
    // Skips the test unless the Python peers are installed.
    KAORVALIS_SKIP_WITHOUT_PEERS();
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("PEER.DBF")), buildTable(kPeerColumns, {}));
    {
        auto t = openTable(dir.path(), QStringLiteral("PEER.DBF"));
        t->append();
        t->fieldByName(QStringLiteral("NOME")).setText(u"S\u00E3o Jo\u00E3o");
        t->fieldByName(QStringLiteral("VALOR")).setCurrency(-152500);
        t->fieldByName(QStringLiteral("QTD")).setInteger(-7);
        t->fieldByName(QStringLiteral("PRECO")).setCurrency(12345678);
        t->fieldByName(QStringLiteral("QUANDO")).setDateTime(kAuthorised);
        // DIA is given a date time at midnight, and dbfread later reads back just the date.
        t->fieldByName(QStringLiteral("DIA")).setDateTime(QDateTime(QDate(2024, 2, 29), QTime()));
        t->fieldByName(QStringLiteral("ATIVO")).setText(u"T");
        t->fieldByName(QStringLiteral("OBS")).setText(u"ok");
        t->post();
        t->append();
        t->fieldByName(QStringLiteral("NOME")).setText(u"vazio");
        // The second row sets only NOME, so dbfread sees its other columns as empty.
        t->post();
    }
    // The script prints one JSON object per row with every value turned into a string, leaving out
    // _NullFlags.
    const QByteArray out = runPython(QStringLiteral(R"PY(
import sys, json
from dbfread import DBF
for r in DBF(sys.argv[1]):
    print(json.dumps({k: str(v) for k, v in r.items() if k != '_NullFlags'}, ensure_ascii=False))
)PY"),
                                     {dir.filePath(QStringLiteral("PEER.DBF"))});
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first[u"NOME"].toString(), QStringLiteral("S\u00E3o Jo\u00E3o"));
    EXPECT_EQ(first[u"VALOR"].toString(), QStringLiteral("-15.25"));
    EXPECT_EQ(first[u"QTD"].toString(), QStringLiteral("-7"));
    EXPECT_EQ(first[u"PRECO"].toString(), QStringLiteral("1234.5678"));
    EXPECT_EQ(first[u"QUANDO"].toString(), QStringLiteral("2025-08-05 14:30:00"));
    EXPECT_EQ(first[u"DIA"].toString(), QStringLiteral("2024-02-29"));
    EXPECT_EQ(first[u"ATIVO"].toString(), QStringLiteral("True"));
    EXPECT_EQ(first[u"OBS"].toString(), QStringLiteral("ok"));
    const QJsonObject second = QJsonDocument::fromJson(lines[1]).object();
    // dbfread reads the unset numeric and date time columns as None, so they were stored empty
    // rather than as zero.
    EXPECT_EQ(second[u"VALOR"].toString(), QStringLiteral("None"));
    EXPECT_EQ(second[u"QUANDO"].toString(), QStringLiteral("None"));
}

TEST(Peers, WhatPythonDbfWritesWeRead)
{
    KAORVALIS_SKIP_WITHOUT_PEERS();
    QTemporaryDir dir;
    // Each kind makes its own file in the same folder; "vfp" adds the I, Y and T columns.
    for (const char* kind : {"vfp", "db3"}) {
        const QString path = dir.filePath(QStringLiteral("%1.dbf").arg(QLatin1String(kind)));
        // Three rows are written: a full one, one that dbf.delete then marks through t[1], and one
        // of empty values.
        runPython(QStringLiteral(R"PY(
import sys, dbf, datetime
from decimal import Decimal
vfp = sys.argv[2] == 'vfp'
fields = 'NOME C(20); VALOR N(12,2); DIA D' + ('; QTD I; PRECO Y; QUANDO T' if vfp else '')
t = dbf.Table(sys.argv[1], fields, dbf_type=sys.argv[2], codepage='cp1252')
t.open(dbf.READ_WRITE)
extra = (-7, Decimal('1234.5678'), datetime.datetime(2025, 8, 5, 14, 30, 0)) if vfp else ()
t.append(('São Paulo', Decimal('-15.25'), datetime.date(2024, 2, 29)) + extra)
t.append(('apagado', Decimal('1'), None) + ((1, Decimal('1'), None) if vfp else ()))
t.append(('', None, None) + ((None, None, None) if vfp else ()))
dbf.delete(t[1])
t.close()
)PY"),
                  {path, QLatin1String(kind)});
        // The table opens on its first row.
        auto t = openTable(dir.path(), QFileInfo(path).fileName());
        EXPECT_EQ(t->fieldByName(QStringLiteral("NOME")).asText(), QStringLiteral("S\u00E3o Paulo")) << kind;
        EXPECT_EQ(t->fieldByName(QStringLiteral("VALOR")).asCurrency(), -152500) << kind;
        EXPECT_EQ(t->fieldByName(QStringLiteral("DIA")).asDateTime().date(), QDate(2024, 2, 29)) << kind;
        if (QLatin1String(kind) == QLatin1String("vfp")) {
            EXPECT_EQ(t->fieldByName(QStringLiteral("QTD")).asInteger(), -7);
            EXPECT_EQ(t->fieldByName(QStringLiteral("PRECO")).asCurrency(), 12345678);
            EXPECT_EQ(t->fieldByName(QStringLiteral("QUANDO")).asDateTime().date(), kAuthorised.date());
            EXPECT_EQ(t->fieldByName(QStringLiteral("QUANDO")).asDateTime().time(), kAuthorised.time());
        }
        // next skips the deleted record 2 and lands on record 3.
        t->next();
        EXPECT_EQ(t->recordNumber(), 3u) << kind << ": the deleted row is skipped";
        // The empty VALOR reads as 0, and the empty DIA as an invalid date time.
        EXPECT_EQ(t->fieldByName(QStringLiteral("VALOR")).asInteger(), 0) << kind;
        EXPECT_FALSE(t->fieldByName(QStringLiteral("DIA")).asDateTime().isValid()) << kind;
        t->next();
        EXPECT_TRUE(t->eof());
    }
}

} // namespace

namespace {

// --- code pages and header versions -------------------------------------------------------------

struct CodePageCase
{
    const char* name;
    // Passed to buildTable as the table's code page mark.
    std::uint8_t mark;
    QByteArray stored; ///< "ção" written into a C 3
    const char* readsAs;
};

class CodePages : public ::testing::TestWithParam<CodePageCase>
{
};

TEST_P(CodePages, TextIsWrittenAndReadInTheTablesCodePage)
{
    QTemporaryDir dir;
    // The fourth argument carries the mark under test, while the version byte stays 0x03.
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable({{"C", 'C', 3}}, {}, 0x03, GetParam().mark));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    t->append();
    t->fieldByName(QStringLiteral("C")).setText(u"\u00E7\u00E3o");
    t->post();
    const QByteArray file = readFile(dir.filePath(QStringLiteral("T.DBF")));
    // The row starts after the 32-byte header, one 32-byte descriptor, the terminator and the
    // deletion flag.
    EXPECT_EQ(file.mid(32 + 32 + 1 + 1, 3).toHex(), GetParam().stored.toHex());
    // A second open reads the bytes back from the file, not from the first table's buffer.
    auto again = openTable(dir.path(), QStringLiteral("T.DBF"));
    EXPECT_EQ(again->fieldByName(QStringLiteral("C")).asText(), QString::fromUtf8(GetParam().readsAs));
}

// Code page 437 has no ã, so that character is stored and read back as '?'. A mark of 0 is treated
// like the 1252 mark.
INSTANTIATE_TEST_SUITE_P(Table, CodePages,
                         ::testing::Values(CodePageCase{"Windows1252", 0x03, QByteArray("\xE7\xE3o"), "\u00E7\u00E3o"},
                                           CodePageCase{"NoMarkIs1252", 0x00, QByteArray("\xE7\xE3o"), "\u00E7\u00E3o"},
                                           CodePageCase{"Dos850", 0x02, QByteArray("\x87\xC6o"), "\u00E7\u00E3o"},
                                           CodePageCase{"Dos437LacksATilde", 0x01, QByteArray("\x87?o"), "\u00E7?o"}),
                         [](const auto& info) { return std::string(info.param.name); });

class KnownVersions : public ::testing::TestWithParam<int>
{
};

TEST_P(KnownVersions, OpenReadAndAppend)
{
    // Pins the clock the engine reads, so the header date checked below is 5 August 2025.
    FixedClock clock(QDateTime(QDate(2025, 8, 5), QTime(14, 30)));
    QTemporaryDir dir;
    const auto version = static_cast<std::uint8_t>(GetParam());
    // Versions 0x30 to 0x32 get a 4-byte memo column holding zeros, the others a 10-byte blank
    // one, and the sample row uses the matching width.
    const bool vfp = version >= 0x30 && version <= 0x32;
    const std::vector<NewColumn> columns = {{"CODIGO", 'N', 5}, {"MEMO", 'M', vfp ? 4 : 10}};
    const QByteArray memo = vfp ? QByteArray(4, '\0') : QByteArray(10, ' ');
    // The row is the blank deletion flag, "    7" for the code, then the memo bytes.
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable(columns, {"     7" + memo}, version));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO")).asInteger(), 7);
    EXPECT_THROW(t->fieldByName(QStringLiteral("MEMO")).asText(), TableError) << "memo columns are left alone";
    t->append();
    t->fieldByName(QStringLiteral("CODIGO")).setInteger(8);
    t->post();
    const QByteArray file = readFile(dir.filePath(QStringLiteral("T.DBF")));
    // The last record is a blank flag, 8 right-justified to 5 characters, memo bytes of the same
    // form as the sample row's, then the end mark.
    EXPECT_EQ(file.right(1 + 5 + memo.size() + 1), " " + QByteArray("    8") + memo + "\x1A");
    EXPECT_EQ(file.mid(1, 7).toHex(), "19080502000000") << "date of the last update (2025-08-05) and the count";
}

// Header version bytes that must open, read and take an append.
INSTANTIATE_TEST_SUITE_P(Table, KnownVersions, ::testing::Values(0x03, 0x83, 0xF5, 0x30, 0x31, 0x32));

// The header's date is the day of each append: the last one before midnight keeps the old year's
// last day, the first one after it the new day.
TEST(HeaderDate, FollowsTheClockAcrossMidnight)
{
    // The first append happens one millisecond before the year ends.
    FixedClock clock(QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T.DBF"));
    writeFile(path, buildTable({{"CODIGO", 'N', 5}}, {}, 0x03));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    const auto append = [&](int code) {
        t->append();
        t->fieldByName(QStringLiteral("CODIGO")).setInteger(code);
        t->post();
        // Hex of header bytes 1 to 7: three date bytes, then the four-byte little-endian record
        // count, which goes from 1 to 2 across the two appends.
        return readFile(path).mid(1, 7).toHex();
    };
    EXPECT_EQ(append(1), "190c1f01000000");
    // Moving the clock between the two appends is what changes the second date.
    clock.set(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    EXPECT_EQ(append(2), "1a010102000000");
}

// --- a write the disk refuses --------------------------------------------------------------------

TEST(WriteFailure, AppendThatCannotGrowTheFileReportsAndLeavesTheCountAlone)
{
#ifdef _WIN32
    GTEST_SKIP() << "the limit on a file's size is a POSIX resource limit (ulimit -f); Windows has none to set";
#endif
    QTemporaryDir dir;
    std::vector<QByteArray> rows;
    // Twenty 71-byte rows with codes 1 to 20 and sixty 'x' characters.
    for (int i = 1; i <= 20; ++i) {
        rows.push_back(" " + QByteArray::number(i).rightJustified(10, ' ') + QByteArray(60, 'x'));
    }
    const QString path = dir.filePath(QStringLiteral("T.DBF"));
    writeFile(path, buildTable({{"CODIGO_LAN", 'N', 10}, {"DESCRICAO", 'C', 60}}, rows, 0x03));
    const QByteArray before = readFile(path);
    // The file may not grow beyond its size rounded up to the next 1 KiB block.
    QProcess child;
    // Ignoring SIGXFSZ survives the exec, so a write past the limit fails with an error instead of
    // killing the child. ulimit -f counts 1024-byte blocks: the file is 32 + 64 + 1 + 20 × 71 + 1
    // = 1518 bytes, which rounds up to 2 blocks, or 2048 bytes. That leaves 530 bytes, room for at
    // most 7 of the 30 rows of 71 bytes coded 500 to 529. Inside the shell, "$0" is the child
    // program and "$1" the folder.
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("trap '' XFSZ; ulimit -f %1; exec \"$0\" append \"$1\" T.DBF 30 500")
                     .arg((before.size() + 1023) / 1024),
                 QStringLiteral(TABLE_CHILD), dir.path()});
    ASSERT_TRUE(child.waitForFinished(30000));
    // The child must fail with exit code 1 and name the file in its error.
    EXPECT_EQ(child.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_TRUE(error.contains(path)) << error.toStdString();

    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    const std::uint32_t count = t->recordCount();
    // Fewer than the 50 rows a full run would leave.
    EXPECT_LT(count, 50u);
    std::uint32_t seen = 0;
    for (t->first(); !t->eof(); t->next()) {
        ++seen;
        const int code = t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger();
        // Every visible code is either an original 1 to 20 or one of the child's 500 to 529.
        EXPECT_TRUE(code <= 20 || (code >= 500 && code < 530)) << code;
    }
    // The walk counts the rows it can read, so matching the header's count means no counted row is
    // missing.
    EXPECT_EQ(seen, count) << "every counted row is whole";
}

} // namespace

namespace {

// In 2018 Brazil's clocks skipped from midnight to one o'clock on 4 November: a local midnight that
// never was must still read as the stored date and time.
TEST(DateTimes, StoredValuesIgnoreTheLocalTimeZone)
{
    // The current TZ is saved so it can be restored at the end. A null value means it was unset.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", "America/Sao_Paulo");
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("T.DBF")),
              buildTable({{"DIA", 'D', 8}, {"QUANDO", 'T', 8, 0, 4}},
                         {" 20181104" + QByteArray::fromHex("3b83250040771b00")}));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("DIA")).asText(), QStringLiteral("04/11/2018"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("DIA")).asDateTime().date(), QDate(2018, 11, 4));
    EXPECT_EQ(t->fieldByName(QStringLiteral("QUANDO")).asText(), QStringLiteral("04/11/2018 00:30:00"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("QUANDO")).asDateTime().time(), QTime(0, 30));
    // Every check above is an EXPECT, which never returns early, so the restore always runs.
    if (saved.isNull()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", saved);
    }
}

} // namespace
