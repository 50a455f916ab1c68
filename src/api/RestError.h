#pragma once

#include "core/Error.h"

#include <exception>
#include <utility>

namespace kaorvalis::api {

/// How far a failed exchange got, which decides whether the platform may have acted on it.
enum class RestErrorKind {
    /// No request left this machine: a name or proxy that does not resolve, a refused or timed-out
    /// connection, a failed TLS handshake or certificate check, an unreadable CA file. The platform
    /// surely did nothing.
    NotSent,
    /// The request went out, or may have, and no complete answer came back: the connection broke,
    /// the answer stopped arriving in time, a send failed part way. It may have taken effect.
    NoAnswer,
    /// The platform answered with status 500 or above. It may have acted before failing.
    ServerError,
};

/// A failure of an HTTP exchange with the platform: transport, TLS, time-out or a 5xx answer.
/// An answer that arrived but is not the JSON expected is a JsonTypeError instead.
class RestError : public kaorvalis::Error
{
public:
    RestError(RestErrorKind kind, QString message) : Error(std::move(message)), m_kind(kind) {}

    RestErrorKind kind() const noexcept { return m_kind; }

private:
    RestErrorKind m_kind;
};

/// Whether the request behind a failure of an API call may have taken effect on the platform (a
/// payment created, a client changed). False only when the failure proves that no request left:
/// a RestError of kind NotSent, or a JsonWriteError, raised while the body was still being built.
/// Any other failure, including an answer that could not be understood, may follow a request the
/// platform carried out.
bool mayHaveTakenEffect(const std::exception& failure);

} // namespace kaorvalis::api
