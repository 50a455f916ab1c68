#include "ui/TableModel.h"

#include "table/Table.h"
#include "table/TableError.h"

#include <QTimer>

#include <algorithm>

namespace kaorvalis::ui {

using table::Table;
using table::TableError;

namespace {

/// Rows read at once for the cells of the view: a screen of the grid.
constexpr std::uint32_t kRowsPerRead = 64;

} // namespace

TableModel::TableModel(Table* table, QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), m_table(table), m_names(std::move(columns))
{
    connect(table, &Table::currentRecordChanged, this, &TableModel::onCurrentRecordChanged);
    connect(table, &Table::recordWritten, this, &TableModel::onRecordWritten);
    refresh();
}

std::uint32_t TableModel::tableCount() const
{
    if (m_table == nullptr || !m_table->isOpen()) {
        return 0;
    }
    return m_table->recordCount();
}

void TableModel::refresh()
{
    beginResetModel();
    m_scanned = 0;
    m_deleted.clear();
    forgetRows();
    m_columns.clear();
    m_open = m_table != nullptr && m_table->isOpen();
    for (const QString& name : m_names) {
        m_columns.push_back(m_table != nullptr && m_table->isOpen() ? m_table->columnIndex(name) : -1);
    }
    // The first rows are found inside the reset, so that no insertion follows it.
    if (m_open) {
        const std::uint32_t last = std::min(kFetchBatch, tableCount());
        m_deleted = deletedRecords(1, last);
        m_scanned = last;
    }
    endResetModel();
}

std::vector<std::uint32_t> TableModel::deletedRecords(std::uint32_t first, std::uint32_t last) const
{
    std::vector<std::uint32_t> deleted;
    m_table->scan(first, last, [&](std::uint32_t n, const char* record) {
        if (Table::isDeleted(record)) {
            deleted.push_back(n);
        }
        return false;
    });
    return deleted;
}

int TableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) {
        return 0;
    }
    return static_cast<int>(m_scanned - m_deleted.size());
}

int TableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_names.size());
}

bool TableModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_fetching && m_scanned < tableCount();
}

void TableModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid()) {
        return;
    }
    fetchUpTo(m_scanned + kFetchBatch);
}

void TableModel::fetchUpTo(std::uint32_t recordNumber)
{
    const std::uint32_t last = std::min(recordNumber, tableCount());
    if (last <= m_scanned || m_fetching) {
        return;
    }
    // Views answer the insertion signals by asking for more rows; those wait for this fetch.
    m_fetching = true;
    struct Done
    {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_fetching};
    const std::vector<std::uint32_t> deleted = deletedRecords(m_scanned + 1, last);
    const auto added = static_cast<int>(last - m_scanned - deleted.size());
    if (added > 0) {
        beginInsertRows({}, rowCount(), rowCount() + added - 1);
    }
    m_scanned = last;
    m_deleted.insert(m_deleted.end(), deleted.begin(), deleted.end());
    if (added > 0) {
        endInsertRows();
    }
}

std::uint32_t TableModel::recordOfRow(int row) const
{
    if (row < 0 || row >= rowCount()) {
        return 0;
    }
    // live rows before m_deleted[i] are m_deleted[i] - (i + 1); skip every deleted record that
    // has at most `row` live rows before it.
    const auto target = static_cast<std::uint32_t>(row);
    std::size_t lo = 0;
    std::size_t hi = m_deleted.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (m_deleted[mid] - (mid + 1) <= target) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return target + 1 + static_cast<std::uint32_t>(lo);
}

int TableModel::rowOfRecord(std::uint32_t recordNumber)
{
    if (recordNumber == 0) {
        return -1;
    }
    if (recordNumber > m_scanned) {
        fetchUpTo(recordNumber);
        if (recordNumber > m_scanned) {
            return -1;
        }
    }
    const auto it = std::lower_bound(m_deleted.begin(), m_deleted.end(), recordNumber);
    if (it != m_deleted.end() && *it == recordNumber) {
        return -1;
    }
    return static_cast<int>(recordNumber - 1 - static_cast<std::uint32_t>(it - m_deleted.begin()));
}

