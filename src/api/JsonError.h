#pragma once

#include "core/Error.h"

namespace kaorvalis::api {

/// A JSON value taken as a kind it is not: an answer that is not an object, or a nested member
/// or list element of the wrong kind. The text is the one the operator has always read.
class JsonTypeError : public kaorvalis::Error
{
public:
    JsonTypeError();
};

/// A value looked up by path that the answer does not hold.
class JsonPathError : public kaorvalis::Error
{
public:
    explicit JsonPathError(const QString& path);
};

/// A value found by path that cannot be read as the asked type (an object read as text).
class JsonConversionError : public kaorvalis::Error
{
public:
    JsonConversionError(const QString& from, const QString& to);
};

/// A value the writer cannot express in JSON (an amount that is not a finite number).
class JsonWriteError : public kaorvalis::Error
{
public:
    using Error::Error;
};

} // namespace kaorvalis::api
