#pragma once

// The one change of a row that the crash and write-failure tests break at every step. The child
// process (table_child crash) and the tests in this process run the same code.

#include "table/Table.h"
#include "table/TableError.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace kaorvalis::table::testing {

/// The moment every broken change is written at: the header's date is the same in every run.
inline QDateTime changeMoment()
{
    return QDateTime(QDate(2025, 8, 5), QTime(14, 30), Qt::UTC);
}

constexpr int kChangedCode = 777;

/// The changed row's DESCRICAO: its code repeated, so that a mixed row shows.
inline QString changedDescription()
{
    return QString::number(kChangedCode).repeated(60).left(60);
}

/// Appends a row (record 0) or edits the record, and posts. The values move a key in every tag of
/// the ERP's TEFMOV; columns the table lacks are left out.
inline void changeRow(Table& table, std::uint32_t record)
{
    if (record == 0) {
        table.append();
    } else {
        if (!table.goToRecord(record)) {
            throw TableError(QStringLiteral("no record %1 to change").arg(record));
        }
        table.edit();
    }
    const auto set = [&](const char* column, const auto& write) {
        if (Field* f = table.findField(QLatin1String(column))) {
            write(*f);
        }
    };
    set("CODIGO_LAN", [](Field& f) { f.setInteger(kChangedCode); });
    set("DESCRICAO", [](Field& f) { f.setText(changedDescription()); });
    set("STATUS", [](Field& f) { f.setText(QStringLiteral("E")); });
    set("DOC_NO", [](Field& f) { f.setText(QStringLiteral("Crash-777")); });
    set("UNIQUEID", [](Field& f) { f.setInteger(4711); });
    set("DATA_REG", [](Field& f) { f.setDateTime(changeMoment()); });
    table.post();
}

} // namespace kaorvalis::table::testing
