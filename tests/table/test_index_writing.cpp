// Keeping the structural index true: the other engine's operations replayed, many seeded edits
// and appends, two processes at once, and lookups through the index.

#include "TableTestSupport.h"

#include "table/CdxFile.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// The date and time every appended movement gets in DATA_REG. authorise writes the same day and
// time as text into P_AUT_DT and P_AUT_HR, and the seeded test adds up to ten days of seconds to
// it.
const QDateTime kAuthorised(QDate(2025, 8, 5), QTime(14, 30), Qt::UTC);

// Renders each entry as its key in hex, a space and its record number. That is the form of the key
// lines in a .keys.txt listing, so a tag read from the index can be compared with a listing line
// by line and in order.
QStringList listed(const std::vector<IndexEntry>& entries)
{
    QStringList lines;
    for (const IndexEntry& e : entries) {
        lines.append(QString::fromLatin1(e.key.toHex()) + QLatin1Char(' ') + QString::number(e.record));
    }
    return lines;
}

// Tag name -> its key lines, from a .keys.txt listing.
std::map<QString, QStringList> readListing(const QString& path)
{
    std::map<QString, QStringList> tags;
    QString current;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (line.startsWith("tag ")) {
            // The second space-separated word of a "tag " line names the tag. The bare index
            // creates it empty, so a tag with no keys still exists in the map and counts toward
            // the tag total compared later.
            current = QString::fromLatin1(line.split(' ').at(1));
            tags[current];
        } else if (!line.isEmpty()) {
            // Any other non-blank line is a key line of the tag most recently named. Lines before
            // the first "tag " line gather under an empty name.
            tags[current].append(QString::fromLatin1(line));
        }
    }
    return tags;
}

void setText(Table& t, const char* column, const QString& value)
{
    t.fieldByName(QLatin1String(column)).setText(value);
}

// Moves to the row whose CODIGO_LAN equals code, opens it for editing, lets write set the columns
// and posts, so each call is one change to the table and its index.
void editMovement(Table& t, int code, const std::function<void()>& write)
{
    ASSERT_TRUE(t.locate(QStringLiteral("CODIGO_LAN"), code)) << code;
    t.edit();
    write();
    t.post();
}

// Turns the current row into an authorised payment: STATUS P with its payment fields, and
// kAuthorised's date and time written as text.
void authorise(Table& t)
{
    setText(t, "STATUS", QStringLiteral("P"));
    setText(t, "P_ID", QStringLiteral("PAY-123"));
    setText(t, "P_HOLD", QStringLiteral("JOS\u00C9 DA SILVA"));
    setText(t, "P_BAND", QStringLiteral("VISA"));
    setText(t, "P_NSU", QStringLiteral("000123"));
    setText(t, "P_CODAUTH", QStringLiteral("A1B2C3"));
    setText(t, "P_AUT_DT", QStringLiteral("05/08/2025"));
    setText(t, "P_AUT_HR", QStringLiteral("14:30:00"));
}

// Adds one row with every column the replayed scripts fill set explicitly, STATUS G and UNIQUEID
// 0, and posts it, making one change per call.
void appendMovement(Table& t, int code, std::int64_t amount, const QString& document, const char* type, int provider)
{
    t.append();
    t.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(code);
    t.fieldByName(QStringLiteral("COD_PSP")).setInteger(provider);
    setText(t, "POS_ID", QString());
    t.fieldByName(QStringLiteral("VALOROP")).setCurrency(amount);
    t.fieldByName(QStringLiteral("DATA_REG")).setDateTime(kAuthorised);
    setText(t, "DESCRICAO", QStringLiteral("obs"));
    setText(t, "DOC_NO", document);
    setText(t, "TRAN_TIPO", QLatin1String(type));
    setText(t, "NOPARCELAS", QStringLiteral("1"));
    setText(t, "OPERADOR", QStringLiteral("OPERADOR1"));
    setText(t, "STATUS", QStringLiteral("G"));
    t.fieldByName(QStringLiteral("UNIQUEID")).setInteger(0);
    t.post();
}

