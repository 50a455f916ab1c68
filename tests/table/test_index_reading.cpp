// The structural index as another engine wrote it: every tag of every fixture set read back
// byte for byte, the keys computed from the rows, damaged index files.

#include "TableTestSupport.h"

#include "table/CdxFile.h"
#include "table/TableError.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// Holds one tag from a .keys.txt listing: its header line and its key lines, in the order they
// appear in the file.
struct ListedTag
{
    QString header; ///< "tag NAME expr=... for=... keylen=N unique=0 descending=0"
    QStringList keys;
};

// Each line that starts with "tag " opens a new ListedTag. Every later non-empty line becomes a
// key of the latest tag, and lines that come before the first tag are ignored.
std::vector<ListedTag> readListing(const QString& path)
{
    std::vector<ListedTag> tags;
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("tag ")) {
            tags.push_back({QString::fromLatin1(line), {}});
        } else if (!line.isEmpty() && !tags.empty()) {
            tags.back().keys.append(QString::fromLatin1(line));
        }
    }
    return tags;
}

// Builds the same header text as the listing, with unique and descending written as 0 or 1. The
// first arg() call fills %1 to %3, and each later call fills the next placeholder.
QString headerLine(const CdxTag& t)
{
    return QStringLiteral("tag %1 expr=%2 for=%3 keylen=%4 unique=%5 descending=%6")
        .arg(t.name, t.keyExpression, t.forExpression)
        .arg(t.keyLength)
        .arg(int(t.unique))
        .arg(int(t.descending));
}

// Writes each entry as its key in hex, a space and its record number. For example, key bytes 00 07
// on record 20 become "0007 20".
QStringList listed(const std::vector<IndexEntry>& entries)
{
    QStringList lines;
    for (const IndexEntry& e : entries) {
        lines.append(QString::fromLatin1(e.key.toHex()) + QLatin1Char(' ') + QString::number(e.record));
    }
    return lines;
}

struct IndexedTable
{
    const char* set;
    const char* table;
};

// Twelve sets, each with two tables, give 24 cases.
std::vector<IndexedTable> everyIndexedTable()
{
    std::vector<IndexedTable> all;
    for (const char* set : {"vfp_i", "vfp_n", "fox2x", "vfp_big", "vfp_i_after", "vfp_n_after", "fox2x_after",
                            "exotic_tag", "erp", "erp_fox", "erp_after", "erp_fox_after"}) {
        all.push_back({set, "TEFMOV.DBF"});
        all.push_back({set, "PIXPSP.dbf"});
    }
    return all;
}

class IndexReading : public ::testing::TestWithParam<IndexedTable>
{
};

// The index's tags must match the listing in count and order, and each tag's entries must match
// its listed keys line for line.
TEST_P(IndexReading, EveryTagEqualsTheListingByteForByte)
{
    const QString folder = fixturesDir() + QLatin1Char('/') + QLatin1String(GetParam().set);
    auto t = openTable(folder, QLatin1String(GetParam().table), true);
    StructuralIndex* index = t->structuralIndex();
    ASSERT_NE(index, nullptr);
    const QString base = QFileInfo(QLatin1String(GetParam().table)).completeBaseName();
    // The listing is named after the table's base name, so TEFMOV.DBF is compared with
    // TEFMOV.keys.txt.
    const std::vector<ListedTag> listing = readListing(folder + QLatin1Char('/') + base + QStringLiteral(".keys.txt"));
    ASSERT_EQ(index->tags().size(), listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const StructuralIndex::Tag& tag = index->tags()[i];
        EXPECT_EQ(headerLine(tag.header), listing[i].header);
        EXPECT_EQ(listed(index->entries(tag.header.name)), listing[i].keys) << tag.header.name.toStdString();
    }
}

TEST_P(IndexReading, KeysComputedFromTheRowsEqualTheStoredOnes)
{
    const QString folder = fixturesDir() + QLatin1Char('/') + QLatin1String(GetParam().set);
    auto t = openTable(folder, QLatin1String(GetParam().table), true);
    // The test passes when verifyIndex throws nothing for this table.
    EXPECT_NO_THROW(t->verifyIndex());
}

// Names each case as set_base, for example vfp_i_TEFMOV.
INSTANTIATE_TEST_SUITE_P(Fixtures, IndexReading, ::testing::ValuesIn(everyIndexedTable()), [](const auto& info) {
    return std::string(info.param.set) + "_" +
           QFileInfo(QLatin1String(info.param.table)).completeBaseName().toStdString();
});

// Reads stored tag options from vfp_i_after: a descending tag, a tag with a FOR filter, and a
// logical key and a datetime key. A separately opened CdxFile reads the change counter as 2.
TEST(IndexReading, TagOptionsAndChangeCounterAsStored)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/vfp_i_after"), QStringLiteral("TEFMOV.DBF"), true);
    const StructuralIndex& index = *t->structuralIndex();
    EXPECT_TRUE(index.findTag(QStringLiteral("CODDESC"))->header.descending);
    EXPECT_TRUE(index.findTag(QStringLiteral("PENDENTE"))->header.hasFor);
    EXPECT_EQ(index.findTag(QStringLiteral("DELE"))->key->type(), KeyType::Logical);
    EXPECT_EQ(index.findTag(QStringLiteral("DATAREG"))->key->type(), KeyType::DateTime);
    CdxFile file;
    file.open(index.path(), true);
    EXPECT_EQ(file.changeCounter(), 2u);
}

