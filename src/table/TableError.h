#pragma once

#include "core/Error.h"

namespace kaorvalis::table {

/// Any failure of the table engine: a missing file or column, a locked row, a corrupt table.
class TableError : public kaorvalis::Error
{
public:
    using Error::Error;
};

/// An index another program keeps locked past the engine's wait.
class IndexLockedError : public TableError
{
public:
    using TableError::TableError;
};

/// A file of a table that another program holds for its exclusive use.
class FileInUseError : public TableError
{
public:
    using TableError::TableError;
};

} // namespace kaorvalis::table
