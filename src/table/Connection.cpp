/*
 * Holds a folder of tables and the tables attached to it. connect only checks that the folder
 * exists, disconnect closes each attached table, and resolve finds a table file in the folder.
 * Tables join the list through attach and leave it through detach.
 */
#include "table/Connection.h"

#include "table/Table.h"
#include "table/TableError.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace kaorvalis::table {

Connection::~Connection()
{
    disconnect();
    // Loops over a copy, so a table that detaches itself during the loop cannot invalidate the
    // iteration.
    for (Table* table : std::vector<Table*>(m_tables)) {
        table->setConnection(nullptr);
    }
}

void Connection::connect()
{
    if (m_connected) {
        return;
    }
    const QFileInfo info(m_folder);
    if (m_folder.isEmpty() || !info.isDir()) {
        throw TableError(QStringLiteral("The folder of the tables %1 does not exist.").arg(m_folder));
    }
    m_connected = true;
}

void Connection::disconnect()
{
    for (Table* table : std::vector<Table*>(m_tables)) {
        table->close();
    }
    m_connected = false;
}

QString Connection::resolve(const QString& fileName) const
{
    const QDir dir(m_folder);
    const QString exact = dir.filePath(fileName);
    if (QFileInfo(exact).isFile()) {
        return exact;
    }
    // A name with a folder part is only taken exactly as given; the case-blind search covers the
    // folder's own entries.
    if (fileName.contains(QLatin1Char('/'))) {
        return {};
    }
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(fileName, Qt::CaseInsensitive) == 0) {
            return dir.filePath(entry);
        }
    }
    return {};
}

void Connection::attach(Table* table)
{
    if (std::find(m_tables.begin(), m_tables.end(), table) == m_tables.end()) {
        m_tables.push_back(table);
    }
}

void Connection::detach(Table* table)
{
    m_tables.erase(std::remove(m_tables.begin(), m_tables.end(), table), m_tables.end());
}

} // namespace kaorvalis::table
