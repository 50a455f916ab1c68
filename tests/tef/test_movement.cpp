// The payment order a movement becomes.
#include "TefTestSupport.h"

#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableError.h"
#include "tef/Movement.h"

#include <gtest/gtest.h>

using namespace kaorvalis;
using namespace kaorvalis::tef;
using namespace kaorvalis::tef::testing;

namespace {

// Checks that paymentRequestOf turns a TEFMOV row, found by its CODIGO_LAN in one fixture set,
// into a PaymentRequest. Beside the table, paymentRequestOf takes a client key, a POS id text and
// an installment type text. Each MovementCase names the fixture folder and launch code, gives
// those two texts, and lists every field the request should carry. PrintTo makes a failing case
// read as its set and row. The table is connected, named and opened before locate, and locate must
// succeed before the mapping is checked. A second test renames DOC_NO in a prepared folder and
// expects a TableError.
struct MovementCase
{
    const char* set;
    int launchCode;
    const char* posId;
    const char* installmentType;
    int expectedPos;
    const char* transactionType;
    int installments;
    int expectedInstallmentType;
    long double amount;
    const char* orderId;
    const char* description;
};

void PrintTo(const MovementCase& c, std::ostream* os)
{
    *os << c.set << " row " << c.launchCode;
}

class MovementRequest : public ::testing::TestWithParam<MovementCase>
{
};

} // namespace

TEST_P(MovementRequest, MapsTheRow)
{
    const MovementCase& c = GetParam();
    table::Connection connection;
    connection.setFolder(fixturesDir() + QLatin1Char('/') + QString::fromLatin1(c.set));
    table::Table t;
    t.setConnection(&connection);
    t.setTableName(QStringLiteral("TEFMOV.DBF"));
    t.setReadOnly(true);
    t.open();
    // ASSERT rather than EXPECT: without the row, the mapping would read whatever record the table
    // happens to sit on.
    ASSERT_TRUE(t.locate(QStringLiteral("CODIGO_LAN"), c.launchCode));
    const PaymentRequest r = paymentRequestOf(t, QStringLiteral("a1b2c3d4e5f60"), QString::fromLatin1(c.posId),
                                              QString::fromLatin1(c.installmentType));
    EXPECT_EQ(r.ClienteChave, QStringLiteral("a1b2c3d4e5f60"));
    EXPECT_EQ(r.POSId, c.expectedPos);
    EXPECT_EQ(r.TransactionType, QString::fromLatin1(c.transactionType));
    EXPECT_EQ(r.InstallmentCount, c.installments);
    EXPECT_EQ(r.InstallmentType, c.expectedInstallmentType);
    // Amount is compared exactly as long double, so each expected literal must equal what the
    // mapping yields, not just round to it.
    EXPECT_EQ(r.Amount, c.amount);
    EXPECT_EQ(r.OrderID, QString::fromLatin1(c.orderId));
    EXPECT_EQ(r.Description, QString::fromUtf8(c.description));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MovementRequest,
    ::testing::Values(MovementCase{"erp", 1, "", "1", 0, "1", 1, 1, 10.0L, "NFC-004501", "Venda balcão"},
                      MovementCase{"erp", 2, "106", "1", 106, "2", 3, 1, 150.75L, "NFC-004502", "Serviço"},
                      // Installments "x" and blank count as one; POS ids that are no whole number are none.
                      MovementCase{"erp_fox", 5, "42.5", "", 0, "2", 1, 1, 25.90L, "NFC-004505",
                                   "Manutenção preventiva"},
                      MovementCase{"erp", 6, "abc", "3", 0, "3", 1, 3, 89.99L, "NFC-004506", "Venda"},
                      MovementCase{"erp_fox", 16, "106", "2", 106, "2", 1, 2, 3200.0L, "NFC-004516", "Instalação"}));

TEST(MovementRequestErrors, MissingColumnFailsBeforeAnythingIsSent)
{
    QTemporaryDir dir;
    const QString folder = prepareCompany(dir, QStringLiteral("erp"));
    renameColumn(folder + QStringLiteral("/TEFMOV.DBF"), "DOC_NO", "DOC_XX");
    table::Connection connection;
    connection.setFolder(folder);
    table::Table t;
    t.setConnection(&connection);
    t.setTableName(QStringLiteral("TEFMOV.DBF"));
    t.open();
    // No row is located before the call, and every text argument is empty, so the TableError is
    // expected from the renamed DOC_NO column alone.
    EXPECT_THROW(paymentRequestOf(t, QString(), QString(), QString()), table::TableError);
}