// The three-step script of the small sets (their OPERATIONS.txt).
void smallSetScript(Table& t)
{
    // Edits the row with code 1013 and appends code 2147483001. Those two posts give the counter
    // of 2 expected for the small sets.
    editMovement(t, 1013, [&] { authorise(t); });
    appendMovement(t, 2147483001, 11000, QStringLiteral("Deb :2147483001"), "1", 2);
}

// Send, authorise, cancel twice, append three: the ERP-shaped sets' OPERATIONS.txt.
void erpSetScript(Table& t)
{
    // Four edits and three appends follow, seven posts in all, matching the 7 the erp sets expect
    // in the change counter.
    editMovement(t, 1, [&] {
        setText(t, "STATUS", QStringLiteral("E"));
        setText(t, "UNIQUEID", QStringLiteral("4711"));
        setText(t, "USUARIO", QStringLiteral("OPERADOR1"));
    });
    editMovement(t, 9, [&] {
        authorise(t);
        // Only a layout that has ADQ_CNPJ gets the acquirer fields, so the same script can run on
        // a layout without these columns.
        if (t.hasColumn(QStringLiteral("ADQ_CNPJ"))) {
            setText(t, "ADQ_CNPJ", QStringLiteral("01027058000191"));
            setText(t, "ADQ_NOME", QStringLiteral("Adquirente S\u00E3o Paulo"));
        }
    });
    editMovement(t, 10, [&] { setText(t, "STATUS", QStringLiteral("R")); });
    editMovement(t, 11, [&] { setText(t, "STATUS", QStringLiteral("C")); });
    appendMovement(t, 25, 35000, QStringLiteral("Deb :25"), "1", 5);
    appendMovement(t, 26, 36000, QStringLiteral("Cre :26"), "2", 5);
    appendMovement(t, 27, 37000, QStringLiteral("Pix :27"), "3", 5);
}

// One fixture set, the script replayed on it, and the change counter its index must show
// afterwards.
struct Replay
{
    const char* set;
    void (*script)(Table&);
    std::uint32_t changes;
};

class IndexReplay : public ::testing::TestWithParam<Replay>
{
};

// Replays the script on a copy of the set. Every tag's keys must then equal the listing in the
// set's _after folder, the index must pass its own check, the counter must match, and the table
// file must equal the _after file byte for byte.
TEST_P(IndexReplay, EveryTagEqualsTheOtherEnginesAfterListing)
{
    const Replay& r = GetParam();
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QLatin1String(r.set));
    const QString after = fixturesDir() + QLatin1Char('/') + QLatin1String(r.set) + QStringLiteral("_after");
    {
        // Opened inside a block so the table is closed before its index and table files are read
        // back raw below.
        auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
        r.script(*t.table);
        const std::map<QString, QStringList> expected = readListing(after + QStringLiteral("/TEFMOV.keys.txt"));
        // Tag counts must match first. expected.at then throws if one of our tags is missing from
        // the listing.
        ASSERT_EQ(t->structuralIndex()->tags().size(), expected.size());
        for (const auto& tag : t->structuralIndex()->tags()) {
            EXPECT_EQ(listed(t->structuralIndex()->entries(tag.header.name)), expected.at(tag.header.name))
                << tag.header.name.toStdString();
        }
        EXPECT_NO_THROW(t->verifyIndex());
    }
    CdxFile cdx;
    cdx.open(folder + QStringLiteral("/TEFMOV.CDX"), true);
    EXPECT_EQ(cdx.changeCounter(), r.changes);
    QByteArray ours = readFile(folder + QStringLiteral("/TEFMOV.DBF"));
    QByteArray theirs = readFile(after + QStringLiteral("/TEFMOV.DBF"));
    // Equal sizes are required before the three header bytes are copied over, so the final
    // comparison covers every other byte.
    ASSERT_EQ(ours.size(), theirs.size());
    ours.replace(1, 3, theirs.mid(1, 3)); // the date of the last update
    EXPECT_EQ(ours, theirs);
}

