#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kaorvalis {

/// Reads a whole number the way the ERP's toolkit does: leading blanks, an optional sign, then
/// decimal digits or a hexadecimal number after "$" or "0x"; nothing may follow. The result must
/// fit 32 bits. Answers nothing when the text is not such a number.
std::optional<std::int32_t> parseInt32(const QString& text);

/// parseInt32, raising ConvertError "'<text>' is not a valid integer value" on failure.
std::int32_t StrToInt(const QString& text);

/// parseInt32, answering the given default on failure.
std::int32_t StrToIntDef(const QString& text, std::int32_t fallback);

} // namespace kaorvalis
