#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kaorvalis::table {

class Table;
struct Column;

/// A column of an open table, read and written on the table's current row. Valid while the
/// table stays open. Reads of a table without a current row answer empty text, 0 and an invalid
/// date-time; writes need the table in edit or append mode.
class Field
{
public:
    const QString& name() const;
    char type() const;
    int width() const;
    int decimals() const;

    bool isNull() const;
    QString asText() const;
    std::int32_t asInteger() const;
    /// Fixed point with four decimals: 12.34 is 123400.
    std::int64_t asCurrency() const;
    /// The stored date and time as a UTC date-time (no time zone applies to them); invalid when
    /// the column is empty.
    QDateTime asDateTime() const;

    void setText(QStringView value);
    void setInteger(std::int32_t value);
    void setCurrency(std::int64_t value);
    /// An invalid date-time empties the column.
    void setDateTime(const QDateTime& value);

private:
    friend class Table;
    Field(Table& table, int column) : m_table(&table), m_column(column) {}
    const Column& column() const;

    Table* m_table;
    int m_column;
};

} // namespace kaorvalis::table