// --- damaged index files ------------------------------------------------------------------------

struct Damage
{
    // Becomes the suffix of the test name.
    const char* name;
    std::function<void(QByteArray&)> apply;
};

class DamagedIndex : public ::testing::TestWithParam<Damage>
{
};

// Reads four bytes at the given offset, least significant byte first. p[3] is widened before the
// shift by 24 so that a high byte above 0x7F cannot overflow int.
std::uint32_t rootOf(const QByteArray& cdx, int tagHeader)
{
    const auto* p = reinterpret_cast<const unsigned char*>(cdx.constData() + tagHeader);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Writes v least significant byte first, so 0x7FFFFE00 becomes 00 FE FF 7F.
void putLe32(QByteArray& bytes, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Each damage is applied to a copy of vfp_big's TEFMOV.CDX. Verifying, editing and appending must
// each throw an error whose message contains the CDX path. Afterwards the table must be unchanged
// and the CDX must still hold exactly the damaged bytes.
TEST_P(DamagedIndex, IsAClearErrorNamingTheFileAndNothingIsWritten)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("vfp_big"));
    const QString cdx = folder + QStringLiteral("/TEFMOV.CDX");
    QByteArray bytes = readFile(cdx);
    GetParam().apply(bytes);
    writeFile(cdx, bytes);
    const QByteArray table = readFile(folder + QStringLiteral("/TEFMOV.DBF"));

    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    // Records a failure when the action throws nothing, and lets the remaining actions run either
    // way.
    const auto expectNamed = [&](const std::function<void()>& action) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const TableError& e) {
            EXPECT_TRUE(e.message().contains(cdx)) << e.message().toStdString();
        }
    };
    expectNamed([&] { t->verifyIndex(); });
    expectNamed([&] {
        t->edit();
        t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(5); // CODIGO, the tag at 1536, changes
        t->post();
    });
    // Drops the edit left pending by the failed post before the append is tried.
    t->cancel();
    expectNamed([&] {
        t->append();
        t->post();
    });
    t->cancel();
    EXPECT_EQ(readFile(folder + QStringLiteral("/TEFMOV.DBF")), table);
    EXPECT_EQ(readFile(cdx), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Index, DamagedIndex,
    ::testing::Values(Damage{"Truncated", [](QByteArray& b) { b.truncate(700); }},
                      Damage{"RootBeyondTheFile", [](QByteArray& b) { putLe32(b, 1536, 0x7FFFFE00); }},
                      Damage{"RootNotOnAPage", [](QByteArray& b) { putLe32(b, 1536, rootOf(b, 1536) + 3); }},
                      Damage{"DirectoryPointsOutside",
                             [](QByteArray& b) {
                                 // the directory leaf's first entry: record bits of the tag offset set high
                                 b[1024 + 24] = static_cast<char>(0xFF);
                                 b[1024 + 25] = static_cast<char>(0xFF);
                             }},
                      Damage{"InteriorLoopsOnItself",
                             [](QByteArray& b) {
                                 // Takes the position read from the bytes at 1536 and uses it as
                                 // an offset into the file.
                                 const std::uint32_t root = rootOf(b, 1536);
                                 // first child pointer (big-endian) of the root made the root itself
                                 const int at = static_cast<int>(root) + 12 + 8 + 4;
                                 // Writes root most significant byte first, the opposite order to
                                 // putLe32.
                                 for (int i = 0; i < 4; ++i) {
                                     b[at + i] = static_cast<char>((root >> (8 * (3 - i))) & 0xFF);
                                 }
                             }},
                      Damage{"LeafCountTooHigh",
                             [](QByteArray& b) {
                                 const std::uint32_t root = rootOf(b, 1536);
                                 const auto* p =
                                     reinterpret_cast<const unsigned char*>(b.constData() + root + 12 + 8 + 4);
                                 // Reads the same four-byte pointer most significant byte first,
                                 // then overwrites two bytes of the page it points to.
                                 const std::uint32_t child = (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
                                 b[static_cast<int>(child) + 2] = static_cast<char>(0xFF);
                                 b[static_cast<int>(child) + 3] = static_cast<char>(0x7F);
                             }},
                      Damage{"ImpossibleEntryLayout",
                             [](QByteArray& b) {
                                 b[1024 + 23] = 0; // directory leaf: zero bytes per entry
                             }}),
    [](const auto& info) { return std::string(info.param.name); });

// A copy of erp whose CDX is cut to 900 bytes still opens, and the first row still reads
// CODIGO_LAN as 1, but locate throws TableError.
TEST(DamagedIndex, RowsStillReadButLocateRaises)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    QByteArray bytes = readFile(folder + QStringLiteral("/TEFMOV.CDX"));
    bytes.truncate(900);
    writeFile(folder + QStringLiteral("/TEFMOV.CDX"), bytes);
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), 1);
    EXPECT_THROW(t->locate(QStringLiteral("CODIGO_LAN"), 5), TableError);
}

} // namespace
