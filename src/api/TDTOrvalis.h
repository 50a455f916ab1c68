#pragma once

#include "api/Json.h"
#include "api/Records.h"
#include "api/RestClient.h"

#include <QDate>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace kaorvalis::api {

/// The program's only gateway to the Orvalis payment API. Owns one REST client, request and
/// response, reused by every call, so consecutive calls share one connection. Every operation
/// is synchronous and catches nothing: RestError for transport, TLS, time-out and 5xx answers,
/// JsonTypeError for an answer of the wrong JSON kind; mayHaveTakenEffect (RestError.h) tells
/// whether the platform may have acted on a failed call. Record operations return a new record
/// owned by the caller; each JSON twin sends the same request and returns the answer object, or
/// nothing when the answer was not JSON. One call at a time.
///
/// The main window creates it with itself as owner, then gives it the built-in token and lets
/// the environment override address and token:
///
///     DTOrvalis1 = new TDTOrvalis(this);
///     DTOrvalis1->SetToken(TDTOrvalis::builtInToken());
///     DTOrvalis1->applyEnvironment();
class TDTOrvalis : public QObject
{
    Q_OBJECT

public:
    explicit TDTOrvalis(QObject* AOwner = nullptr);
    ~TDTOrvalis() override;

    /// The address and token built in at compile time (CMake cache variables
    /// KAORVALIS_API_BASE_URL and KAORVALIS_API_TOKEN).
    static QString builtInBaseURL();
    static QString builtInToken();

    /// Applies the configuration file (/etc/kaorvalis/kaorvalis.conf, or the one KAORVALIS_CONFIG
    /// names) over BaseURL, Token, the CA file and the time-outs, then the environment:
    /// KAORVALIS_API_URL, KAORVALIS_API_TOKEN and KAORVALIS_CA_FILE, when set and not empty (a
    /// sandbox or staging platform). A configuration that cannot be used clears the token and
    /// every later call raises its message as a RestError of kind NotSent: nothing is sent.
    void applyEnvironment();

    /// Why calls are refused, or empty.
    const QString& configurationError() const { return FConfigurationError; }

    const QString& BaseURL() const { return FBaseURL; }
    void setBaseURL(const QString& url) { FBaseURL = url; }
    /// Never log or show it.
    const QString& Token() const { return FToken; }
    void SetToken(const QString& AToken) { FToken = AToken; }

    /// By default the platform is given 30000 ms to connect and 30000 ms between bytes.
    void setTimeouts(int connectMs, int readMs);
    int connectTimeoutMs() const { return FConnectTimeoutMs; }
    int readTimeoutMs() const { return FReadTimeoutMs; }

    /// The answer of the last call, its status and content as they came; status 0 when that call
    /// got no answer.
    const RestResponse& Response() const { return FResponse; }

    /// Percent-encodes the twenty characters that would change a query's or path's meaning
    /// (space ! # $ % & ' ( ) * + , / : ; = ? @ [ ]) as %XX; every other character is kept.
    static QString URLEncode(const QString& text);

    // Payments.
    std::unique_ptr<TPagamento> CriarPagamento(const QString& ClienteChave, std::int32_t POSId,
                                               const QString& TransactionType, std::int32_t InstallmentCount,
                                               std::int32_t InstallmentType, long double Amount, const QString& OrderID,
                                               const QString& Description);
    std::optional<JsonValue> CriarPagamentoJSON(const QString& ClienteChave, std::int32_t POSId,
                                                const QString& TransactionType, std::int32_t InstallmentCount,
                                                std::int32_t InstallmentType, long double Amount,
                                                const QString& OrderID, const QString& Description);
    /// A null or invalid date, or one not after 30 December 1899, is no filter.
    std::unique_ptr<TListaPagamentos> ListarPagamentos(const QString& aClienteChave, std::int32_t aPOSId,
                                                       const QString& aOrderID, std::int32_t aPage,
                                                       const QDate& aDataInicial, const QDate& aDataFinal);
    std::optional<JsonValue> ListarPagamentosJSON(const QString& aClienteChave, std::int32_t aPOSId,
                                                  const QString& aOrderID, std::int32_t aPage,
                                                  const QDate& aDataInicial, const QDate& aDataFinal);
    std::unique_ptr<TPagamento> DetalharPagamento(std::int32_t UniqueId);
    std::optional<JsonValue> DetalharPagamentoJSON(std::int32_t UniqueId);
    std::unique_ptr<TRejeitarPagamentoResponse> RejeitarPagamento(std::int32_t UniqueId);
    std::optional<JsonValue> RejeitarPagamentoJSON(std::int32_t UniqueId);