QVariant TableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || m_table == nullptr || !m_table->isOpen()) {
        return {};
    }
    const int column = m_columns[static_cast<std::size_t>(index.column())];
    if (role == Qt::TextAlignmentRole) {
        // Numbers line up on their last digit, as the ERP shows them.
        const char type = column < 0 ? 'C' : m_table->layout().columns[static_cast<std::size_t>(column)].type;
        const bool number = type == 'N' || type == 'F' || type == 'I' || type == 'Y' || type == 'B';
        return static_cast<int>((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (column < 0) {
        return QString();
    }
    const std::uint32_t record = recordOfRow(index.row());
    const QByteArrayView bytes = rowBytes(record);
    try {
        return m_table->textOf(bytes, column);
    } catch (const TableError&) {
        return QString(); // a damaged cell shows empty rather than breaking the paint
    }
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        return section >= 0 && section < m_names.size() ? QVariant(m_names[section]) : QVariant();
    }
    return section + 1;
}

void TableModel::setCurrentRow(int row)
{
    const std::uint32_t record = recordOfRow(row);
    if (record != 0 && m_table != nullptr && m_table->recordNumber() != record) {
        m_table->goToRecord(record);
    }
}

int TableModel::currentRow()
{
    return m_table == nullptr ? -1 : rowOfRecord(m_table->recordNumber());
}

// The view asks for its cells row by row as it paints; the rows around the first asked for come
// in one read, as a walk reads them. They serve until control returns to the event loop, so
// that the next paint reads again what the ERP may have written meanwhile.
QByteArrayView TableModel::rowBytes(std::uint32_t record) const
{
    const std::uint32_t length = m_table->layout().recordLength;
    if (record < m_rowsFirst || record >= m_rowsFirst + m_rowsCount) {
        forgetRows();
        m_rows.reserve(static_cast<qsizetype>(kRowsPerRead * length));
        m_table->scan(record, record + kRowsPerRead - 1, [&](std::uint32_t, const char* bytes) {
            m_rows.append(bytes, static_cast<qsizetype>(length));
            return false;
        });
        m_rowsFirst = record;
        m_rowsCount = static_cast<std::uint32_t>(m_rows.size() / std::max<std::uint32_t>(length, 1));
        if (m_rowsCount != 0 && !m_forgetQueued) {
            m_forgetQueued = true;
            QTimer::singleShot(0, this, [this] {
                m_forgetQueued = false;
                forgetRows();
            });
        }
    }
    if (record < m_rowsFirst || record >= m_rowsFirst + m_rowsCount) {
        return {};
    }
    return QByteArrayView(m_rows).sliced(static_cast<qsizetype>((record - m_rowsFirst) * length),
                                         static_cast<qsizetype>(length));
}

void TableModel::forgetRows() const
{
    m_rowsFirst = 0;
    m_rowsCount = 0;
    m_rows.clear();
}

void TableModel::onCurrentRecordChanged(std::uint32_t recordNumber)
{
    forgetRows();
    if (m_table != nullptr && m_table->isOpen() != m_open) {
        refresh(); // opened or closed since the model last looked
    }
    const int row = rowOfRecord(recordNumber);
    if (row >= 0) {
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    Q_EMIT currentRowChanged(row);
}

void TableModel::onRecordWritten(std::uint32_t recordNumber)
{
    forgetRows();
    if (recordNumber > m_scanned && m_scanned + 1 >= recordNumber) {
        fetchUpTo(recordNumber); // our own append: show it at once
    }
    const int row = rowOfRecord(recordNumber);
    if (row >= 0) {
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
}

} // namespace kaorvalis::ui
