#pragma once

#include "api/Json.h"

#include <QString>
#include <QStringView>

#include <cstdint>

namespace kaorvalis::api {

// The member readers every answer parser rests on. Each takes an object that may be absent (an
// answer that was not a JSON object) and reads the first member of the exact name; an absent
// object, a missing member or JSON null give the type's default, and so does a value that does
// not convert. Numbers never go through the C library's locale.

/// The member's value text: a string's content, a number's literal as written, "true"/"false";
/// empty for an object or an array.
QString JSONStr(const JsonValue* object, QStringView name);

/// The value text as a decimal 32-bit integer (leading blanks and a sign allowed), else 0.
std::int32_t JSONInt(const JsonValue* object, QStringView name);

/// True for the literal true or a text that reads "TRUE" in any ASCII case; false otherwise.
bool JSONBool(const JsonValue* object, QStringView name);

/// The value text as a decimal number with "." as decimal mark, else 0.0.
long double JSONFloat(const JsonValue* object, QStringView name);

} // namespace kaorvalis::api
