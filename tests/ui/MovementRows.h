#pragma once

// The movement rows of a company folder, read and checked from outside the program: through the
// engine on a handle of the test's own, and through dbfread.
#include "TefTestSupport.h"

#include "core/Error.h"
#include "table/Connection.h"
#include "table/Field.h"
#include "table/Table.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QStringList>

namespace kaorvalis::ui::uitest {

inline void openTable(table::Table& t, table::Connection& c, const QString& name)
{
    t.setConnection(&c);
    t.setTableName(name);
    t.open();
}

/// The row of a launch code as the engine reads it through a handle of its own.
inline QMap<QString, QString> engineRowOf(const QString& folder, int launchCode, const QStringList& columns)
{
    table::Connection c;
    c.setFolder(folder);
    table::Table t;
    t.setReadOnly(true);
    openTable(t, c, QStringLiteral("TEFMOV.DBF"));
    QMap<QString, QString> row;
    if (t.locate(QStringLiteral("CODIGO_LAN"), launchCode)) {
        for (const QString& column : columns) {
            row.insert(column, t.fieldByName(column).asText());
        }
    }
    return row;
}

/// The row through the engine and through dbfread, column by column.
inline void expectRowOf(const QString& folder, int launchCode, const QMap<QString, QString>& expected)
{
    const QMap<QString, QString> engine = engineRowOf(folder, launchCode, expected.keys());
    const QMap<QString, QString> reader =
        tef::testing::readWithDbfread(folder + QStringLiteral("/TEFMOV.DBF")).value(launchCode);
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        EXPECT_EQ(engine.value(it.key()), it.value()) << "engine, " << it.key().toStdString();
        EXPECT_EQ(reader.value(it.key()), it.value()) << "dbfread, " << it.key().toStdString();
    }
}

/// True when this process can take the row's lock through a handle of its own, that is when no
/// window or launch holds it.
inline bool movementRowLockIsFree(const QString& folder, int launchCode)
{
    table::Connection c;
    c.setFolder(folder);
    table::Table t;
    openTable(t, c, QStringLiteral("TEFMOV.DBF"));
    if (!t.locate(QStringLiteral("CODIGO_LAN"), launchCode)) {
        return false;
    }
    try {
        t.edit();
    } catch (const kaorvalis::Error&) {
        return false;
    }
    t.cancel();
    return true;
}

} // namespace kaorvalis::ui::uitest