    // Clients.
    std::unique_ptr<TCliente> CriarCliente(std::int32_t Ativo, const QString& CNPJ_CPF, const QString& NomeEmpresa,
                                           const QString& Contato, std::int32_t LimitePOS, const QString& SitefEmpresa,
                                           const QString& SitefCNPJ_CPF, const QString& SitefBanco);
    std::optional<JsonValue> CriarClienteJSON(std::int32_t Ativo, const QString& CNPJ_CPF, const QString& NomeEmpresa,
                                              const QString& Contato, std::int32_t LimitePOS,
                                              const QString& SitefEmpresa, const QString& SitefCNPJ_CPF,
                                              const QString& SitefBanco);
    std::unique_ptr<TListaClientes> ListarClientes();
    std::optional<JsonValue> ListarClientesJSON();
    std::unique_ptr<TCliente> DetalharCliente(const QString& Chave);
    std::optional<JsonValue> DetalharClienteJSON(const QString& Chave);
    std::unique_ptr<TCliente> AtualizarCliente(const QString& Chave, std::int32_t Ativo, const QString& CNPJ_CPF,
                                               const QString& NomeEmpresa, const QString& Contato,
                                               std::int32_t LimitePOS, const QString& SitefEmpresa,
                                               const QString& SitefCNPJ_CPF, const QString& SitefBanco);
    std::optional<JsonValue> AtualizarClienteJSON(const QString& Chave, std::int32_t Ativo, const QString& CNPJ_CPF,
                                                  const QString& NomeEmpresa, const QString& Contato,
                                                  std::int32_t LimitePOS, const QString& SitefEmpresa,
                                                  const QString& SitefCNPJ_CPF, const QString& SitefBanco);

    // POS terminals.
    std::unique_ptr<TPOS> CriarPOS(const QString& ClienteChave, const QString& Nome);
    std::optional<JsonValue> CriarPOSJSON(const QString& ClienteChave, const QString& Nome);
    std::unique_ptr<TListaPOS> ListarPOS(const QString& ClienteChave);
    std::optional<JsonValue> ListarPOSJSON(const QString& ClienteChave);
    std::unique_ptr<TPOS> DetalharPOS(std::int32_t APOSId);
    std::optional<JsonValue> DetalharPOSJSON(std::int32_t APOSId);
    std::unique_ptr<TPOS> AtualizarPOS(std::int32_t APOSId, const QString& ClienteChave, const QString& Nome);
    std::optional<JsonValue> AtualizarPOSJSON(std::int32_t APOSId, const QString& ClienteChave, const QString& Nome);
    std::unique_ptr<TExcluirPOSResponse> ExcluirPOS(std::int32_t APOSId, const QString& ClienteChave);
    std::optional<JsonValue> ExcluirPOSJSON(std::int32_t APOSId, const QString& ClienteChave);

private:
    /// Resets the shared request for one call: base URL, resource, method, the Authorization
    /// header ("Bearer " and the token, sent as built) and no body.
    void PrepararRequisicao(const QString& resource, RestMethod method);

    /// Prepares, attaches the body, executes and parses the answer: nothing when it is not JSON,
    /// JsonTypeError when it is JSON but not an object.
    std::optional<JsonValue> requisitar(const QString& resource, RestMethod method,
                                        const std::optional<JsonValue>& body = std::nullopt);

    QString FBaseURL;
    QString FToken;
    QString FConfigurationError;
    int FConnectTimeoutMs = RestClient::kDefaultTimeoutMs;
    int FReadTimeoutMs = RestClient::kDefaultTimeoutMs;
    RestClient FClient;
    RestRequest FRequest;
    RestResponse FResponse;
};

} // namespace kaorvalis::api
