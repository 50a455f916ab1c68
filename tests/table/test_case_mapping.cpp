// UPPER() of letters beyond a-z: engines differ, so a key that depends on it follows what the
// tag's own keys show, and is refused when they show nothing.

#include "TableTestSupport.h"

#include "table/CdxFile.h"
#include "table/CodePage.h"
#include "table/KeyExpression.h"
#include "table/TableCreation.h"
#include "table/TableError.h"

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// --- the two mappings ---------------------------------------------------------------------------

struct UpperCase
{
    const char* name;
    // The mark byte handed to CodePage::forMark. The code page tests pair 0x03 with page 1252,
    // 0x02 with 850 and 0x65 with 866.
    std::uint8_t mark;
    const char16_t* value;
    // The expected UPPER text under CaseMapping::AsciiLetters. The cases show it changes only a-z.
    const char16_t* asciiLetters;
    // The expected text under CaseMapping::CodePage, which gives each letter the capital the page
    // holds, where the page has one.
    const char16_t* codePage;
};

class UpperMappings : public ::testing::TestWithParam<UpperCase>
{
};

TEST_P(UpperMappings, AsciiLettersLeaveAccentsAndTheCodePageUpperCasesWhatItHolds)
{
    const UpperCase& c = GetParam();
    Layout layout;
    layout.codePage = CodePage::forMark(c.mark);
    ASSERT_NE(layout.codePage, nullptr);
    layout.columns.push_back({QStringLiteral("NAME"), 'C', 1, 8});
    const KeyExpression upper(QStringLiteral("UPPER(NAME)"), layout);
    ASSERT_TRUE(upper.usesUpper());
    // Builds the deletion-flag space, then NAME padded to its 8 bytes. Every value here encodes to
    // at most 8 single bytes, so leftJustified only pads.
    const QByteArray record = ' ' + layout.codePage->encode(QStringView(c.value)).leftJustified(8, ' ');
    // Evaluates the one key on the same record under the given mapping and decodes it, trimming
    // the padding, so each expectation compares readable text.
    const auto text = [&](CaseMapping m) {
        const QByteArray bytes = upper.evaluate(record.constData(), m).text;
        return layout.codePage->decode(bytes.constData(), bytes.size()).trimmed();
    };
    EXPECT_EQ(text(CaseMapping::AsciiLetters), QStringView(c.asciiLetters));
    EXPECT_EQ(text(CaseMapping::CodePage), QStringView(c.codePage));
}