// Each case is named after its fixture set. The small-set script expects 2 changes and the erp
// script 7.
INSTANTIATE_TEST_SUITE_P(Fixtures, IndexReplay,
                         ::testing::Values(Replay{"vfp_i", smallSetScript, 2}, Replay{"vfp_n", smallSetScript, 2},
                                           Replay{"fox2x", smallSetScript, 2}, Replay{"erp", erpSetScript, 7},
                                           Replay{"erp_fox", erpSetScript, 7}),
                         [](const auto& info) { return std::string(info.param.set); });

// Tags this program could only get wrong: refused like an expression it cannot evaluate.
struct UnmaintainableTag
{
    const char* name;
    std::function<void(QByteArray&)> patch; ///< applied to erp's TEFMOV.CDX; STATUS's header is at 3072
    // Text the error message must contain besides the tag name STATUS.
    const char* reason;
};

class UnmaintainableTags : public ::testing::TestWithParam<UnmaintainableTag>
{
};

// Patches STATUS's tag header in erp's index. Both edit and append must then throw a TableError
// naming STATUS and the reason, and neither file may differ afterwards, so the refusal comes
// before anything is written.
TEST_P(UnmaintainableTags, RefuseEditAndAppendNamingTheTag)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    const QString cdx = folder + QStringLiteral("/TEFMOV.CDX");
    QByteArray bytes = readFile(cdx);
    GetParam().patch(bytes);
    writeFile(cdx, bytes);
    // Snapshot of the table file before opening, compared at the end to show nothing was written.
    const QByteArray table = readFile(folder + QStringLiteral("/TEFMOV.DBF"));
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    for (const auto& action :
         {std::function<void()>([&] { t->edit(); }), std::function<void()>([&] { t->append(); })}) {
        try {
            action();
            // Reached only when the action returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const TableError& e) {
            // The spaces around STATUS make it match the tag name as a separate word, not as part
            // of a longer word.
            EXPECT_TRUE(e.message().contains(QStringLiteral(" STATUS "))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QLatin1String(GetParam().reason))) << e.message().toStdString();
        }
    }
    EXPECT_EQ(readFile(folder + QStringLiteral("/TEFMOV.DBF")), table);
    EXPECT_EQ(readFile(cdx), bytes);
}

