// Any bytes as an answer body: decoded as the REST layer decodes it, parsed, read into every
// record, written back and parsed again. Wrong kinds may raise JsonTypeError; nothing may crash,
// leak, or change a value on the way through the writer.
#include "api/JsonError.h"
#include "api/RecordParsers.h"
#include "api/RestClient.h"

#include <cstdint>
#include <cstdlib>

using namespace kaorvalis::api;

namespace {

template <typename Parse> void parseQuietly(Parse parse, const JsonValue* object)
{
    try {
        (void)parse(object);
    } catch (const JsonTypeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = decodeBody(body, size % 2 ? QByteArrayLiteral("ISO-8859-1") : QByteArray());
    const auto value = parseJson(text);
    if (!value) {
        return 0;
    }
    const auto again = parseJson(value->toJson());
    if (!again || !(*again == *value)) {
        std::abort();
    }
    if (!value->isObject()) {
        return 0;
    }
    const JsonValue* object = &*value;
    parseQuietly(ParsePagamento, object);
    parseQuietly(ParseListaPagamentos, object);
    parseQuietly(ParseRejeitarPagamentoResponse, object);
    parseQuietly(ParseCliente, object);
    parseQuietly(ParseListaClientes, object);
    parseQuietly(ParsePOS, object);
    parseQuietly(ParseListaPOS, object);
    parseQuietly(ParseExcluirPOSResponse, object);
    try {
        (void)value->valueAt(QStringLiteral("data[0].payment_order.amount"));
    } catch (const kaorvalis::Error&) {
    }
    return 0;
}