// Capitals exist in 1252 for ÿšœž but at no fixed distance from the small letters, so only a real
// per-page table finds them. µ, ß and ª have no capital in the page and ÷ is no letter, so both
// mappings keep them. In 850 the capital of ı is plain I.
INSTANTIATE_TEST_SUITE_P(KeyExpressions, UpperMappings,
                         ::testing::Values(UpperCase{"Portuguese1252", 0x03, u"ação", u"AçãO", u"AÇÃO"},
                                           UpperCase{"UpperFormsElsewhereInThePage", 0x03, u"ÿšœž", u"ÿšœž", u"ŸŠŒŽ"},
                                           UpperCase{"NoUpperFormInThePage", 0x03, u"µß÷ª", u"µß÷ª", u"µß÷ª"},
                                           UpperCase{"AlreadyUpper", 0x03, u"AÇÃO-1", u"AÇÃO-1", u"AÇÃO-1"},
                                           UpperCase{"Portuguese850", 0x02, u"ação", u"AçãO", u"AÇÃO"},
                                           UpperCase{"DotlessIToAscii850", 0x02, u"ı", u"ı", u"I"},
                                           UpperCase{"Cyrillic866", 0x65, u"мир", u"мир", u"МИР"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- keeping a tag on UPPER(DOC_NO) -------------------------------------------------------------

const CodePage& page()
{
    // Mark 0x03. Every DOC_NO value and stored key in these tests is encoded in this page.
    return *CodePage::forMark(0x03);
}

QByteArray docKey(const QString& text)
{
    // DOC_NO is 20 wide and the tag stores the padded field, so any comparison with a stored key
    // needs the same 20 bytes.
    return page().encode(text).leftJustified(20, ' ');
}

// MOVES.DBF with tags on CODE and UPPER(DOC_NO), rows 1-3 holding "nf-1".."nf-3".
QString makeMoves(const QTemporaryDir& dir)
{
    // Every DOC_NO written here is ASCII, so keys NF-1 to NF-3 read the same under either mapping
    // and show nothing about which one the tag uses.
    createTable(dir.path(), {QStringLiteral("MOVES.DBF"),
                             {{QStringLiteral("CODE"), 'N', 10}, {QStringLiteral("DOC_NO"), 'C', 20}},
                             {{QStringLiteral("CODE"), QStringLiteral("CODE")},
                              {QStringLiteral("DOCNO"), QStringLiteral("UPPER(DOC_NO)")}}});
    auto t = openTable(dir.path(), QStringLiteral("MOVES.DBF"));
    for (int i = 1; i <= 3; ++i) {
        t->append();
        t->fieldByName(QStringLiteral("CODE")).setInteger(i);
        t->fieldByName(QStringLiteral("DOC_NO")).setText(QStringLiteral("nf-%1").arg(i));
        t->post();
    }
    return dir.path();
}

// A row as another engine left it: its DOC_NO and the key that engine stored for it.
void plant(const QString& folder, std::uint32_t record, const QString& docNo, const QString& storedKey)
{
    const QString dbf = folder + QStringLiteral("/MOVES.DBF");
    {
        auto t = openTable(folder, QStringLiteral("MOVES.DBF"));
        QByteArray row = t->readRecord(record);
        const Column& doc = t->layout().columns.at(static_cast<std::size_t>(t->columnIndex(QStringLiteral("DOC_NO"))));
        // Only the DOC_NO bytes of the read row change. The rest, deletion flag included, goes
        // back as it was read.
        row.replace(doc.offset, 20, docKey(docNo));
        QByteArray file = readFile(dbf);
        // Row n starts at headerLength + (n - 1) * recordLength. Row 2, for example, starts at
        // headerLength + recordLength. The write goes straight to the file, so no index update
        // runs.
        file.replace(t->layout().headerLength + (record - 1) * t->layout().recordLength, row.size(), row);
        writeFile(dbf, file);
    }
    // The table was closed at the brace above. Under one begin/commit the record's DOCNO entry is
    // swapped for storedKey, and ASSERT_NE stops the plant when the record has no entry.
    CdxFile cdx;
    cdx.open(folder + QStringLiteral("/MOVES.CDX"), false);
    for (CdxTag& tag : cdx.readTags()) {
        if (tag.name == u"DOCNO") {
            const std::vector<IndexEntry> entries = cdx.entries(tag, ' ');
            const auto old =
                std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.record == record; });
            ASSERT_NE(old, entries.end());
            cdx.begin();
            ASSERT_TRUE(cdx.remove(tag, ' ', *old));
            cdx.insert(tag, ' ', {docKey(storedKey), record});
            cdx.commit();
        }
    }
}

// Reads the DOCNO entries as stored in the index, not as recomputed from the rows, so a planted
// stale key stays visible.
std::vector<IndexEntry> docEntries(const QString& folder)
{
    auto t = openTable(folder, QStringLiteral("MOVES.DBF"), true);
    return t->structuralIndex()->entries(QStringLiteral("DOCNO"));
}

// Failure text for holds: one decoded, trimmed key and its record per line.
std::string listedKeys(const std::vector<IndexEntry>& entries)
{
    std::string text;
    for (const IndexEntry& e : entries) {
        text += page().decode(e.key.constData(), e.key.size()).trimmed().toStdString() + " " +
                std::to_string(e.record) + "\n";
    }
    return text;
}

bool holds(const std::vector<IndexEntry>& entries, const QString& key, std::uint32_t record)
{
    // Matches key and record together, and the key must be the padded bytes docKey gives.
    return std::find(entries.begin(), entries.end(), IndexEntry{docKey(key), record}) != entries.end();
}

struct Planted
{
    std::uint32_t record;
    const char16_t* docNo;
    const char16_t* storedKey;
};

struct KeyCase
{
    const char* name;
    std::vector<Planted> planted; ///< what other engines left in rows 1 and 2
    const char16_t* written;      ///< into row 3's DOC_NO
    const char16_t* key;          ///< row 3's key after the post; nullptr: refused, nothing written
};

class UpperKeys : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(UpperKeys, FollowWhatTheTagShowsOrAreRefused)
{
    const KeyCase& c = GetParam();
    QTemporaryDir dir;
    const QString folder = makeMoves(dir);
    for (const Planted& p : c.planted) {
        plant(folder, p.record, QString::fromUtf16(p.docNo), QString::fromUtf16(p.storedKey));
    }
    // Taken after planting and before the edit, so a refused post must leave both files identical
    // to these bytes.
    const QByteArray tableBytes = readFile(folder + QStringLiteral("/MOVES.DBF"));
    const QByteArray indexBytes = readFile(folder + QStringLiteral("/MOVES.CDX"));
    auto t = openTable(folder, QStringLiteral("MOVES.DBF"));
    ASSERT_TRUE(t->goToRecord(3));
    t->edit();
    t->fieldByName(QStringLiteral("DOC_NO")).setText(QString::fromUtf16(c.written));
    // A refused post must raise with a message that starts with the index path and tag name and
    // ends by saying nothing was written. cancel then drops the pending edit before the files are
    // compared.
    if (c.key == nullptr) {
        try {
            t->post();
            FAIL() << "no error";
        } catch (const TableError& e) {
            EXPECT_TRUE(e.message().startsWith(
                QStringLiteral("The index %1/MOVES.CDX has a tag DOCNO that this program cannot keep up to date: ")
                    .arg(folder)))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("; nothing was written."))) << e.message().toStdString();
        }
        t->cancel();
        EXPECT_EQ(readFile(folder + QStringLiteral("/MOVES.DBF")), tableBytes);
        EXPECT_EQ(readFile(folder + QStringLiteral("/MOVES.CDX")), indexBytes);
        return;
    }
    // Row 3 held NF-3 before the edit. The post must replace that entry rather than add one beside
    // it, and the whole index must still match the rows.
    t->post();
    const std::vector<IndexEntry> entries = docEntries(folder);
    EXPECT_TRUE(holds(entries, QString::fromUtf16(c.key), 3)) << listedKeys(entries);
    EXPECT_FALSE(holds(entries, QStringLiteral("NF-3"), 3));
    EXPECT_NO_THROW(t->verifyIndex());
}