// Three tag properties and one expression function. CollationName and IgnoreCase both expect
// "collation", and the unknown function is named in the message itself. Each offset counts from
// 3072, where the field comment puts STATUS's header.
INSTANTIATE_TEST_SUITE_P(
    Index, UnmaintainableTags,
    ::testing::Values(
        UnmaintainableTag{"CollationName", [](QByteArray& b) { b.replace(3072 + 92, 7, "GENERAL"); }, "collation"},
        UnmaintainableTag{"IgnoreCase", [](QByteArray& b) { b[3072 + 500] = 1; }, "collation"},
        UnmaintainableTag{"Unique", [](QByteArray& b) { b[3072 + 14] = 0x61; }, "unique"},
        UnmaintainableTag{"UnknownFunction", [](QByteArray& b) { b.replace(3072 + 512, 7, QByteArray("PADL(S)", 7)); },
                          "PADL"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- many changes in a row ----------------------------------------------------------------------

// std::mt19937's own sequence, in an engine type of its own. The Windows build links Qt statically,
// and Qt's random generator calls std::mt19937's refill keeping values in registers that its own
// copy of that function leaves alone (GCC's -fipa-ra); a copy compiled here is an identical
// template instance the linker may keep instead, and it uses those registers.
using SeededRandom = std::mersenne_twister_engine<std::uint64_t, 32, 624, 397, 31, 0x9908b0df, 11, 0xffffffff, 7,
                                                  0x9d2c5680, 15, 0xefc60000, 18, 1812433253>;

// Picks one of the six prefixes, mixing case, separators and a non-ASCII Latin-1 byte, then adds a
// number below 100000. DOC_NO keys thus vary in both order and length.
QString randomDocument(SeededRandom& random)
{
    static const char* prefixes[] = {"NF-", "nf-", "Deb :", "Cre :", "Pix :", "\xC9xtra "};
    const QString prefix = QString::fromLatin1(prefixes[random() % 6]);
    return prefix + QString::number(random() % 100000);
}

// Appends fill the tags far beyond one page (splits, new roots), edits move keys across the
// whole range and empty whole leaves (merged away), and every tag must equal a rebuild.
TEST(IndexMaintenance, SeededEditsAndAppendsLeaveEveryTagEqualToARebuild)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    const std::uint32_t seed = testSeed(20261212);
    // A failure reports the seed, so the same sequence of edits can be replayed.
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (KAORVALIS_TEST_SEED)");
    SeededRandom random(seed);
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    static const char* statuses[] = {"G", "E", "P", "R", "C", " "};
    for (int i = 0; i < 500; ++i) {
        // The first 300 iterations always append and draw no number here, because of the
        // short-circuit. After that about one in three appends and the rest edit, so the stream of
        // draws depends on this order.
        const bool append = i < 300 || random() % 3 == 0;
        if (append) {
            t->append();
        } else {
            // Draws a record number in 1..recordCount, and draws again as long as goToRecord
            // refuses it.
            while (!t->goToRecord(1 + random() % t->recordCount())) {
            }
            t->edit();
        }
        // codes first in 1000..9999, later edits move them to 50000.. so early leaves empty out
        const int code = i < 300 ? 1000 + static_cast<int>(random() % 9000) : 50000 + static_cast<int>(random() % 9000);
        t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(code);
        setText(*t.table, "STATUS", QLatin1String(statuses[random() % 6]));
        setText(*t.table, "DOC_NO", randomDocument(random));
        t->fieldByName(QStringLiteral("UNIQUEID")).setInteger(static_cast<int>(random() % 50));
        t->fieldByName(QStringLiteral("DATA_REG"))
            .setDateTime(random() % 10 == 0 ? QDateTime() : kAuthorised.addSecs(static_cast<int>(random() % 864000)));
        t->post();
    }
    EXPECT_NO_THROW(t->verifyIndex());
}

// The tree alone: thousands of keys in one change (splits up to a root two levels high), every
// key removed (leaves and interiors freed, the root an empty leaf), then the same keys again,
// which must fit in the freed pages without growing the file.
TEST(IndexTree, PagesEmptiedAreFreedAndReusedBeforeTheFileGrows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("T.CDX"));
    // A fresh index with one tag DOC. Its 20 matches the width every key below is padded to.
    writeFile(path, CdxFile::create({{QStringLiteral("DOC"), QStringLiteral("DOC"), QString(), 20, false}}));
    CdxFile cdx;
    cdx.open(path, false);
    std::vector<IndexEntry> keys;
    const std::uint32_t seed = testSeed(7);
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (KAORVALIS_TEST_SEED)");
    SeededRandom random(seed);
    for (std::uint32_t n = 1; n <= 3000; ++n) {
        // Keys are random numbers below 100000, left-justified to 20 bytes, so many repeat. Record
        // numbers 1 to 3000 keep each entry distinct.
        keys.push_back({QByteArray::number(static_cast<int>(random() % 100000)).leftJustified(20, ' '), n});
    }
    // One transaction inserting all 3000 entries. The tag is read again after begin, since splits
    // can move its root.
    const auto fillAll = [&] {
        cdx.begin();
        CdxTag tag = cdx.readTags().front();
        for (const IndexEntry& e : keys) {
            cdx.insert(tag, ' ', e);
        }
        cdx.commit();
    };
    fillAll();
    // File size after the first fill, the baseline the refill must not exceed.
    const auto grown = QFileInfo(path).size();
    CdxTag tag = cdx.readTags().front();
    std::vector<IndexEntry> sorted = keys;
    // The expected tag order is the inserted entries sorted by compareEntries.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return compareEntries(a, b) < 0; });
    ASSERT_EQ(cdx.entries(tag, ' '), sorted);

    cdx.begin();
    tag = cdx.readTags().front();
    for (const IndexEntry& e : keys) {
        // Each of the 3000 removals must find its entry, all within one transaction.
        ASSERT_TRUE(cdx.remove(tag, ' ', e));
    }
    // Removing an entry that is already gone reports false instead of throwing.
    EXPECT_FALSE(cdx.remove(tag, ' ', keys.front())) << "already gone";
    cdx.commit();
    tag = cdx.readTags().front();
    EXPECT_TRUE(cdx.entries(tag, ' ').empty());
    // The pages the first fill added: the grown size less the 3072 bytes subtracted here, counted
    // in 512-byte pages. All of them must now be on the free list.
    const std::uint32_t treePages = static_cast<std::uint32_t>((grown - 1024 - 512 - 1024 - 512) / 512);
    EXPECT_EQ(cdx.freePageCount(), treePages) << "every page but the root";

    fillAll();
    // The size is the same as after the first fill, so every page the refill needed came from the
    // free list.
    EXPECT_EQ(QFileInfo(path).size(), grown);
    EXPECT_EQ(cdx.entries(cdx.readTags().front(), ' '), sorted);
    // Three begin and commit pairs ran, fill, empty and refill, matching the expected count.
    EXPECT_EQ(cdx.changeCounter(), 3u);
}

// A crash after the row and before the index: the row's keys are stale until a reindex.
TEST(IndexMaintenance, ARowWrittenWithoutItsKeysIsFoundOutAndReindexRepairsIt)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    const QString path = folder + QStringLiteral("/TEFMOV.DBF");
    {
        auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
        // Record 9 with bytes 1 to 10 overwritten; the later locate of 90 at record 9 shows these
        // bytes hold CODIGO_LAN, while its index keys still name the old value.
        QByteArray row = t->readRecord(9);
        row.replace(1, 10, QByteArray("        90")); // the row as the interrupted Post left it
        QByteArray file = readFile(path);
        // Record 9 begins after the header plus eight whole records, since records count from 1.
        file.replace(t->layout().headerLength + 8 * t->layout().recordLength, row.size(), row);
        // Written straight to the file, past the table, so the index never hears of the change.
        writeFile(path, file);
    }
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    try {
        // Must throw and name the CODIGO tag, whose key no longer matches the row.
        t->verifyIndex();
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("tag CODIGO"))) << e.message().toStdString();
    }
    EXPECT_FALSE(t->locate(QStringLiteral("CODIGO_LAN"), 9)) << "the stale key leads to a row that no longer matches";
    // Rebuilding every tag from the rows makes the key of 90 point to record 9.
    t->reindex();
    EXPECT_NO_THROW(t->verifyIndex());
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 90));
    EXPECT_EQ(t->recordNumber(), 9u);
    // The change did not touch STATUS, so after the rebuild it must still equal the listing of the
    // unmodified erp set.
    const QStringList expected =
        readListing(fixturesDir() + QStringLiteral("/erp/TEFMOV.keys.txt")).at(QStringLiteral("STATUS"));
    EXPECT_EQ(listed(t->structuralIndex()->entries(QStringLiteral("STATUS"))), expected)
        << "untouched tags rebuilt alike";
}

