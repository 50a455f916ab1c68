/*
 * Tests the main window's movements grid against a copy of the noindex fixture tables. The fixture
 * copies the tables into a temporary company folder, connects and opens the movements table, binds
 * the data source to the table model and shows the window. The tests then check the columns,
 * headers and widths, that the grid's current row and the table's current record follow each
 * other, and that a detached data source leaves columns without rows. They also check that
 * disconnecting closes the window's tables.
 */
#include "UiTestSupport.h"

#include "table/Connection.h"
#include "table/Table.h"
#include "ui/TableModel.h"
#include "ui/TDataSource.h"
#include "ui/TfrmOrvalis.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace kaorvalis;
using namespace kaorvalis::ui;

namespace {

/// A company folder holding a copy of a fixture set's tables.
bool copyFixture(const QString& set, const QString& to)
{
    // KAORVALIS_SOURCE_DIR is a string literal joined to the path at compile time.
    const QDir from(QStringLiteral(KAORVALIS_SOURCE_DIR "/tests/data/fixtures/") + set);
    const QStringList files = from.entryList(QDir::Files);
    for (const QString& f : files) {
        // The first file that cannot be copied, for example because the target already exists,
        // ends the copy with false.
        if (!QFile::copy(from.filePath(f), to + QLatin1Char('/') + f)) {
            return false;
        }
        // Owner read and write are set on every copy so the tables can be written and the
        // temporary folder removed.
        QFile(to + QLatin1Char('/') + f).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // Returns true only if at least one file was copied; an empty or missing fixture folder gives
    // false.
    return !files.isEmpty();
}

class Grid : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(copyFixture(QStringLiteral("noindex"), company.path()));
        // Launch option 11 is the layout that shows the log, the button bar and the grid.
        uitest::launchWith({company.path(), QStringLiteral("11"), QStringLiteral("SA-123"), QStringLiteral("OPERADOR1"),
                            QStringLiteral("321"), QStringLiteral("1")});
        w = std::make_unique<TfrmOrvalis>(uitest::launched());
        // The order matters: the folder is set before connecting, and the table is opened only
        // once the connection is up.
        uitest::child<table::Table>(*w, "adtTEFMOV")->connection()->setFolder(company.path());
        uitest::child<table::Table>(*w, "adtTEFMOV")->connection()->connect();
        uitest::child<table::Table>(*w, "adtTEFMOV")->open();
        // The grid's model is expected to be the table model once the data source is bound to it.
        uitest::child<TDataSource>(*w, "DataSource1")->setDataSet(uitest::child<TableModel>(*w, "adtTEFMOVModel"));
        w->show();
    }

    // Members are destroyed in reverse order, so the window goes first and the company folder is
    // removed only after the tables are gone.
    QTemporaryDir company;
    uitest::Seams seams;
    std::unique_ptr<TfrmOrvalis> w;
};

} // namespace

TEST_F(Grid, ShowsTheMovementsColumnsByName)
{
    QAbstractItemModel* model = uitest::child<QTableView>(*w, "DBGrid1")->model();
    ASSERT_EQ(model, uitest::child<TableModel>(*w, "adtTEFMOVModel"));
    EXPECT_EQ(model->columnCount(), 22);
    // Column 4's header is the field name STATUS.
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("STATUS"));
    ASSERT_GT(model->rowCount(), 2);
    // With the table on its first record, row 0 shows that record's CODIGO_LAN as text.
    uitest::child<table::Table>(*w, "adtTEFMOV")->first();
    EXPECT_EQ(model->index(0, 0).data().toString(),
              uitest::child<table::Table>(*w, "adtTEFMOV")->fieldByName(QStringLiteral("CODIGO_LAN")).asText());
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->columnWidth(0), 50);
}

TEST_F(Grid, FollowsTheCurrentRowBothWays)
{
    // Last then prior puts the table on the second-to-last record, and the view's current row must
    // be the row the model maps that record to.
    uitest::child<table::Table>(*w, "adtTEFMOV")->last();
    uitest::child<table::Table>(*w, "adtTEFMOV")->prior();
    const int row = uitest::child<TableModel>(*w, "adtTEFMOVModel")
                        ->rowOfRecord(uitest::child<table::Table>(*w, "adtTEFMOV")->recordNumber());
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->currentIndex().row(), row);

    // In the other direction, choosing row 1 in the view moves the table to the record the model
    // gives for row 1.
    const QModelIndex second = uitest::child<QTableView>(*w, "DBGrid1")->model()->index(1, 3);
    uitest::child<QTableView>(*w, "DBGrid1")->setCurrentIndex(second);
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->recordNumber(),
              uitest::child<TableModel>(*w, "adtTEFMOVModel")->recordOfRow(1));
}

TEST_F(Grid, DetachedShowsColumnsWithoutRows)
{
    // Detaching keeps the 22 headers but gives no rows, and the grid stays read-only.
    uitest::child<TDataSource>(*w, "DataSource1")->setDataSet(nullptr);
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->model()->rowCount(), 0);
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->model()->columnCount(), 22);
    EXPECT_TRUE(uitest::child<QTableView>(*w, "DBGrid1")->editTriggers() == QAbstractItemView::NoEditTriggers);
}

TEST_F(Grid, TheWindowsTablesCarryTheErpsNames)
{
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtTEFMOV")->tableName(), QStringLiteral("TEFMOV.DBF"));
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtPIXCONF")->tableName(), QStringLiteral("PIXCONF.DBF"));
    // The lower-case extension is kept exactly as given.
    EXPECT_EQ(uitest::child<table::Table>(*w, "adtPIXPSP")->tableName(), QStringLiteral("PIXPSP.dbf"));
    uitest::child<table::Table>(*w, "adtPIXPSP")->open();
    // The tables share one connection, so disconnecting it closes both and empties the grid.
    uitest::child<table::Table>(*w, "adtTEFMOV")->connection()->disconnect();
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtTEFMOV")->isOpen());
    EXPECT_FALSE(uitest::child<table::Table>(*w, "adtPIXPSP")->isOpen());
    EXPECT_EQ(uitest::child<QTableView>(*w, "DBGrid1")->model()->rowCount(), 0);
}
