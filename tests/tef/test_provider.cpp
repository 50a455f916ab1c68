// The provider of a movement, resolved from the ERP's PIXPSP.
#include "TefTestSupport.h"

#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableError.h"
#include "tef/Provider.h"

#include <gtest/gtest.h>

using namespace kaorvalis;
using namespace kaorvalis::tef;
using namespace kaorvalis::tef::testing;

namespace {

// Checks resolveProvider against the PIXPSP table of several fixture sets. A code of 0 asks for
// the default provider, and any other code asks for that code's row. Each ProviderCase gives the
// set, the code, the expected type, client key and POS id, and whether the code should be reported
// as not found. The table is only connected and named before the call, never opened by these
// tests. The error tests reshape a prepared company folder, renaming a column or keeping one live
// row, and expect either a TableError or an empty resolution.
struct ProviderCase
{
    const char* set;
    int code;
    int pix;
    const char* client;
    const char* posId;
    bool notFound;
};

void PrintTo(const ProviderCase& c, std::ostream* os)
{
    *os << c.set << " code " << c.code;
}

class ResolveProvider : public ::testing::TestWithParam<ProviderCase>
{
};

} // namespace

TEST_P(ResolveProvider, FromTheErpsTable)
{
    const ProviderCase& c = GetParam();
    table::Connection connection;
    connection.setFolder(fixturesDir() + QLatin1Char('/') + QString::fromLatin1(c.set));
    table::Table pixpsp;
    pixpsp.setConnection(&connection);
    pixpsp.setTableName(QStringLiteral("PIXPSP.dbf"));
    pixpsp.setReadOnly(true);
    // resolveProvider is handed the table unopened; it is the only call made on it.
    const ProviderResolution r = resolveProvider(pixpsp, c.code);
    EXPECT_EQ(r.provider.pix, c.pix);
    EXPECT_EQ(r.provider.client, QString::fromUtf8(c.client));
    EXPECT_EQ(r.provider.posId, QString::fromUtf8(c.posId));
    // codeNotFound tells an unknown code (99) apart from a known row whose type is 0 (code 8);
    // both give pix 0, but only the unknown code sets the flag.
    EXPECT_EQ(r.codeNotFound, c.notFound);
}

INSTANTIATE_TEST_SUITE_P(Codes, ResolveProvider,
                         ::testing::Values(
                             // The default is the first row of type 16, by its code, without a POS id.
                             ProviderCase{"erp", 0, 5, "a1b2c3d4e5f60", "", false},
                             ProviderCase{"erp_fox", 0, 5, "a1b2c3d4e5f60", "", false},
                             // Rows 2 and 4 have type 16: the second row wins.
                             ProviderCase{"vfp_n", 0, 2, "psp16-çliente-0001", "", false},
                             // A lookup by code takes the type, the client key and the POS id.
                             ProviderCase{"erp", 7, 16, "7f3a9c0b1d2e4", "106", false},
                             ProviderCase{"erp_fox", 7, 16, "7f3a9c0b1d2e4", "106", false},
                             ProviderCase{"erp", 3, 4, "bb-app-00x", "0", false},
                             // Type 0: found but not usable.
                             ProviderCase{"erp", 8, 0, "inativo-001", "5", false},
                             ProviderCase{"erp", 99, 0, "", "", true}));

TEST(ResolveProviderErrors, MissingColumnFailsTheResolution)
{
    QTemporaryDir dir;
    const QString folder = prepareCompany(dir, QStringLiteral("vfp_n"));
    table::Connection connection;
    connection.setFolder(folder);
    table::Table pixpsp;
    pixpsp.setConnection(&connection);
    pixpsp.setTableName(QStringLiteral("PIXPSP.dbf"));
    // The column is renamed after the table is configured but before any call, so the first
    // resolution already reads the changed file. Both the lookup by code and the default search
    // are expected to throw.
    renameColumn(folder + QStringLiteral("/PIXPSP.dbf"), "CLIENT_ID", "CLIENT_XX");
    EXPECT_THROW(resolveProvider(pixpsp, 2), table::TableError);
    EXPECT_THROW(resolveProvider(pixpsp, 0), table::TableError);
}

TEST(ResolveProviderErrors, NoDefaultProviderResolvesNothing)
{
    QTemporaryDir dir;
    const QString folder = prepareCompany(dir, QStringLiteral("erp"));
    keepLiveRows(folder + QStringLiteral("/PIXPSP.dbf"), 1); // only type 4 is left
    table::Connection connection;
    connection.setFolder(folder);
    table::Table pixpsp;
    pixpsp.setConnection(&connection);
    pixpsp.setTableName(QStringLiteral("PIXPSP.dbf"));
    // When the default search finds no row of type 16, the result is not reported as a missing
    // code: codeNotFound stays false, pix is 0 and the client is empty.
    const ProviderResolution r = resolveProvider(pixpsp, 0);
    EXPECT_EQ(r.provider.pix, 0);
    EXPECT_FALSE(r.codeNotFound);
    EXPECT_TRUE(r.provider.client.isEmpty());
}
