/*
 * Turns each payment, client and POS operation into one REST exchange over a single shared client,
 * request and response. Each record operation calls its JSON twin, which builds a resource path
 * and, for writes, a JSON body with the helpers below, then hands them to requisitar. requisitar
 * resets the shared request through PrepararRequisicao, which refuses to build anything while a
 * configuration error is recorded, sends it, keeps the answer in FResponse and parses it. The
 * record operation passes the parsed object, or null, to the matching parser. applyEnvironment and
 * setTimeouts change state that every later call reads, so they belong before calls, never during
 * one.
 */
#include "api/TDTOrvalis.h"

#include "api/ApiConfiguration.h"
#include "api/JsonError.h"
#include "api/RecordParsers.h"
#include "api/RestError.h"

namespace kaorvalis::api {

namespace {

// The content type requisitar gives every request that carries a JSON body.
constexpr char16_t kContentTypeJson[] = u"application/json";

// The pointer is used inside the same full expression that holds the temporary optional returned
// by the JSON twin, so the value it points to is still alive while the parser reads it.
const JsonValue* objectOrNone(const std::optional<JsonValue>& answer)
{
    return answer ? &*answer : nullptr;
}

// Builds the payment order under the platform's field names; a POSId of 0 goes out as JSON null
// rather than 0, and every other field is sent as given, empty strings included.
JsonValue paymentOrderBody(const QString& ClienteChave, std::int32_t POSId, const QString& TransactionType,
                           std::int32_t InstallmentCount, std::int32_t InstallmentType, long double Amount,
                           const QString& OrderID, const QString& Description)
{
    JsonValue body = JsonValue::object();
    body.add(QStringLiteral("cliente_chave"), JsonValue::string(ClienteChave));
    body.add(QStringLiteral("pos_id"), POSId != 0 ? JsonValue::integer(POSId) : JsonValue::null());
    body.add(QStringLiteral("transaction_type"), JsonValue::string(TransactionType));
    body.add(QStringLiteral("installment_count"), JsonValue::integer(InstallmentCount));
    body.add(QStringLiteral("installment_type"), JsonValue::integer(InstallmentType));
    body.add(QStringLiteral("amount"), JsonValue::floating(Amount));
    body.add(QStringLiteral("order_id"), JsonValue::string(OrderID));
    body.add(QStringLiteral("description"), JsonValue::string(Description));
    return body;
}

// The same body serves creation (POST clientes) and update (PUT clientes/<key>), so both send all
// eight fields every time.
JsonValue clientBody(std::int32_t Ativo, const QString& CNPJ_CPF, const QString& NomeEmpresa, const QString& Contato,
                     std::int32_t LimitePOS, const QString& SitefEmpresa, const QString& SitefCNPJ_CPF,
                     const QString& SitefBanco)
{
    JsonValue body = JsonValue::object();
    body.add(QStringLiteral("ativo"), JsonValue::integer(Ativo));
    body.add(QStringLiteral("cnpj_cpf"), JsonValue::string(CNPJ_CPF));
    body.add(QStringLiteral("nome_empresa"), JsonValue::string(NomeEmpresa));
    body.add(QStringLiteral("contato"), JsonValue::string(Contato));
    body.add(QStringLiteral("limite_pos"), JsonValue::integer(LimitePOS));
    body.add(QStringLiteral("sitef_empresa"), JsonValue::string(SitefEmpresa));
    body.add(QStringLiteral("sitef_cnpj_cpf"), JsonValue::string(SitefCNPJ_CPF));
    body.add(QStringLiteral("sitef_banco"), JsonValue::string(SitefBanco));
    return body;
}

// Shared by creation and update of a terminal; status is always sent as 1 and callers have no way
// to set it.
JsonValue terminalBody(const QString& ClienteChave, const QString& Nome)
{
    JsonValue body = JsonValue::object();
    body.add(QStringLiteral("cliente_chave"), JsonValue::string(ClienteChave));
    body.add(QStringLiteral("status"), JsonValue::integer(1));
    body.add(QStringLiteral("nome"), JsonValue::string(Nome));
    return body;
}

// The only body sent with a DELETE; it carries nothing but the owning client's key.
JsonValue deletionBody(const QString& ClienteChave)
{
    JsonValue body = JsonValue::object();
    body.add(QStringLiteral("cliente_chave"), JsonValue::string(ClienteChave));
    return body;
}

// A default-constructed QDate is invalid and so no filter; the day after the cut-off is the first
// date that filters.
bool isDateFilter(const QDate& date)
{
    // The empty date and every date up to it mean "no filter".
    return date.isValid() && date > QDate(1899, 12, 30);
}

// Zero-pads each part to its ISO width: year 7, month 3, day 5 gives 0007-03-05. The result holds
// only digits and hyphens, so it needs no URL encoding.
QString isoDate(const QDate& date)
{
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QChar(u'0'))
        .arg(date.month(), 2, 10, QChar(u'0'))
        .arg(date.day(), 2, 10, QChar(u'0'));
}

// Builds the query in a fixed order. pos_id and page are always present, with an empty value when
// 0; client key and order ID appear only when not empty and are URL-encoded; each date appears
// only when isDateFilter accepts it. Example: no key, POS 0, no order, page 2, no dates gives
// "pagamentos?" + "pos_id=&" + "page=2&", then the chop leaves pagamentos?pos_id=&page=2.
QString listarPagamentosResource(const QString& aClienteChave, std::int32_t aPOSId, const QString& aOrderID,
                                 std::int32_t aPage, const QDate& aDataInicial, const QDate& aDataFinal)
{
    QString resource = QStringLiteral("pagamentos?");
    if (!aClienteChave.isEmpty()) {
        resource += QStringLiteral("cliente_chave=") + TDTOrvalis::URLEncode(aClienteChave) + u'&';
    }
    resource += QStringLiteral("pos_id=") + (aPOSId != 0 ? QString::number(aPOSId) : QString()) + u'&';
    if (!aOrderID.isEmpty()) {
        resource += QStringLiteral("order_id=") + TDTOrvalis::URLEncode(aOrderID) + u'&';
    }
    resource += QStringLiteral("page=") + (aPage != 0 ? QString::number(aPage) : QString()) + u'&';
    if (isDateFilter(aDataInicial)) {
        resource += QStringLiteral("data_inicial=") + isoDate(aDataInicial) + u'&';
    }
    if (isDateFilter(aDataFinal)) {
        resource += QStringLiteral("data_final=") + isoDate(aDataFinal) + u'&';
    }
    // Every appended parameter ends in "&", so the last separator is dropped here.
    if (resource.endsWith(u'&')) {
        resource.chop(1);
    }
    return resource;
}

// Client keys are encoded in paths and queries: a key holding "/", "?", "#" or "&" would
// otherwise address another resource. Keys of letters and digits go out unchanged.
QString clienteResource(const QString& Chave)
{
    return QStringLiteral("clientes/") + TDTOrvalis::URLEncode(Chave);
}

QString listarPOSResource(const QString& ClienteChave)
{
    // An empty key still sends cliente_chave= with no value.
    return QStringLiteral("pos?cliente_chave=") + TDTOrvalis::URLEncode(ClienteChave);
}

// Addresses a terminal for detail, update and delete alike; the number needs no encoding.
QString posResource(std::int32_t APOSId)
{
    return QStringLiteral("pos/") + QString::number(APOSId);
}

// Payments are addressed by their unique id both here (detail) and in cancelarResource (the PUT
// that rejects them).
QString pagamentoResource(std::int32_t UniqueId)
{
    return QStringLiteral("pagamentos/by-uniqueid/") + QString::number(UniqueId);
}

QString cancelarResource(std::int32_t UniqueId)
{
    return QStringLiteral("pagamentos/cancelar/") + QString::number(UniqueId);
}

} // namespace

