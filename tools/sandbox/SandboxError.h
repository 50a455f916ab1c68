#pragma once

#include "core/Error.h"

namespace kaorvalis::sandbox {

/// A failure of the sandbox itself: a bad command line, a state file it cannot read or write,
/// a certificate the HTTPS server refuses, a port it cannot bind.
class SandboxError : public kaorvalis::Error
{
public:
    using Error::Error;
};

/// An answer other than success that a request earns, with the text of its JSON "message".
class ApiError : public SandboxError
{
public:
    ApiError(int status, QString message) : SandboxError(std::move(message)), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

} // namespace kaorvalis::sandbox
