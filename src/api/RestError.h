#pragma once

#include "core/Error.h"

namespace kaorvalis::api {

/// A failure of an HTTP exchange with the platform: transport, TLS, time-out or a 5xx answer.
class RestError : public kaorvalis::Error
{
public:
    using Error::Error;
};

} // namespace kaorvalis::api
