// New tables made by the engine: a refused definition leaves nothing behind.

#include "TableTestSupport.h"

#include "table/TableCreation.h"
#include "table/TableError.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// A table with an index and a table without one, each as small as a refusal needs.
TableDefinition indexedDefinition()
{
    // The refusal cases below start from this: MOVES.DBF with a numeric CODE column of width 10
    // and a numeric AMOUNT column of width 12 with 2 decimals, plus one tag named CODE over the
    // expression CODE.
    return {QStringLiteral("MOVES.DBF"),
            {{QStringLiteral("CODE"), 'N', 10}, {QStringLiteral("AMOUNT"), 'N', 12, 2}},
            {{QStringLiteral("CODE"), QStringLiteral("CODE")}}};
}

TableDefinition plainDefinition()
{
    // SETTINGS.DBF has a 20-wide character column and a logical column, and its empty tag list
    // means it has no index at all.
    return {QStringLiteral("SETTINGS.DBF"), {{QStringLiteral("KEY"), 'C', 20}, {QStringLiteral("ON"), 'L', 1}}, {}};
}

TEST(TableCreation, RefusedWithoutLeavingAFileBehind)
{
    QTemporaryDir dir;
    TableDefinition exotic = indexedDefinition();
    // The extra tag's key expression uses TRANSFORM with a picture, and creation must refuse it
    // with a message that names the tag.
    exotic.tags.push_back({QStringLiteral("EXOTIC"), QStringLiteral("TRANSFORM(AMOUNT,\"@Z 999.99\")")});
    try {
        createTable(dir.path(), exotic);
        FAIL() << "no error";
    } catch (const TableError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("EXOTIC"))) << e.message().toStdString();
    }
    TableDefinition badColumn = plainDefinition();
    // This column name is longer than the 10 characters a DBF field name can hold, so creation
    // must refuse the definition.
    badColumn.columns.push_back({QStringLiteral("TOO_LONG_NAME"), 'C', 5});
    EXPECT_THROW(createTable(dir.path(), badColumn), TableError);
    // After both refusals the folder holds no file of any kind, so no partial table or index file
    // was left behind.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    createTable(dir.path(), indexedDefinition());
    const QByteArray before = readFile(dir.filePath(QStringLiteral("MOVES.DBF")));
    // Creating MOVES.DBF again over the existing table is refused, and the existing file must stay
    // byte for byte as it was.
    EXPECT_THROW(createTable(dir.path(), indexedDefinition()), TableError);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("MOVES.DBF"))), before);
}

} // namespace
