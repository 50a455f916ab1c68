#pragma once

#include "table/Layout.h"

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace kaorvalis::table {

/// Converts between the bytes of one column in a record and the four access kinds: text, 32-bit
/// integer, currency (int64, value x 10000) and date-time.
///
/// | stored \ access | text                          | integer             | currency          | date-time        |
/// |-----------------|-------------------------------|---------------------|-------------------|------------------|
/// | C               | trailing blanks dropped       | decimal text, r/w   | decimal text, r/w | written as text  |
/// | N, F            | the number as stored, trimmed | rounded / formatted | exact, r/w        | -                |
/// | I               | decimal                       | r/w                 | r/w (whole)       | -                |
/// | Y               | shortest decimal              | rounded / exact     | r/w               | -                |
/// | B (double)      | shortest decimal              | rounded             | r/w               | -                |
/// | L               | "T", "F" or empty             | -                   | -                 | -                |
/// | D               | dd/mm/yyyy                    | -                   | -                 | date part, r/w   |
/// | T               | dd/mm/yyyy hh:mm:ss           | -                   | -                 | r/w              |
///
/// Dates and date-times are the stored wall-clock values; they are read as UTC date-times so that
/// no time zone rule (a daylight-saving gap at midnight) shifts or voids them, and written from
/// the date and time of the value as it is given.
/// An empty numeric, an empty C read as a number and a NULL read as 0 (text: empty, date-time:
/// invalid). Rounding to an integer is to the nearest, halves to even; rounding to a column's
/// decimals is halves away from zero. Text written into a numeric column must be a number; a
/// number that does not fit the column is an error. Text longer than a C column is cut to its
/// width; a character the code page lacks is written as "?". Writing a value clears the NULL bit.
class RecordCodec
{
public:
    RecordCodec(const Layout& layout, QString fileName) : m_layout(layout), m_fileName(std::move(fileName)) {}

    bool isNull(const char* record, const Column& column) const;
    QString text(const char* record, const Column& column) const;
    std::int32_t integer(const char* record, const Column& column) const;
    std::int64_t currency(const char* record, const Column& column) const;
    QDateTime dateTime(const char* record, const Column& column) const;

    void setText(char* record, const Column& column, QStringView value) const;
    void setInteger(char* record, const Column& column, std::int32_t value) const;
    void setCurrency(char* record, const Column& column, std::int64_t value) const;
    void setDateTime(char* record, const Column& column, const QDateTime& value) const;

    /// The exact whole-value test of locate: the column read as a number equals value, with no
    /// rounding. Rows whose column is not a number do not match. Never throws.
    bool equalsInteger(const char* record, const Column& column, std::int32_t value) const;

    /// A new row: blank text, zero binary numbers, nullable columns NULL.
    QByteArray blankRecord() const;
    /// Puts the column's value of one record, its NULL bit included, into another.
    void copyColumn(char* to, const char* from, const Column& column) const;

private:
    [[noreturn]] void failKind(const Column& column, const char* kind) const;
    [[noreturn]] void failValue(const Column& column, const QString& value, const char* kind) const;
    void checkWritable(const Column& column) const;
    void clearNull(char* record, const Column& column) const;
    void putText(char* record, const Column& column, const QByteArray& bytes) const;
    void putScaled(char* record, const Column& column, __int128 scaled, const QString& shown) const;

    const Layout& m_layout;
    QString m_fileName;
};

} // namespace kaorvalis::table
