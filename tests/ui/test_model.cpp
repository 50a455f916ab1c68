// The grid's model over a table: lazy rows, deleted rows hidden, the current row followed both ways.

#include "TableTestSupport.h"

#include "table/IoFault.h"
#include "ui/TableModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using kaorvalis::ui::TableModel;
using namespace kaorvalis::table::testing;

namespace {

// The 22 grid columns in display order. Indexes used below: 3 is VALOROP, 13 is P_HOLD, and index
// 22 is one past the end.
const QStringList kGridColumns = {
    QStringLiteral("CODIGO_LAN"), QStringLiteral("UNIQUEID"),   QStringLiteral("DATA_REG"),
    QStringLiteral("VALOROP"),    QStringLiteral("STATUS"),     QStringLiteral("DOC_NO"),
    QStringLiteral("TRAN_TIPO"),  QStringLiteral("NOPARCELAS"), QStringLiteral("P_BAND"),
    QStringLiteral("P_NSU"),      QStringLiteral("P_CODAUTH"),  QStringLiteral("P_AUT_DT"),
    QStringLiteral("P_AUT_HR"),   QStringLiteral("P_HOLD"),     QStringLiteral("POS_ID"),
    QStringLiteral("OPERADOR"),   QStringLiteral("P_ID"),       QStringLiteral("DOC_SERIE"),
    QStringLiteral("DESCRICAO"),  QStringLiteral("COD_PSP"),    QStringLiteral("DOC_MODELO"),
    QStringLiteral("USUARIO")};

// The model tester reports through Qt's messages; each report fails the test.
class ModelTesterFailures : public ::testing::Environment
{
    // Static so that the capture-less lambda, which must convert to a plain QtMessageHandler, can
    // still reach the previous handler.
    static inline QtMessageHandler s_previous = nullptr;

public:
    void SetUp() override
    {
        s_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                // Only the model tester's category becomes a test failure. Every other message is
                // passed on to the handler that was installed before, if there was one.
                if (QLatin1String(context.category) == QLatin1String("qt.modeltest")) {
                    ADD_FAILURE() << message.toStdString();
                } else if (s_previous) {
                    s_previous(type, context, message);
                }
            });
    }
};
// gtest takes ownership of the environment. Registering it during static initialisation installs
// the handler before any test runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ModelTesterFailures);

TEST(GridModel, ShowsEveryLiveRowOfALargeTableLazilyAndMapsRowsToRecords)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/vfp_big"), QStringLiteral("TEFMOV.DBF"));
    TableModel model(t.table.get(), kGridColumns);
    EXPECT_EQ(model.columnCount(), 22);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("VALOROP"));
    // The fixture has 4500 records, 32 of them deleted, so a full fetch gives 4468 rows. Fewer
    // rows before fetchMore shows the model reads lazily.
    EXPECT_LT(model.rowCount(), 4500 - 32) << "not everything is read at once";
    EXPECT_TRUE(model.canFetchMore({}));
    while (model.canFetchMore({})) {
        model.fetchMore({});
    }
    ASSERT_EQ(model.rowCount(), 4500 - 32);

    int row = 0;
    // Walking the table with first/next must visit the records in the same order as the model's
    // rows, and both mappings must agree at every step.
    for (t->first(); !t->eof(); t->next(), ++row) {
        ASSERT_EQ(model.recordOfRow(row), t->recordNumber());
        ASSERT_EQ(model.rowOfRecord(t->recordNumber()), row);
    }
    // A deleted record has no row, and a row past the end maps to record 0.
    EXPECT_EQ(model.rowOfRecord(97), -1) << "deleted";
    EXPECT_EQ(model.recordOfRow(model.rowCount()), 0u);
}

TEST(GridModel, CellsAreTheTableTexts)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/erp"), QStringLiteral("TEFMOV.DBF"));
    // An extra column absent from the table is appended at index 22 and must show as empty text.
    TableModel model(t.table.get(), kGridColumns + QStringList{QStringLiteral("NOT_THERE")});
    // Warning mode routes the tester's reports through Qt messages, which the environment above
    // turns into failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model.rowCount(), 23);
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 14));
    const int row = model.rowOfRecord(t->recordNumber());
    for (int c = 0; c < kGridColumns.size(); ++c) {
        EXPECT_EQ(model.data(model.index(row, c)).toString(), t->fieldByName(kGridColumns[c]).asText()) << c;
    }
    EXPECT_EQ(model.data(model.index(row, 13)).toString(), QStringLiteral("JOS\u00C9 SOUZA"));
    EXPECT_EQ(model.data(model.index(row, 22)).toString(), QString()) << "a missing column shows empty";
    EXPECT_EQ(model.data(model.index(row, 3), Qt::TextAlignmentRole).toInt(),
              static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
    // Records 1 to 20 are rows 0 to 19. Record 21 is hidden, so record 22 is row 20 and row 21
    // holds record 23, showing CODIGO_LAN 23.
    EXPECT_EQ(model.data(model.index(21, 0)).toString(), QStringLiteral("23")) << "record 21 is hidden";
}

