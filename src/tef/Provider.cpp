/*
 * Resolves a payment service provider from the PIXPSP table in one of two ways. A nonzero code is
 * looked up and fills all three fields, or reports the code as missing. Code 0 scans for the first
 * row of the default type.
 */
#include "tef/Provider.h"

#include "table/Table.h"
#include "tef/ErpTables.h"

namespace kaorvalis::tef {

namespace {

const QString kDefaultProviderType = QStringLiteral("16");

} // namespace

ProviderResolution resolveProvider(table::Table& pixpsp, std::int32_t code)
{
    if (!pixpsp.isOpen()) {
        pixpsp.open();
    }
    // Rewinding matters for the scan below, which walks from the current row to the end.
    pixpsp.first();
    ProviderResolution result;
    if (code != 0) {
        if (!pixpsp.locate(pixpsp::CODIGO_PSP, code)) {
            result.codeNotFound = true;
            return result;
        }
        result.provider.pix = pixpsp.fieldByName(pixpsp::TIPO_PSP).asInteger();
        result.provider.client = pixpsp.fieldByName(pixpsp::CLIENT_ID).asText();
        result.provider.posId = pixpsp.fieldByName(pixpsp::CLIENT_IDS).asText();
        return result;
    }
    for (; !pixpsp.eof(); pixpsp.next()) {
        // Compared as text, so only a field that reads exactly "16" matches; when none does, pix
        // stays 0, client stays empty and codeNotFound stays false.
        if (pixpsp.fieldByName(pixpsp::TIPO_PSP).asText() == kDefaultProviderType) {
            result.provider.pix = pixpsp.fieldByName(pixpsp::CODIGO_PSP).asInteger();
            result.provider.client = pixpsp.fieldByName(pixpsp::CLIENT_ID).asText();
            break;
        }
    }
    return result;
}

} // namespace kaorvalis::tef