// The token stays empty until SetToken or applyEnvironment supplies one.
TDTOrvalis::TDTOrvalis(QObject* AOwner) : QObject(AOwner), FBaseURL(builtInBaseURL())
{
    FClient.setBaseUrl(FBaseURL);
}

TDTOrvalis::~TDTOrvalis() = default;

QString TDTOrvalis::builtInBaseURL()
{
    return QStringLiteral(KAORVALIS_API_BASE_URL);
}

QString TDTOrvalis::builtInToken()
{
    return QStringLiteral(KAORVALIS_API_TOKEN);
}

void TDTOrvalis::applyEnvironment()
{
    // The current values are the base that loadApiSettings overlays; the CA file starts empty, so
    // the client ends with whatever CA file the settings produce.
    ApiSettings current{FBaseURL, FToken, QString(), FConnectTimeoutMs, FReadTimeoutMs};
    try {
        const ApiSettings settings = loadApiSettings(std::move(current));
        FBaseURL = settings.baseUrl;
        FToken = settings.token;
        FClient.setCaFile(settings.caFile);
        // Goes through setTimeouts so the stored values and the client's own stay equal.
        setTimeouts(settings.connectTimeoutMs, settings.readTimeoutMs);
        // A successful load lifts any earlier refusal.
        FConfigurationError.clear();
    } catch (const ConfigurationError& e) {
        // Base URL, CA file and time-outs keep their previous values; only the token is dropped
        // and the message recorded, which PrepararRequisicao turns into a NotSent error on every
        // call.
        FToken.clear();
        FConfigurationError = e.message();
    }
}