// --- two processes ------------------------------------------------------------------------------

struct TwoWriters
{
    const char* name;
    const char* command;
    // Rows each child process writes.
    int rows;
};

class IndexSharing : public ::testing::TestWithParam<TwoWriters>
{
};

// Both processes split the same leaves of every tag; each holds the index lock only while it
// writes, so neither may lose the other's keys.
TEST_P(IndexSharing, TwoProcessesWritingAtOnceLeaveEveryTagTrue)
{
    // Runs two children of the helper binary on the same copy, each given the command, the row
    // count and its own last number.
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    const QString count = QString::number(GetParam().rows);
    QProcess first;
    QProcess second;
    first.start(QStringLiteral(TABLE_CHILD), {QLatin1String(GetParam().command), folder, QStringLiteral("TEFMOV.DBF"),
                                              count, QStringLiteral("100000")});
    second.start(QStringLiteral(TABLE_CHILD), {QLatin1String(GetParam().command), folder, QStringLiteral("TEFMOV.DBF"),
                                               count, QStringLiteral("200000")});
    // 120000 ms gives each child two minutes; a child still running fails the test here.
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    // erp holds 24 records, so 150 rows from each child gives 24 + 300 = 324, and 80 each gives
    // 184.
    EXPECT_EQ(t->recordCount(), 24u + 2u * static_cast<std::uint32_t>(GetParam().rows));
    EXPECT_NO_THROW(t->verifyIndex());
}