// A planted row is evidence when its stored key equals one mapping of its DOC_NO and not the
// other: NãO for não shows AsciiLetters, NÃO shows CodePage. OUTRO matches neither and NÃO for NÃO
// matches both, so neither shows anything. Rows showing both mappings contradict each other, and
// the post is refused.
INSTANTIATE_TEST_SUITE_P(
    Index, UpperKeys,
    ::testing::Values(KeyCase{"AsciiOnly", {}, u"nf-0003", u"NF-0003"},
                      KeyCase{"AccentedUpperCaseNeedsNoEvidence", {}, u"AÇÃO", u"AÇÃO"},
                      KeyCase{"AccentedWithoutEvidence", {}, u"ação", nullptr},
                      KeyCase{"AccentedAfterAsciiLetterKeys", {{1, u"não", u"NãO"}}, u"ação", u"AçãO"},
                      KeyCase{"AccentedAfterCodePageKeys", {{1, u"não", u"NÃO"}}, u"ação", u"AÇÃO"},
                      KeyCase{
                          "AccentedAfterKeysOfBothKinds", {{1, u"não", u"NãO"}, {2, u"pão", u"PÃO"}}, u"ação", nullptr},
                      KeyCase{"AStaleKeyShowsNothing", {{1, u"não", u"OUTRO"}}, u"ação", nullptr},
                      KeyCase{"AnUpperCaseRowShowsNothing", {{1, u"NÃO", u"NÃO"}}, u"ação", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A send writes other columns of a movement: a DOC_NO whose key cannot be settled is no reason
// to refuse them, since its key stays as it is.
TEST(UpperKeys, ChangesThatLeaveTheKeyAloneNeedNoEvidence)
{
    QTemporaryDir dir;
    const QString folder = makeMoves(dir);
    // Row 2 gets the stale pairing under which AStaleKeyShowsNothing refuses a new accented key.
    plant(folder, 2, QStringLiteral("ação"), QStringLiteral("OUTRO"));
    auto t = openTable(folder, QStringLiteral("MOVES.DBF"));
    ASSERT_TRUE(t->goToRecord(2));
    t->edit();
    t->fieldByName(QStringLiteral("CODE")).setInteger(20);
    t->post();
    ASSERT_TRUE(t->locate(QStringLiteral("CODE"), 20));
    EXPECT_EQ(t->recordNumber(), 2u);
    // DOCNO still holds OUTRO for record 2 because DOC_NO did not change, while the CODE tag found
    // the new value 20.
    EXPECT_TRUE(holds(docEntries(folder), QStringLiteral("OUTRO"), 2));
}

TEST(UpperKeys, ReindexKeepsTheMappingTheTagShowsAndRefusesWithoutOne)
{
    QTemporaryDir dir;
    const QString folder = makeMoves(dir);
    // Row 1's NÃO for não shows the code page mapping, so reindex can rebuild DOCNO and must give
    // não that same key again.
    plant(folder, 1, QStringLiteral("não"), QStringLiteral("NÃO"));
    {
        auto t = openTable(folder, QStringLiteral("MOVES.DBF"));
        t->reindex();
        EXPECT_NO_THROW(t->verifyIndex());
    }
    EXPECT_TRUE(holds(docEntries(folder), QStringLiteral("NÃO"), 1));

    // This plant replaces row 1's entry with the stale OUTRO, so no row shows a mapping while pão
    // needs one. The rebuild must refuse and leave the CDX as it was.
    plant(folder, 1, QStringLiteral("pão"), QStringLiteral("OUTRO"));
    const QByteArray indexBytes = readFile(folder + QStringLiteral("/MOVES.CDX"));
    auto t = openTable(folder, QStringLiteral("MOVES.DBF"));
    try {
        t->reindex();
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral(" DOCNO "))) << e.message().toStdString();
    }
    EXPECT_EQ(readFile(folder + QStringLiteral("/MOVES.CDX")), indexBytes);
}

} // namespace