// The copies kept here are what connectTimeoutMs and readTimeoutMs report, and applyEnvironment
// feeds them back to loadApiSettings as the current values.
void TDTOrvalis::setTimeouts(int connectMs, int readMs)
{
    FConnectTimeoutMs = connectMs;
    FReadTimeoutMs = readMs;
    FClient.setTimeouts(connectMs, readMs);
}

QString TDTOrvalis::URLEncode(const QString& text)
{
    // Bit n stands for U+0020 + n: space ! # $ % & ' ( ) * + , / : ; = ? @ [ ]
    static constexpr std::uint64_t kEscaped = [] {
        std::uint64_t set = 0;
        for (const char c :
             {' ', '!', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '/', ':', ';', '=', '?', '@', '[', ']'}) {
            set |= std::uint64_t{1} << (c - 0x20);
        }
        return set;
    }();
    // Example: "&" is 0x26, bit 6 is set, so it becomes %26; "A" is 0x41, bit 33 is clear, so it
    // stays. The range test before the shift keeps the shift between 0 and 63. Controls, lowercase
    // letters and non-ASCII characters pass through here untouched and are left to the client's
    // URL normalization.
    return percentEncode(text, [](QStringView s, qsizetype i) {
        const char16_t u = s[i].unicode();
        return u < 0x20 || u > 0x5F || ((kEscaped >> (u - 0x20)) & 1) == 0;
    });
}

void TDTOrvalis::PrepararRequisicao(const QString& resource, RestMethod method)
{
    if (!FConfigurationError.isEmpty()) {
        // Raised before a byte is built, so the send's guard knows that no payment can exist.
        throw RestError(RestErrorKind::NotSent, FConfigurationError);
    }
    // Set again on every call so that a base URL changed by setBaseURL or applyEnvironment is used
    // without rebuilding the client.
    FClient.setBaseUrl(FBaseURL);
    FRequest.setResource(resource);
    FRequest.setMethod(method);
    // The request object is reused, so earlier headers and an earlier body are cleared before this
    // call's are added; without clearBody a GET after a POST would carry the previous JSON.
    FRequest.clearParams();
    // Added even when the token is empty, giving just "Bearer ".
    FRequest.addHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + FToken);
    FRequest.clearBody();
}

std::optional<JsonValue> TDTOrvalis::requisitar(const QString& resource, RestMethod method,
                                                const std::optional<JsonValue>& body)
{
    // Preparing first means a configuration error throws before the body is serialized or anything
    // is sent.
    PrepararRequisicao(resource, method);
    if (body) {
        // Serialization runs before execute, so a failure in it leaves no request on the wire.
        FRequest.setBody(body->toJson(), QString::fromUtf16(kContentTypeJson));
    }
    // Reset before executing: when execute throws, for a transport failure or a 5xx answer alike,
    // the assignment below never happens and Response() shows status 0 and no content instead of
    // the previous call's answer.
    FResponse = RestResponse{};
    FResponse = FClient.execute(FRequest);
    // Every status below 500 reaches here, 4xx included, so the parsed object may describe an
    // error rather than the record asked for.
    std::optional<JsonValue> answer = parseJson(FResponse.content);
    // JSON that is an array, string, number or literal is rejected; only objects go on to the
    // parsers.
    if (answer && !answer->isObject()) {
        throw JsonTypeError();
    }
    return answer;
}

// Each record operation differs from its JSON twin only in handing the object, or null when the
// answer was not JSON, to a parser; the returned record belongs to the caller.
std::unique_ptr<TPagamento> TDTOrvalis::CriarPagamento(const QString& ClienteChave, std::int32_t POSId,
                                                       const QString& TransactionType, std::int32_t InstallmentCount,
                                                       std::int32_t InstallmentType, long double Amount,
                                                       const QString& OrderID, const QString& Description)
{
    return ParsePagamento(objectOrNone(CriarPagamentoJSON(ClienteChave, POSId, TransactionType, InstallmentCount,
                                                          InstallmentType, Amount, OrderID, Description)));
}

