// How a payment's answer lands in a movement: the status letter, the authorization columns and
// the date and time cut from the platform's text.
#include "TefTestSupport.h"

#include "api/Records.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableError.h"
#include "tef/Consult.h"

#include <gtest/gtest.h>

using namespace kaorvalis;
using namespace kaorvalis::tef;
using namespace kaorvalis::tef::testing;

namespace {

// A platform date-time text with the date and time expected to be cut from it.
struct CutCase
{
    const char16_t* text;
    const char16_t* date;
    const char16_t* time;
};

class AuthorizationCut : public ::testing::TestWithParam<CutCase>
{
};

} // namespace

// The cases show fixed cuts: the day is the last two of the first ten characters, then the month
// at characters 5-6 and the year from the first four, joined with slashes. The time is up to ten
// characters from position 11. So "2025" gives "25//2025", and ".123Z" keeps only ".1".
TEST_P(AuthorizationCut, CutsByPosition)
{
    const QString text = QString::fromUtf16(GetParam().text);
    EXPECT_EQ(authorizationDate(text), QString::fromUtf16(GetParam().date));
    EXPECT_EQ(authorizationTime(text), QString::fromUtf16(GetParam().time));
}

INSTANTIATE_TEST_SUITE_P(Texts, AuthorizationCut,
                         ::testing::Values(CutCase{u"2025-08-05 14:30:00", u"05/08/2025", u"14:30:00"},
                                           CutCase{u"2025-08-05T14:30:00.123Z", u"05/08/2025", u"14:30:00.1"},
                                           CutCase{u"", u"//", u""},
                                           // Not year first: cut at the same places all the same.
                                           CutCase{u"05/08/2025 10:00", u"25//2/05/0", u"10:00"},
                                           CutCase{u"2025-08-05", u"05/08/2025", u""},
                                           CutCase{u"2025", u"25//2025", u""}, CutCase{u"7", u"7//7", u""}));

// Only statuses 1, 4 and 5 are known; for an unknown status the closing line is a single space,
// and for a known one it is the wait text followed by a space.
TEST(ConsultOutcome, MapsTheKnownStatuses)
{
    EXPECT_EQ(consultOutcome(1).waitText, QStringLiteral("Enviando"));
    EXPECT_FALSE(consultOutcome(1).authorized);
    EXPECT_EQ(consultOutcome(4).waitText, QStringLiteral("Autorizado/Pago"));
    EXPECT_TRUE(consultOutcome(4).authorized);
    EXPECT_EQ(consultOutcome(5).waitText, QStringLiteral("Cancelado"));
    for (int status : {0, 2, 3, 6, -1}) {
        EXPECT_FALSE(consultOutcome(status).known) << status;
        EXPECT_EQ(consultClosingLine(consultOutcome(status)), QStringLiteral(" ")) << status;
    }
    EXPECT_EQ(consultClosingLine(consultOutcome(1)), QStringLiteral("Enviando "));
}

TEST(ConsultOutcome, UnknownStatusTextPutsEachValueOnItsLine)
{
    api::TPagamento p;
    p.PaymentStatus = 2;
    p.PaymentMessage = QStringLiteral("Em processamento");
    p.PaymentData().NSU = QStringLiteral("482913");
    // Each value is preceded by a carriage return: status, message and NSU, then three empty
    // values.
    EXPECT_EQ(unknownStatusText(p), QStringLiteral("\r2\rEm processamento\r482913\r\r\r"));
}

TEST(ConsultOutcome, UniqueIdTextThatIsNoNumberAsksForZero)
{
    EXPECT_EQ(uniqueIdOf(QStringLiteral("101")), 101);
    EXPECT_EQ(uniqueIdOf(QString()), 0);
    EXPECT_EQ(uniqueIdOf(QStringLiteral("abc")), 0);
}

namespace {

// The fixture set, the status and NSU passed to writeConsultStatus, and the STATUS letter expected
// afterwards.
struct WriteCase
{
    const char* set;
    int status;
    const char* nsu;
    const char* letter;
};

class StatusWrite : public ::testing::TestWithParam<WriteCase>
{
protected:
    QTemporaryDir dir;
};

} // namespace

// The inner block ends the table and its connection before dbfread reads the file from outside the
// engine.
TEST_P(StatusWrite, WritesTheLetterOnly)
{
    const WriteCase& c = GetParam();
    const QString folder = prepareCompany(dir, QString::fromLatin1(c.set));
    {
        table::Connection connection;
        connection.setFolder(folder);
        table::Table t;
        t.setConnection(&connection);
        t.setTableName(QStringLiteral("TEFMOV.DBF"));
        t.open();
        ASSERT_TRUE(t.locate(QStringLiteral("CODIGO_LAN"), 13));
        t.edit();
        writeConsultStatus(t, c.status, QString::fromLatin1(c.nsu));
        t.post();
        EXPECT_EQ(t.fieldByName(QStringLiteral("STATUS")).asText(), QString::fromLatin1(c.letter));
    }
    const ReaderRows rows = readWithDbfread(folder + QStringLiteral("/TEFMOV.DBF"));
    EXPECT_EQ(rows[13][QStringLiteral("STATUS")], QString::fromLatin1(c.letter));
    // The fixture's P_NSU is expected to stay 482913 whatever NSU is passed, so only STATUS
    // changes.
    EXPECT_EQ(rows[13][QStringLiteral("P_NSU")], QStringLiteral("482913")); // nothing else touched
}

