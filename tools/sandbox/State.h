#pragma once

#include "api/Json.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace kaorvalis::sandbox {

// The platform's records as the sandbox keeps them. Each record writes itself in the answer
// shape the program's client parses; the state file holds those same shapes, with a few
// members of the sandbox's own beside them.

constexpr std::int32_t kPending = 1;
constexpr std::int32_t kAuthorised = 4;
constexpr std::int32_t kCancelled = 5;

/// What a payment will do, chosen at creation by the cents of its amount.
enum class Outcome {
    Normal,                     // pending, then authorised
    DeclinedAfterAuthorisation, // pending, then 5 with complete payment data (an NSU)
    PendingForever,             // pending until cancelled or forced
    DetailUnavailable,          // its detail answers 503
    CancelledAtTerminal,        // pending, then 5 without an NSU
    IsoDateTime,                // authorised with an ISO 8601 UTC date-time
};

QString outcomeName(Outcome outcome);
std::optional<Outcome> outcomeFromName(QStringView name);

struct Client
{
    std::int32_t id = 0;
    QString chave;
    std::int32_t ativo = 1;
    QString cnpjCpf;
    QString nomeEmpresa;
    QString contato;
    std::int32_t limitePos = 0; // 0: no limit
    QString sitefEmpresa;
    QString sitefCnpjCpf;
    QString sitefBanco;
    std::int32_t softhouseId = 1;
    QString createdAt;
    QString updatedAt;

    api::JsonValue toJson() const;
    static Client fromJson(const api::JsonValue& object);
};

struct Terminal
{
    std::int32_t id = 0;
    QString chave;
    std::int32_t clienteId = 0;
    std::int32_t status = 1;
    QString nome;
    QString banco;
    QString createdAt;
    QString updatedAt;
    QString dateAtivacao;
    QString deletedAt; // empty while the terminal exists; answered as null then

    bool deleted() const { return !deletedAt.isEmpty(); }
    api::JsonValue toJson() const;
    static Terminal fromJson(const api::JsonValue& object);
};

struct Payment
{
    std::int32_t uniqueid = 0;
    QString createdAt;
    std::int32_t status = kPending;
    QString message;
    QString clienteChave;
    Outcome outcome = Outcome::Normal;
    std::int32_t consults = 0;

    // The order, as it was asked.
    std::optional<std::int32_t> posId;
    std::int32_t installmentType = 0;
    QString transactionType;
    std::int32_t installmentCount = 1;
    QString amount; // the JSON number literal as it came
    QString orderId;
    QString description;

    // The authorisation, empty until the terminal and the acquirer answer.
    QString idPayment;
    QString cardholderName;
    QString brand;
    QString nsu;
    QString authorizationCode;
    QString authorizationDateTime;
    QString acquirerBanco;
    QString acquirerCnpj;

    /// The answer shape: the order and data parts are always objects, never null.
    api::JsonValue toJson() const;
    /// The answer shape plus the sandbox's own members.
    api::JsonValue toStateJson() const;
    static Payment fromStateJson(const api::JsonValue& object);
};

struct State
{
    std::vector<Client> clients;
    std::vector<Terminal> terminals;
    std::vector<Payment> payments;
    std::int32_t nextClientId = 1;
    std::int32_t nextTerminalId = 1;
    std::int32_t nextUniqueid = 1;
    std::int32_t nextPaymentId = 1;
    std::int32_t nextNsu = 1;

    /// A fresh platform with the demo client and its terminal, so that a payment can be sent at once.
    static State seeded(const QString& now);

    Client* clientByKey(QStringView chave);
    Client* clientById(std::int32_t id);
    /// A terminal that has not been deleted.
    Terminal* terminal(std::int32_t id);
    Payment* payment(std::int32_t uniqueid);

    api::JsonValue toJson() const;
    /// Raises SandboxError when the object is not a state the sandbox wrote.
    static State fromJson(const api::JsonValue& object);
};

constexpr char16_t kDemoClientKey[] = u"sandbox-demo";
constexpr std::int32_t kDemoTerminalId = 1;

/// The state kept in the file, or the seeded state when the file does not exist. Raises
/// SandboxError when it exists and cannot be read as a state.
State loadState(const QString& path, const QString& now);

/// Written to a temporary file beside it and renamed over it, so that a crash leaves either the
/// old state or the new one, never half a file. Raises SandboxError on failure.
void saveState(const State& state, const QString& path);

} // namespace kaorvalis::sandbox
