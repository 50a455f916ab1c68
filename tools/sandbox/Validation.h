#pragma once

#include "api/Json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kaorvalis::sandbox {

// Readers of a request body's members, strict where a real platform validates. Each failure is
// an ApiError 422 whose message names the member, so a client sees what it sent wrong.

/// A decimal whole number within 32 bits: an optional minus sign and digits, nothing else.
std::optional<std::int32_t> parseDecimal(QStringView text);

/// The body as an object, or 422 when it is not exactly one JSON object.
api::JsonValue bodyObject(const std::string& body);

/// A string member that must be present and not empty.
QString requiredText(const api::JsonValue& body, QStringView name);
/// A string member that may be missing or null (then empty).
QString optionalText(const api::JsonValue& body, QStringView name);
/// A whole number given as a JSON number or as a text holding one.
std::int32_t requiredInteger(const api::JsonValue& body, QStringView name);
/// As requiredInteger, but missing or null gives nothing.
std::optional<std::int32_t> optionalInteger(const api::JsonValue& body, QStringView name);

/// An amount in currency units: its literal as sent (echoed back unchanged) and its value in
/// whole cents, rounded.
struct Amount
{
    QString literal;
    std::int64_t cents = 0;
};

/// A number (or a text holding one) above zero and below one billion.
Amount requiredAmount(const api::JsonValue& body, QStringView name);

} // namespace kaorvalis::sandbox
