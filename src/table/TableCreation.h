#pragma once

#include <QString>

#include <vector>

namespace kaorvalis::table {

/// A column of a new table. Types: C (text), N (number as text, with decimals), L (logical),
/// D (date), T (date-time), I (32-bit integer), Y (currency). D, T, Y and I take their fixed width
/// whatever length says.
struct ColumnDefinition
{
    QString name; ///< at most 10 ASCII characters
    char type = 'C';
    int length = 1;
    int decimals = 0;
};

/// A tag of a new table's structural index. The key length follows from the expression.
struct TagDefinition
{
    QString name; ///< at most 10 characters
    QString keyExpression;
    QString forExpression = {};
    bool descending = false;
};

struct TableDefinition
{
    QString fileName; ///< "TEFMOV.DBF"; the index takes the base name and the case of the extension
    std::vector<ColumnDefinition> columns;
    std::vector<TagDefinition> tags;
};

/// Creates an empty table in the folder (a Visual FoxPro table, code page Windows-1252) and, when
/// it has tags, its structural index beside it. Raises TableError when a file is already there,
/// a column or tag is not possible, or a tag's expression cannot be evaluated; nothing is left
/// behind then.
void createTable(const QString& folder, const TableDefinition& definition);

} // namespace kaorvalis::table
