#pragma once

#include "core/Error.h"

namespace kaorvalis::table {

/// Any failure of the table engine: a missing file or column, a locked row, a corrupt table.
class TableError : public kaorvalis::Error
{
public:
    using Error::Error;
};

} // namespace kaorvalis::table
