/*
 * Builds the messages of the JSON error types; the path and the type names are inserted as given,
 * without quoting or escaping.
 */
#include "api/JsonError.h"

namespace kaorvalis::api {

JsonTypeError::JsonTypeError() : Error(QStringLiteral("Invalid class typecast"))
{
}

JsonPathError::JsonPathError(const QString& path) : Error(QStringLiteral("Value '%1' not found").arg(path))
{
}

JsonConversionError::JsonConversionError(const QString& from, const QString& to)
    : Error(QStringLiteral("Conversion from %1 to %2 is not supported").arg(from, to))
{
}

} // namespace kaorvalis::api
