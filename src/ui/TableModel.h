#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace kaorvalis::table {
class Table;
}

namespace kaorvalis::ui {

/// A read-only grid over a table: the given columns by name (header = the name), one model row
/// per live record in record order. Rows are found lazily (fetchMore), and only the numbers of
/// deleted records are kept, so a table of a million rows opens at once and memory stays flat.
/// Cells are read from the file when asked for (the last row read is kept until the table moves
/// or writes). A named column the table lacks shows empty.
///
/// The current row is followed both ways: setCurrentRow moves the table; currentRowChanged tells
/// the view when the table's current record changes (-1 when there is none).
class TableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    TableModel(table::Table* table, QStringList columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    /// Record number of a model row (0 when out of range) and model row of a record (-1 when the
    /// record is deleted or beyond the table; rows up to it are fetched as needed).
    std::uint32_t recordOfRow(int row) const;
    int rowOfRecord(std::uint32_t recordNumber);

    /// Makes the row's record the table's current record.
    void setCurrentRow(int row);
    int currentRow();

    /// Forgets everything found so far and starts over, for when the file changed under us.
    void refresh();

    /// Records whose deletion flag was read in one fetchMore.
    static constexpr std::uint32_t kFetchBatch = 4096;

Q_SIGNALS:
    void currentRowChanged(int row);

private:
    void fetchUpTo(std::uint32_t recordNumber);
    std::vector<std::uint32_t> deletedRecords(std::uint32_t first, std::uint32_t last) const;
    void onCurrentRecordChanged(std::uint32_t recordNumber);
    void onRecordWritten(std::uint32_t recordNumber);
    /// The row's bytes as the last read brought them; empty past the rows counted.
    QByteArrayView rowBytes(std::uint32_t record) const;
    void forgetRows() const;
    std::uint32_t tableCount() const;

    QPointer<table::Table> m_table;
    QStringList m_names;
    std::vector<int> m_columns;
    bool m_open = false;
    bool m_fetching = false;
    std::uint32_t m_scanned = 0;          ///< records whose deletion flag was read
    std::vector<std::uint32_t> m_deleted; ///< deleted record numbers among them, ascending
    /// Rows m_rowsFirst .. m_rowsFirst + m_rowsCount - 1 as one read brought them.
    mutable std::uint32_t m_rowsFirst = 0;
    mutable std::uint32_t m_rowsCount = 0;
    mutable QByteArray m_rows;
    mutable bool m_forgetQueued = false;
};

} // namespace kaorvalis::ui
