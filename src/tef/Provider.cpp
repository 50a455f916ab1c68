#include "tef/Provider.h"

#include "table/Table.h"

namespace kaorvalis::tef {

namespace {

const QString kDefaultProviderType = QStringLiteral("16");

} // namespace

ProviderResolution resolveProvider(table::Table& pixpsp, std::int32_t code)
{
    if (!pixpsp.isOpen()) {
        pixpsp.open();
    }
    pixpsp.first();
    ProviderResolution result;
    if (code != 0) {
        if (!pixpsp.locate(QStringLiteral("CODIGO_PSP"), code)) {
            result.codeNotFound = true;
            return result;
        }
        result.provider.pix = pixpsp.fieldByName(QStringLiteral("TIPO_PSP")).asInteger();
        result.provider.client = pixpsp.fieldByName(QStringLiteral("CLIENT_ID")).asText();
        result.provider.posId = pixpsp.fieldByName(QStringLiteral("CLIENT_IDS")).asText();
        return result;
    }
    for (; !pixpsp.eof(); pixpsp.next()) {
        if (pixpsp.fieldByName(QStringLiteral("TIPO_PSP")).asText() == kDefaultProviderType) {
            result.provider.pix = pixpsp.fieldByName(QStringLiteral("CODIGO_PSP")).asInteger();
            result.provider.client = pixpsp.fieldByName(QStringLiteral("CLIENT_ID")).asText();
            break;
        }
    }
    return result;
}

} // namespace kaorvalis::tef