// Once execute has started, mayHaveTakenEffect reports a failure of this call as possibly having
// created a payment, so a blind retry risks a duplicate.
std::optional<JsonValue> TDTOrvalis::CriarPagamentoJSON(const QString& ClienteChave, std::int32_t POSId,
                                                        const QString& TransactionType, std::int32_t InstallmentCount,
                                                        std::int32_t InstallmentType, long double Amount,
                                                        const QString& OrderID, const QString& Description)
{
    return requisitar(QStringLiteral("pagamentos"), RestMethod::Post,
                      paymentOrderBody(ClienteChave, POSId, TransactionType, InstallmentCount, InstallmentType, Amount,
                                       OrderID, Description));
}

std::unique_ptr<TListaPagamentos> TDTOrvalis::ListarPagamentos(const QString& aClienteChave, std::int32_t aPOSId,
                                                               const QString& aOrderID, std::int32_t aPage,
                                                               const QDate& aDataInicial, const QDate& aDataFinal)
{
    return ParseListaPagamentos(
        objectOrNone(ListarPagamentosJSON(aClienteChave, aPOSId, aOrderID, aPage, aDataInicial, aDataFinal)));
}

// A GET whose filters all travel in the query; no body is sent.
std::optional<JsonValue> TDTOrvalis::ListarPagamentosJSON(const QString& aClienteChave, std::int32_t aPOSId,
                                                          const QString& aOrderID, std::int32_t aPage,
                                                          const QDate& aDataInicial, const QDate& aDataFinal)
{
    return requisitar(listarPagamentosResource(aClienteChave, aPOSId, aOrderID, aPage, aDataInicial, aDataFinal),
                      RestMethod::Get);
}

std::unique_ptr<TPagamento> TDTOrvalis::DetalharPagamento(std::int32_t UniqueId)
{
    return ParsePagamento(objectOrNone(DetalharPagamentoJSON(UniqueId)));
}

std::optional<JsonValue> TDTOrvalis::DetalharPagamentoJSON(std::int32_t UniqueId)
{
    return requisitar(pagamentoResource(UniqueId), RestMethod::Get);
}

std::unique_ptr<TRejeitarPagamentoResponse> TDTOrvalis::RejeitarPagamento(std::int32_t UniqueId)
{
    return ParseRejeitarPagamentoResponse(objectOrNone(RejeitarPagamentoJSON(UniqueId)));
}

// Rejection is a PUT with no body on pagamentos/cancelar/<id>.
std::optional<JsonValue> TDTOrvalis::RejeitarPagamentoJSON(std::int32_t UniqueId)
{
    return requisitar(cancelarResource(UniqueId), RestMethod::Put);
}

std::unique_ptr<TCliente> TDTOrvalis::CriarCliente(std::int32_t Ativo, const QString& CNPJ_CPF,
                                                   const QString& NomeEmpresa, const QString& Contato,
                                                   std::int32_t LimitePOS, const QString& SitefEmpresa,
                                                   const QString& SitefCNPJ_CPF, const QString& SitefBanco)
{
    return ParseCliente(objectOrNone(
        CriarClienteJSON(Ativo, CNPJ_CPF, NomeEmpresa, Contato, LimitePOS, SitefEmpresa, SitefCNPJ_CPF, SitefBanco)));
}

std::optional<JsonValue> TDTOrvalis::CriarClienteJSON(std::int32_t Ativo, const QString& CNPJ_CPF,
                                                      const QString& NomeEmpresa, const QString& Contato,
                                                      std::int32_t LimitePOS, const QString& SitefEmpresa,
                                                      const QString& SitefCNPJ_CPF, const QString& SitefBanco)
{
    return requisitar(
        QStringLiteral("clientes"), RestMethod::Post,
        clientBody(Ativo, CNPJ_CPF, NomeEmpresa, Contato, LimitePOS, SitefEmpresa, SitefCNPJ_CPF, SitefBanco));
}

std::unique_ptr<TListaClientes> TDTOrvalis::ListarClientes()
{
    return ParseListaClientes(objectOrNone(ListarClientesJSON()));
}

std::optional<JsonValue> TDTOrvalis::ListarClientesJSON()
{
    return requisitar(QStringLiteral("clientes"), RestMethod::Get);
}