// The same status can give different letters: 5 gives R on erp but C on erp_fox with NSU "1",
// while 2 with NSU "9" and 0 on erp_fox both give P.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusWrite,
                         ::testing::Values(WriteCase{"erp", 1, "", "E"}, WriteCase{"erp", 4, "", "P"},
                                           WriteCase{"erp", 5, "", "R"}, WriteCase{"erp_fox", 5, "1", "C"},
                                           WriteCase{"erp", 2, "9", "P"}, WriteCase{"erp_fox", 0, "", "P"}));

namespace {

api::TPaymentData authorization()
{
    api::TPaymentData d;
    d.IdPayment = QStringLiteral("PAY-123");
    d.CardholderName = QStringLiteral("JOSÉ DA SILVA");
    d.Brand = QStringLiteral("VISA");
    d.NSU = QStringLiteral("000123");
    d.AuthorizationCode = QStringLiteral("A1B2C3");
    // The date-time text is expected to land in P_AUT_DT as 05/08/2025 and in P_AUT_HR as
    // 14:30:00.
    d.AuthorizationDateTime = QStringLiteral("2025-08-05 14:30:00");
    d.AcquirerBanco = QStringLiteral("Adquirente São Paulo");
    d.AcquirerCNPJ = QStringLiteral("01027058000191");
    return d;
}

// The connection is declared first, so it is built before the table that points to it and
// destroyed after it.
struct Opened
{
    table::Connection connection;
    table::Table table;
    explicit Opened(const QString& folder)
    {
        connection.setFolder(folder);
        table.setConnection(&connection);
        table.setTableName(QStringLiteral("TEFMOV.DBF"));
        table.open();
    }
};

} // namespace

// Both sets share one temporary directory; erp_fox lacks the acquirer columns, and the write must
// still succeed there without creating them. STATUS is expected to read E afterwards.
TEST(Authorization, WritesEveryColumnAndTheAcquirerWhereTheTableHasIt)
{
    QTemporaryDir dir;
    for (const char* set : {"erp", "erp_fox"}) {
        const QString folder = prepareCompany(dir, QString::fromLatin1(set));
        {
            Opened o(folder);
            ASSERT_TRUE(o.table.locate(QStringLiteral("CODIGO_LAN"), 9));
            o.table.edit();
            writeAuthorization(o.table, authorization());
            o.table.post();
        }
        const QMap<QString, QString> row = readWithDbfread(folder + QStringLiteral("/TEFMOV.DBF"))[9];
        EXPECT_EQ(row[QStringLiteral("P_ID")], QStringLiteral("PAY-123")) << set;
        EXPECT_EQ(row[QStringLiteral("P_HOLD")], QStringLiteral("JOSÉ DA SILVA")) << set;
        EXPECT_EQ(row[QStringLiteral("P_BAND")], QStringLiteral("VISA")) << set;
        EXPECT_EQ(row[QStringLiteral("P_NSU")], QStringLiteral("000123")) << set;
        EXPECT_EQ(row[QStringLiteral("P_CODAUTH")], QStringLiteral("A1B2C3")) << set;
        EXPECT_EQ(row[QStringLiteral("P_AUT_DT")], QStringLiteral("05/08/2025")) << set;
        EXPECT_EQ(row[QStringLiteral("P_AUT_HR")], QStringLiteral("14:30:00")) << set;
        EXPECT_EQ(row[QStringLiteral("STATUS")], QStringLiteral("E")) << set;
        if (QString::fromLatin1(set) == u"erp") {
            EXPECT_EQ(row[QStringLiteral("ADQ_CNPJ")], QStringLiteral("01027058000191"));
            EXPECT_EQ(row[QStringLiteral("ADQ_NOME")], QStringLiteral("Adquirente São Paulo"));
        } else {
            EXPECT_FALSE(row.contains(QStringLiteral("ADQ_CNPJ")));
        }
    }
}

// Renaming ADQ_NOME to a name of the same length leaves the table with ADQ_CNPJ but no acquirer
// name. The write throws on that field only after the earlier columns hold their values in the
// edit buffer, as the checks below show. cancel then drops the edit.
TEST(Authorization, AcquirerCnpjWithoutNameFailsAtTheNameAfterTheOthers)
{
    QTemporaryDir dir;
    const QString folder = prepareCompany(dir, QStringLiteral("erp"));
    renameColumn(folder + QStringLiteral("/TEFMOV.DBF"), "ADQ_NOME", "OBS_NOME");
    Opened o(folder);
    ASSERT_TRUE(o.table.locate(QStringLiteral("CODIGO_LAN"), 9));
    o.table.edit();
    try {
        writeAuthorization(o.table, authorization());
        FAIL() << "no error";
    } catch (const table::TableError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Field 'ADQ_NOME' not found"));
    }
    EXPECT_EQ(o.table.fieldByName(QStringLiteral("ADQ_CNPJ")).asText(), QStringLiteral("01027058000191"));
    EXPECT_EQ(o.table.fieldByName(QStringLiteral("P_AUT_HR")).asText(), QStringLiteral("14:30:00"));
    o.table.cancel();
}
