#pragma once

#include <QString>

#include <vector>

namespace kaorvalis::table {

class Table;

/// The folder of a set of tables. Disconnecting closes every table opened through it.
class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setFolder(const QString& folder) { m_folder = folder; }
    const QString& folder() const { return m_folder; }

    /// Raises TableError when the folder does not exist.
    void connect();
    void disconnect();
    bool isConnected() const { return m_connected; }

    /// The path of a table file: the name exactly as given when that file exists, otherwise the
    /// one file of the folder whose name matches it ignoring case (a Windows ERP's files may come
    /// as tefmov.dbf). Empty when there is none.
    QString resolve(const QString& fileName) const;

private:
    friend class Table;
    void attach(Table* table);
    void detach(Table* table);

    QString m_folder;
    bool m_connected = false;
    std::vector<Table*> m_tables;
};

} // namespace kaorvalis::table