std::unique_ptr<TCliente> TDTOrvalis::DetalharCliente(const QString& Chave)
{
    return ParseCliente(objectOrNone(DetalharClienteJSON(Chave)));
}

std::optional<JsonValue> TDTOrvalis::DetalharClienteJSON(const QString& Chave)
{
    return requisitar(clienteResource(Chave), RestMethod::Get);
}

std::unique_ptr<TCliente> TDTOrvalis::AtualizarCliente(const QString& Chave, std::int32_t Ativo,
                                                       const QString& CNPJ_CPF, const QString& NomeEmpresa,
                                                       const QString& Contato, std::int32_t LimitePOS,
                                                       const QString& SitefEmpresa, const QString& SitefCNPJ_CPF,
                                                       const QString& SitefBanco)
{
    return ParseCliente(objectOrNone(AtualizarClienteJSON(Chave, Ativo, CNPJ_CPF, NomeEmpresa, Contato, LimitePOS,
                                                          SitefEmpresa, SitefCNPJ_CPF, SitefBanco)));
}

std::optional<JsonValue> TDTOrvalis::AtualizarClienteJSON(const QString& Chave, std::int32_t Ativo,
                                                          const QString& CNPJ_CPF, const QString& NomeEmpresa,
                                                          const QString& Contato, std::int32_t LimitePOS,
                                                          const QString& SitefEmpresa, const QString& SitefCNPJ_CPF,
                                                          const QString& SitefBanco)
{
    // Same body as creation; the key travels in the path, encoded by clienteResource, and not in
    // the body.
    return requisitar(
        clienteResource(Chave), RestMethod::Put,
        clientBody(Ativo, CNPJ_CPF, NomeEmpresa, Contato, LimitePOS, SitefEmpresa, SitefCNPJ_CPF, SitefBanco));
}

std::unique_ptr<TPOS> TDTOrvalis::CriarPOS(const QString& ClienteChave, const QString& Nome)
{
    return ParsePOS(objectOrNone(CriarPOSJSON(ClienteChave, Nome)));
}

std::optional<JsonValue> TDTOrvalis::CriarPOSJSON(const QString& ClienteChave, const QString& Nome)
{
    // Creation sends the owning client's key and the name in the body; the status field is fixed
    // by terminalBody.
    return requisitar(QStringLiteral("pos"), RestMethod::Post, terminalBody(ClienteChave, Nome));
}

std::unique_ptr<TListaPOS> TDTOrvalis::ListarPOS(const QString& ClienteChave)
{
    return ParseListaPOS(objectOrNone(ListarPOSJSON(ClienteChave)));
}

std::optional<JsonValue> TDTOrvalis::ListarPOSJSON(const QString& ClienteChave)
{
    return requisitar(listarPOSResource(ClienteChave), RestMethod::Get);
}

std::unique_ptr<TPOS> TDTOrvalis::DetalharPOS(std::int32_t APOSId)
{
    return ParsePOS(objectOrNone(DetalharPOSJSON(APOSId)));
}

std::optional<JsonValue> TDTOrvalis::DetalharPOSJSON(std::int32_t APOSId)
{
    return requisitar(posResource(APOSId), RestMethod::Get);
}

std::unique_ptr<TPOS> TDTOrvalis::AtualizarPOS(std::int32_t APOSId, const QString& ClienteChave, const QString& Nome)
{
    return ParsePOS(objectOrNone(AtualizarPOSJSON(APOSId, ClienteChave, Nome)));
}

std::optional<JsonValue> TDTOrvalis::AtualizarPOSJSON(std::int32_t APOSId, const QString& ClienteChave,
                                                      const QString& Nome)
{
    // Update names the terminal by id in the path and repeats client key and name in the body.
    return requisitar(posResource(APOSId), RestMethod::Put, terminalBody(ClienteChave, Nome));
}

std::unique_ptr<TExcluirPOSResponse> TDTOrvalis::ExcluirPOS(std::int32_t APOSId, const QString& ClienteChave)
{
    return ParseExcluirPOSResponse(objectOrNone(ExcluirPOSJSON(APOSId, ClienteChave)));
}

std::optional<JsonValue> TDTOrvalis::ExcluirPOSJSON(std::int32_t APOSId, const QString& ClienteChave)
{
    // A DELETE that carries a JSON body: the terminal id goes in the path and the owning client's
    // key in the body.
    return requisitar(posResource(APOSId), RestMethod::Delete, deletionBody(ClienteChave));
}

} // namespace kaorvalis::api