INSTANTIATE_TEST_SUITE_P(Index, IndexSharing,
                         ::testing::Values(TwoWriters{"Appending", "append", 150},
                                           TwoWriters{"AppendingAndEditing", "mix", 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- locate through the index -------------------------------------------------------------------

TEST(IndexLookup, LocateThroughTheIndexFindsWhatAScanFinds)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("vfp_big"));
    auto indexed = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    // The index must offer a tag for CODIGO_LAN, or locate would not go through it.
    ASSERT_NE(indexed->structuralIndex()->seekTagFor(QStringLiteral("CODIGO_LAN")), nullptr);

    // The same rows without an index: a copy of the table alone.
    QTemporaryDir plainDir;
    QFile::copy(folder + QStringLiteral("/TEFMOV.DBF"), plainDir.filePath(QStringLiteral("TEFMOV.DBF")));
    QByteArray bytes = readFile(plainDir.filePath(QStringLiteral("TEFMOV.DBF")));
    // Byte 28 of a DBF header is the flag marking a structural index. Clearing it makes the copy
    // open without one, which the next assertion checks.
    bytes[28] = 0;
    writeFile(plainDir.filePath(QStringLiteral("TEFMOV.DBF")), bytes);
    auto scanned = openTable(plainDir.path(), QStringLiteral("TEFMOV.DBF"));
    ASSERT_FALSE(scanned->hasStructuralIndex());

    // Deleted rows (7 is record 20 but 97 x n are deleted), absent codes, the extremes.
    for (const int code : {7, 2147483000, 900007, 910500, 1000, 1001, 0, -1, 12345, 2147483647}) {
        // The scan result is the reference. The indexed table must agree on whether the code is
        // found and, when it is, on the record.
        const bool found = scanned->locate(QStringLiteral("CODIGO_LAN"), code);
        EXPECT_EQ(indexed->locate(QStringLiteral("CODIGO_LAN"), code), found) << code;
        if (found) {
            EXPECT_EQ(indexed->recordNumber(), scanned->recordNumber()) << code;
        }
    }
    // Every 37th record up to 4500. A record goToRecord refuses is skipped, and each remaining
    // row's code must lead through the index back to that same record.
    for (std::uint32_t n = 1; n <= 4500; n += 37) {
        if (!scanned->goToRecord(n)) {
            continue;
        }
        const int code = scanned->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger();
        ASSERT_TRUE(indexed->locate(QStringLiteral("CODIGO_LAN"), code));
        EXPECT_EQ(indexed->recordNumber(), n);
    }
}

TEST(IndexLookup, ARowAppendedIsFoundThroughTheIndexAndDuplicatesGiveTheFirstLiveRow)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    appendMovement(*t.table, 5, 100, QStringLiteral("dup"), "1", 5); // record 25 repeats code 5
    appendMovement(*t.table, 777, 100, QStringLiteral("new"), "1", 5);
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 777));
    // erp holds 24 records, so the two appends become records 25 and 26.
    EXPECT_EQ(t->recordNumber(), 26u);
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 5));
    // Code 5 now belongs to records 5 and 25. The first live one, 5, is the answer.
    EXPECT_EQ(t->recordNumber(), 5u);
    // The deleted record 21 is skipped by both ways.
    EXPECT_FALSE(t->locate(QStringLiteral("CODIGO_LAN"), 21));
}

} // namespace