TEST(GridModel, FollowsTheCurrentRowBothWays)
{
    auto t = openTable(fixturesDir() + QStringLiteral("/erp"), QStringLiteral("TEFMOV.DBF"));
    TableModel model(t.table.get(), kGridColumns);
    std::vector<int> rows;
    // The model itself is the connection's context, so the lambda is disconnected before the local
    // vector goes out of scope.
    QObject::connect(&model, &TableModel::currentRowChanged, &model, [&](int r) { rows.push_back(r); });

    // Moving the table to CODIGO_LAN 22 must move the model to row 20, by the same one-row shift
    // past hidden record 21.
    ASSERT_TRUE(t->locate(QStringLiteral("CODIGO_LAN"), 22));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), 20);
    EXPECT_EQ(model.currentRow(), 20);

    // The other direction: row 3 moves the table to record 4, whose CODIGO_LAN is 4.
    model.setCurrentRow(3);
    EXPECT_EQ(t->recordNumber(), 4u);
    EXPECT_EQ(t->fieldByName(QStringLiteral("CODIGO_LAN")).asInteger(), 4);
    EXPECT_EQ(rows.back(), 3);
}

TEST(GridModel, GrowsWithOurAppendsAndResetsWhenTheTableCloses)
{
    QTemporaryDir dir;
    // The appends write to the data, so the fixture set is copied into a temporary folder first.
    const QString folder = copyFixtureSet(dir, QStringLiteral("noindex"));
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    TableModel model(t.table.get(), kGridColumns);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    ASSERT_EQ(model.rowCount(), 53);
    // The 53 rows grow to 54 through the model's reaction to the table's own append and post. The
    // new record is row 53 and becomes the current row.
    t->append();
    t->fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(424242);
    t->post();
    EXPECT_EQ(model.rowCount(), 54);
    EXPECT_EQ(model.data(model.index(53, 0)).toString(), QStringLiteral("424242"));
    EXPECT_EQ(model.currentRow(), 53);

    // Closing the table resets the model to 0 rows. Reopening it shows the appended record again,
    // because it was posted to the file.
    t->close();
    EXPECT_EQ(model.rowCount(), 0);
    t->open();
    EXPECT_EQ(model.rowCount(), 54);
}

// A paint asks for its cells one by one: the rows of a screen come in one read, and the next
// paint, once the event loop has turned, reads again what another program wrote meanwhile.
TEST(GridModel, ReadsAScreenOfRowsAtOnceAndAfreshForTheNextPaint)
{
    QTemporaryDir dir;
    const QString folder = copyFixtureSet(dir, QStringLiteral("erp"));
    auto t = openTable(folder, QStringLiteral("TEFMOV.DBF"));
    TableModel model(t.table.get(), kGridColumns);
    // QStringList::indexOf returns a qsizetype, hence the cast to int for the model's column
    // argument.
    const int status = static_cast<int>(kGridColumns.indexOf(QStringLiteral("STATUS")));
    // Up to 20 rows stand for one screen, and at least 6 are needed because row 2 is rewritten
    // later.
    const int rows = std::min(model.rowCount(), 20);
    ASSERT_GT(rows, 5);
    const auto paint = [&] {
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < model.columnCount(); ++column) {
                model.data(model.index(row, column));
            }
        }
    };
    // The plan names only the table file. The test then reads how many Read steps on that file the
    // paint cost.
    IoFaultPlan plan;
    plan.fileName = QStringLiteral("TEFMOV.DBF");
    setIoFault(plan);
    paint();
    // One read must cover every cell of all painted rows, 22 columns each.
    EXPECT_EQ(ioStepCount(IoStep::Read), 1) << "one read for the screen";
    clearIoFault();

    // The record behind row 2 is patched directly in the file to stand for another program's
    // write.
    const std::uint32_t record = model.recordOfRow(2);
    const Column& c = t->layout().columns[static_cast<std::size_t>(t->columnIndex(QStringLiteral("STATUS")))];
    QFile file(t->filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The byte offset is headerLength + (record - 1) × recordLength + the column's offset, with
    // record numbers starting at 1. qint64{record - 1} widens the product to 64 bits.
    ASSERT_TRUE(file.seek(t->layout().headerLength + qint64{record - 1} * t->layout().recordLength + c.offset));
    ASSERT_EQ(file.write("Z"), 1); // another program's write
    file.close();
    // Turning the event loop once must be enough for the next data() call to read the file again
    // and show "Z".
    QCoreApplication::processEvents();
    EXPECT_EQ(model.data(model.index(2, status)).toString(), QStringLiteral("Z"));
}

} // namespace
