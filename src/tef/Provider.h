#pragma once

#include <QString>

#include <cstdint>

namespace kaorvalis::table {
class Table;
}

namespace kaorvalis::tef {

/// The platform account and terminal of a payment service provider, as the window keeps them.
struct Provider
{
    /// After a lookup by code the provider's TIPO_PSP; after the default scan its CODIGO_PSP.
    /// 0 when nothing was resolved.
    std::int32_t pix = 0;
    QString client; ///< CLIENT_ID
    QString posId;  ///< CLIENT_IDS; the default scan leaves it empty
};

struct ProviderResolution
{
    Provider provider;
    /// A lookup by code found no row of that code (the operator is told so).
    bool codeNotFound = false;
};

/// Resolves a provider from PIXPSP, opening it when closed and starting from its first row.
/// Code 0 takes the first row whose TIPO_PSP reads exactly "16"; any other code the row whose
/// CODIGO_PSP equals it. Engine errors (a missing column, a TIPO_PSP that is not a number in a
/// lookup) pass to the caller.
ProviderResolution resolveProvider(table::Table& pixpsp, std::int32_t code);

} // namespace kaorvalis::tef
