/*
 * A Field holds a table pointer and a column index, and each accessor looks the column's
 * description up through the table again. Reads decode the table's current record with the table's
 * codec, and fall back to empty values when there is no current record. Writes encode into the
 * record that recordForWrite hands out, then report the column to markWritten.
 */
#include "table/Field.h"

#include "table/Table.h"

namespace kaorvalis::table {

const Column& Field::column() const
{
    // The index is resolved on every call, and the field keeps no reference to the Column.
    return m_table->column(m_column);
}

const QString& Field::name() const
{
    return column().name;
}

char Field::type() const
{
    return column().type;
}

int Field::width() const
{
    return column().length;
}

int Field::decimals() const
{
    return column().decimals;
}

bool Field::isNull() const
{
    const char* record = m_table->currentRecord();
    // Having no current record counts as null.
    return record == nullptr || m_table->m_codec->isNull(record, column());
}

QString Field::asText() const
{
    const char* record = m_table->currentRecord();
    return record == nullptr ? QString() : m_table->m_codec->text(record, column());
}

std::int32_t Field::asInteger() const
{
    const char* record = m_table->currentRecord();
    return record == nullptr ? 0 : m_table->m_codec->integer(record, column());
}

std::int64_t Field::asCurrency() const
{
    const char* record = m_table->currentRecord();
    return record == nullptr ? 0 : m_table->m_codec->currency(record, column());
}

QDateTime Field::asDateTime() const
{
    const char* record = m_table->currentRecord();
    return record == nullptr ? QDateTime() : m_table->m_codec->dateTime(record, column());
}

void Field::setText(QStringView value)
{
    // markWritten comes after the store, so the column is reported only once its value is in the
    // record.
    m_table->m_codec->setText(m_table->recordForWrite(), column(), value);
    m_table->markWritten(m_column);
}

void Field::setInteger(std::int32_t value)
{
    m_table->m_codec->setInteger(m_table->recordForWrite(), column(), value);
    m_table->markWritten(m_column);
}

void Field::setCurrency(std::int64_t value)
{
    m_table->m_codec->setCurrency(m_table->recordForWrite(), column(), value);
    m_table->markWritten(m_column);
}

void Field::setDateTime(const QDateTime& value)
{
    m_table->m_codec->setDateTime(m_table->recordForWrite(), column(), value);
    m_table->markWritten(m_column);
}

} // namespace kaorvalis::table
