/*
 * Only a RestError of kind NotSent or a JsonWriteError rules out that a failed call reached the
 * platform.
 */
#include "api/RestError.h"

#include "api/JsonError.h"

namespace kaorvalis::api {

bool mayHaveTakenEffect(const std::exception& failure)
{
    if (const auto* rest = dynamic_cast<const RestError*>(&failure)) {
        return rest->kind() != RestErrorKind::NotSent;
    }
    return dynamic_cast<const JsonWriteError*>(&failure) == nullptr;
}

} // namespace kaorvalis::api
