// Opening the company's tables, resolving a movement's provider, the "Abre" button and closing.
#include "MovementTestSupport.h"

#include "ui/TableModel.h"
#include "ui/TDataSource.h"

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;

namespace {

class Tables : public MovementWindow
{
};

// liveRows trims the TEFMOV copy before start; currentRecord is the record number expected to be
// current after the Abre button.
struct AbreCase
{
    int liveRows; // -1: the set as it is (23 live rows, record 21 deleted)
    std::uint32_t currentRecord;
};

class Abre : public MovementWindow, public ::testing::WithParamInterface<AbreCase>
{
};

} // namespace

// Button7 binds DataSource1 to the table model and opens all three tables. With 23 live rows and
// record 21 deleted, the third live row from the end is record 22.
TEST_P(Abre, OpensForTheGridWithTheThirdRowFromTheEndCurrent)
{
    prepare(QStringLiteral("erp"));
    if (GetParam().liveRows >= 0) {
        tef::testing::keepLiveRows(tefmovPath(), GetParam().liveRows);
    }
    start(1, QStringLiteral("5")); // no creation binding: the button binds the grid itself
    ASSERT_EQ(uitest::child<TDataSource>(*w, "DataSource1")->dataSet(), nullptr);
    uitest::child<QPushButton>(*w, "Button7")->click();
    EXPECT_TRUE(seams.messages.isEmpty()) << seams.messages.join(u'|').toStdString();
    EXPECT_EQ(uitest::child<TDataSource>(*w, "DataSource1")->dataSet(),
              uitest::child<TableModel>(*w, "adtTEFMOVModel"));
    EXPECT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen() &&
                uitest::child<table::Table>(*w, "adtPIXCONF")->isOpen() &&
                uitest::child<table::Table>(*w, "adtPIXPSP")->isOpen());
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->recordNumber(), GetParam().currentRecord);
    // Opening also resolves the movement's provider: iPSPPix 5 is what provider code 0 gives in
    // the CarregarPSP cases.
    EXPECT_EQ(w->runValues().iPSPPix, 5);
    EXPECT_TRUE(uitest::child<QWidget>(*w, "Panel1")->isEnabled());
}

// With three or two live rows, record 1 is expected; an empty table reports record 0.
INSTANTIATE_TEST_SUITE_P(Rows, Abre,
                         ::testing::Values(AbreCase{-1, 22}, AbreCase{3, 1}, AbreCase{2, 1}, AbreCase{0, 0}));

// After the cursor was moved to the last row, reopening puts it back on record 1.
TEST_F(Tables, OpeningAgainStartsOnTheFirstRow)
{
    open(QStringLiteral("erp"), 1);
    ASSERT_TRUE(w->AbreTabelas());
    uitest::child<table::Table>(*w, "adtTEFMOV")->last();
    ASSERT_TRUE(w->AbreTabelas());
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->recordNumber(), 1u);
    EXPECT_TRUE(seams.messages.isEmpty());
}

// The message names the folder and, after a carriage return, the step AbreTabelas.
TEST_F(Tables, MissingFolderIsShownWithTheStepsName)
{
    open(QStringLiteral("erp"), 1);
    QDir(folder).removeRecursively();
    EXPECT_FALSE(w->AbreTabelas());
    EXPECT_EQ(seams.messages,
              QStringList{QStringLiteral("The folder of the tables %1 does not exist.\rAbreTabelas").arg(folder)});
}

// Without PIXCONF.DBF the opening stops there: TEFMOV stays open and PIXPSP stays closed.
TEST_F(Tables, MissingTableLeavesTheTablesBeforeItOpen)
{
    prepare(QStringLiteral("erp"));
    QFile::remove(folder + QStringLiteral("/PIXCONF.DBF"));
    start(1);
    EXPECT_FALSE(w->AbreTabelas());
    ASSERT_EQ(seams.messages.size(), 1);
    EXPECT_TRUE(seams.messages[0].endsWith(QStringLiteral("PIXCONF.DBF does not exist.\rAbreTabelas")))
        << seams.messages[0].toStdString();
    EXPECT_TRUE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen());
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtPIXPSP")->isOpen());
}

namespace {

// One provider code with the expected return, run values and message.
struct PspCase
{
    int code;
    bool result;
    int pix;
    const char* client;
    const char* posId;
    const char* message; // nullptr: none
};

class CarregarPSP : public MovementWindow, public ::testing::WithParamInterface<PspCase>
{
};

} // namespace

TEST_P(CarregarPSP, ResolvesOrSaysWhy)
{
    const PspCase& c = GetParam();
    open(QStringLiteral("erp"), 1);
    ASSERT_TRUE(w->AbreTabelas());
    ASSERT_TRUE(w->CarregarPSP(7)); // an earlier resolution never survives the next
    // Each case checks the return, the three run values and any message box text.
    EXPECT_EQ(w->CarregarPSP(c.code), c.result);
    EXPECT_EQ(w->runValues().iPSPPix, c.pix);
    EXPECT_EQ(w->runValues().sPSPClient, QString::fromLatin1(c.client));
    EXPECT_EQ(w->runValues().sPSPPosId, QString::fromLatin1(c.posId));
    EXPECT_EQ(seams.messages, c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList());
}

// Code 8 exists but resolves false with iPSPPix 0 and no message, though its client and POS id
// still come through. Code 99 is missing and says so. Codes 3 and 7 give POS ids 0 and 106.
INSTANTIATE_TEST_SUITE_P(Codes, CarregarPSP,
                         ::testing::Values(PspCase{0, true, 5, "a1b2c3d4e5f60", "", nullptr},
                                           PspCase{7, true, 16, "7f3a9c0b1d2e4", "106", nullptr},
                                           PspCase{3, true, 4, "bb-app-00x", "0", nullptr},
                                           PspCase{8, false, 0, "inativo-001", "5", nullptr},
                                           PspCase{99, false, 0, "", "", "PSP não Encontrado:\r99"}));

// The renamed CLIENT_ID column turns into an engine error shown in a box tagged AbreTabelas.
// CarregarPSP then returns false and iPSPPix stays 0.
TEST_F(Tables, ProviderEngineErrorIsShownWithTheStepsName)
{
    prepare(QStringLiteral("erp"));
    tef::testing::renameColumn(folder + QStringLiteral("/PIXPSP.dbf"), "CLIENT_ID", "CLIENT_XX");
    start(1);
    ASSERT_TRUE(w->AbreTabelas());
    EXPECT_FALSE(w->CarregarPSP(0));
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Field 'CLIENT_ID' not found\rAbreTabelas")});
    EXPECT_EQ(w->runValues().iPSPPix, 0);
}

// The grid is bound to the model before any table opens, so it shows no rows until AbreTabelas
// fills it with all 23.
TEST_F(Tables, OptionElevenBindsTheGridWithoutOpening)
{
    open(QStringLiteral("erp"), 1);
    EXPECT_EQ(uitest::child<TDataSource>(*w, "DataSource1")->dataSet(),
              uitest::child<TableModel>(*w, "adtTEFMOVModel"));
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen());
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->model()->rowCount(), 0);
    ASSERT_TRUE(w->AbreTabelas());
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->model()->rowCount(), 23);
}

// Closing the shown window closes both tables and their connection.
TEST_F(Tables, ClosingTheWindowDisconnects)
{
    open(QStringLiteral("erp"), 1);
    ASSERT_TRUE(w->AbreTabelas());
    w->show();
    w->close();
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen());
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtPIXPSP")->isOpen());
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtTEFMOV")->connection()->isConnected());
}
