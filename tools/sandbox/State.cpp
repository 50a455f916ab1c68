/*
 * Turns the sandbox's clients, POS terminals, payments and id counters into the JSON object stored
 * in the state file and back, and looks records up by key or id. Clients and terminals are written
 * in the same shape the API answers with; payments add cliente_chave, outcome and consults, which
 * toJson, used for answers, leaves out. Reading is strict: a missing array or object, a record
 * without an id, or an unknown outcome raises SandboxError through corrupt. loadState seeds a demo
 * client and terminal when the file is absent, and saveState writes through QSaveFile so a failed
 * write leaves the old file in place.
 */
#include "sandbox/State.h"

#include "api/JsonReaders.h"
#include "sandbox/SandboxError.h"
#include "sandbox/Validation.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <utility>

namespace kaorvalis::sandbox {

using api::JSONInt;
using api::JSONStr;
using api::JsonValue;

namespace {

// One table serves both directions, and these names are what the state file stores in a payment's
// outcome member.
constexpr std::array<std::pair<Outcome, const char16_t*>, 6> kOutcomeNames{{
    {Outcome::Normal, u"normal"},
    {Outcome::DeclinedAfterAuthorisation, u"declined_after_authorisation"},
    {Outcome::PendingForever, u"pending_forever"},
    {Outcome::DetailUnavailable, u"detail_unavailable"},
    {Outcome::CancelledAtTerminal, u"cancelled_at_terminal"},
    {Outcome::IsoDateTime, u"iso_date_time"},
}};

JsonValue text(const QString& value)
{
    return JsonValue::string(value);
}

// Used only for a terminal's deleted_at. Every other empty text is written as an empty string, not
// null.
JsonValue textOrNull(const QString& value)
{
    return value.isEmpty() ? JsonValue::null() : JsonValue::string(value);
}

// An absent pos_id is written as null, in both payment_order and payment_data.
JsonValue integerOrNull(const std::optional<std::int32_t>& value)
{
    return value ? JsonValue::integer(*value) : JsonValue::null();
}

// Marked noreturn, so the readers below need no value after calling it. Every structural fault in
// the file ends in this SandboxError rather than an ApiError.
[[noreturn]] void corrupt(const QString& what)
{
    throw SandboxError(QStringLiteral("The state file is not one the sandbox wrote: %1").arg(what));
}

// Returns a reference into object, so the result must not outlive it; a missing member or a member
// of the wrong type counts as corruption.
const JsonValue& arrayMember(const JsonValue& object, QStringView name)
{
    const JsonValue* value = object.member(name);
    if (!value || !value->isArray()) {
        corrupt(QStringLiteral("\"%1\" is not an array").arg(name));
    }
    return *value;
}

// Same contract as arrayMember, for objects.
const JsonValue& objectMember(const JsonValue& object, QStringView name)
{
    const JsonValue* value = object.member(name);
    if (!value || !value->isObject()) {
        corrupt(QStringLiteral("\"%1\" is not an object").arg(name));
    }
    return *value;
}

// An absent member and an explicit null both mean no value; anything else is read through JSONInt.
std::optional<std::int32_t> nullableInt(const JsonValue& object, QStringView name)
{
    const JsonValue* value = object.member(name);
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    return JSONInt(&object, name);
}

} // namespace

// Falls back to normal for a value that is not in the table.
QString outcomeName(Outcome outcome)
{
    for (const auto& [value, name] : kOutcomeNames) {
        if (value == outcome) {
            return QString::fromUtf16(name);
        }
    }
    return QStringLiteral("normal");
}

// Exact, case-sensitive match. Unknown text gives nullopt, which fromStateJson treats as a corrupt
// file.
std::optional<Outcome> outcomeFromName(QStringView name)
{
    for (const auto& [value, text] : kOutcomeNames) {
        if (name == QStringView(text)) {
            return value;
        }
    }
    return std::nullopt;
}

// Every client carries status true, which fromJson ignores. Empty texts stay empty strings rather
// than null.
JsonValue Client::toJson() const
{
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("status"), JsonValue::boolean(true));
    o.add(QStringLiteral("ativo"), JsonValue::integer(ativo));
    o.add(QStringLiteral("cnpj_cpf"), text(cnpjCpf));
    o.add(QStringLiteral("nome_empresa"), text(nomeEmpresa));
    o.add(QStringLiteral("contato"), text(contato));
    o.add(QStringLiteral("limite_pos"), JsonValue::integer(limitePos));
    o.add(QStringLiteral("sitef_empresa"), text(sitefEmpresa));
    o.add(QStringLiteral("sitef_cnpj_cpf"), text(sitefCnpjCpf));
    o.add(QStringLiteral("sitef_banco"), text(sitefBanco));
    o.add(QStringLiteral("chave"), text(chave));
    o.add(QStringLiteral("softhouse_id"), JsonValue::integer(softhouseId));
    o.add(QStringLiteral("updated_at"), text(updatedAt));
    o.add(QStringLiteral("created_at"), text(createdAt));
    o.add(QStringLiteral("id"), JsonValue::integer(id));
    return o;
}

// Only id and chave are checked, because lookups rely on both: a non-positive id or an empty key
// makes the file corrupt.
Client Client::fromJson(const JsonValue& o)
{
    Client c;
    c.id = JSONInt(&o, u"id");
    c.chave = JSONStr(&o, u"chave");
    c.ativo = JSONInt(&o, u"ativo");
    c.cnpjCpf = JSONStr(&o, u"cnpj_cpf");
    c.nomeEmpresa = JSONStr(&o, u"nome_empresa");
    c.contato = JSONStr(&o, u"contato");
    c.limitePos = JSONInt(&o, u"limite_pos");
    c.sitefEmpresa = JSONStr(&o, u"sitef_empresa");
    c.sitefCnpjCpf = JSONStr(&o, u"sitef_cnpj_cpf");
    c.sitefBanco = JSONStr(&o, u"sitef_banco");
    c.softhouseId = JSONInt(&o, u"softhouse_id");
    c.createdAt = JSONStr(&o, u"created_at");
    c.updatedAt = JSONStr(&o, u"updated_at");
    if (c.id <= 0 || c.chave.isEmpty()) {
        corrupt(QStringLiteral("a client without id or key"));
    }
    return c;
}

// deleted_at is null while deletedAt is empty, and holds the deletion time once deleteTerminal
// sets it.
JsonValue Terminal::toJson() const
{
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("status"), JsonValue::integer(status));
    o.add(QStringLiteral("banco"), text(banco));
    o.add(QStringLiteral("chave"), text(chave));
    o.add(QStringLiteral("cliente_id"), JsonValue::integer(clienteId));
    o.add(QStringLiteral("created_at"), text(createdAt));
    o.add(QStringLiteral("updated_at"), text(updatedAt));
    o.add(QStringLiteral("date_ativacao"), text(dateAtivacao));
    o.add(QStringLiteral("deleted_at"), textOrNull(deletedAt));
    o.add(QStringLiteral("id"), JsonValue::integer(id));
    o.add(QStringLiteral("nome"), text(nome));
    return o;
}

// Only the id is checked; clienteId is taken as stored, without looking for the client.
Terminal Terminal::fromJson(const JsonValue& o)
{
    Terminal t;
    t.id = JSONInt(&o, u"id");
    t.chave = JSONStr(&o, u"chave");
    t.clienteId = JSONInt(&o, u"cliente_id");
    t.status = JSONInt(&o, u"status");
    t.nome = JSONStr(&o, u"nome");
    t.banco = JSONStr(&o, u"banco");
    t.createdAt = JSONStr(&o, u"created_at");
    t.updatedAt = JSONStr(&o, u"updated_at");
    t.dateAtivacao = JSONStr(&o, u"date_ativacao");
    t.deletedAt = JSONStr(&o, u"deleted_at");
    if (t.id <= 0) {
        corrupt(QStringLiteral("a terminal without id"));
    }
    return t;
}

// pos_id appears under both payment_order and payment_data. A pending payment's card fields are
// written as empty strings until authorise fills them.
JsonValue Payment::toJson() const
{
    JsonValue order = JsonValue::object();
    order.add(QStringLiteral("pos_id"), integerOrNull(posId));
    order.add(QStringLiteral("installment_type"), JsonValue::integer(installmentType));
    order.add(QStringLiteral("transaction_type"), text(transactionType));
    order.add(QStringLiteral("installment_count"), JsonValue::integer(installmentCount));
    order.add(QStringLiteral("amount"), JsonValue::number(amount));
    order.add(QStringLiteral("order_id"), text(orderId));
    order.add(QStringLiteral("description"), text(description));

    JsonValue data = JsonValue::object();
    data.add(QStringLiteral("pos_id"), integerOrNull(posId));
    data.add(QStringLiteral("id_payment"), text(idPayment));
    data.add(QStringLiteral("cardholder_name"), text(cardholderName));
    data.add(QStringLiteral("brand"), text(brand));
    data.add(QStringLiteral("nsu"), text(nsu));
    data.add(QStringLiteral("authorization_code"), text(authorizationCode));
    data.add(QStringLiteral("authorization_date_time"), text(authorizationDateTime));
    data.add(QStringLiteral("acquirer_banco"), text(acquirerBanco));
    data.add(QStringLiteral("acquirer_cnpj"), text(acquirerCnpj));

    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("payment_uniqueid"), JsonValue::integer(uniqueid));
    o.add(QStringLiteral("created_at"), text(createdAt));
    o.add(QStringLiteral("payment_status"), JsonValue::integer(status));
    o.add(QStringLiteral("payment_message"), text(message));
    o.add(QStringLiteral("payment_order"), std::move(order));
    o.add(QStringLiteral("payment_data"), std::move(data));
    return o;
}

// Adds the three fields only the state needs, so after a restart each payment keeps its scripted
// life and consult count.
JsonValue Payment::toStateJson() const
{
    JsonValue o = toJson();
    o.add(QStringLiteral("cliente_chave"), text(clienteChave));
    o.add(QStringLiteral("outcome"), text(outcomeName(outcome)));
    o.add(QStringLiteral("consults"), JsonValue::integer(consults));
    return o;
}

// The unique id and outcome are checked first. A bad amount raises ApiError from the shared
// validator, and this turns it into corruption so that loading reports a single kind of error.
Payment Payment::fromStateJson(const JsonValue& o)
{
    Payment p;
    p.uniqueid = JSONInt(&o, u"payment_uniqueid");
    p.createdAt = JSONStr(&o, u"created_at");
    p.status = JSONInt(&o, u"payment_status");
    p.message = JSONStr(&o, u"payment_message");
    p.clienteChave = JSONStr(&o, u"cliente_chave");
    const std::optional<Outcome> outcome = outcomeFromName(JSONStr(&o, u"outcome"));
    if (p.uniqueid <= 0 || !outcome) {
        corrupt(QStringLiteral("a payment without unique id or outcome"));
    }
    p.outcome = *outcome;
    p.consults = JSONInt(&o, u"consults");

    const JsonValue& order = objectMember(o, u"payment_order");
    p.posId = nullableInt(order, u"pos_id");
    p.installmentType = JSONInt(&order, u"installment_type");
    p.transactionType = JSONStr(&order, u"transaction_type");
    p.installmentCount = JSONInt(&order, u"installment_count");
    try {
        p.amount = requiredAmount(order, u"amount").literal;
    } catch (const ApiError&) {
        corrupt(QStringLiteral("payment %1 has no valid amount").arg(p.uniqueid));
    }
    p.orderId = JSONStr(&order, u"order_id");
    p.description = JSONStr(&order, u"description");

    const JsonValue& data = objectMember(o, u"payment_data");
    p.idPayment = JSONStr(&data, u"id_payment");
    p.cardholderName = JSONStr(&data, u"cardholder_name");
    p.brand = JSONStr(&data, u"brand");
    p.nsu = JSONStr(&data, u"nsu");
    p.authorizationCode = JSONStr(&data, u"authorization_code");
    p.authorizationDateTime = JSONStr(&data, u"authorization_date_time");
    p.acquirerBanco = JSONStr(&data, u"acquirer_banco");
    p.acquirerCnpj = JSONStr(&data, u"acquirer_cnpj");
    return p;
}

// Builds the state used when no file exists: one demo client with the fixed kDemoClientKey and its
// terminal, which must get kDemoTerminalId from the counter. Q_ASSERT checks that only in debug
// builds.
State State::seeded(const QString& now)
{
    State s;
    Client demo;
    demo.id = s.nextClientId++;
    demo.chave = QString::fromUtf16(kDemoClientKey);
    demo.cnpjCpf = QStringLiteral("11222333000181");
    demo.nomeEmpresa = QStringLiteral("Loja Demonstração Sandbox");
    demo.contato = QStringLiteral("Suporte");
    demo.sitefEmpresa = QStringLiteral("00000000");
    demo.sitefCnpjCpf = QStringLiteral("11222333000181");
    demo.sitefBanco = QStringLiteral("Banco Sandbox");
    demo.createdAt = now;
    demo.updatedAt = now;
    s.clients.push_back(demo);

    Terminal pos;
    pos.id = s.nextTerminalId++;
    Q_ASSERT(pos.id == kDemoTerminalId);
    pos.chave = QStringLiteral("pos-demo-0001");
    pos.clienteId = demo.id;
    pos.nome = QStringLiteral("POS Demo");
    pos.banco = demo.sitefBanco;
    pos.createdAt = now;
    pos.updatedAt = now;
    pos.dateAtivacao = now;
    s.terminals.push_back(pos);
    return s;
}

// Linear scans over the state's containers. The returned pointer refers into them, and null means
// not found.
Client* State::clientByKey(QStringView chave)
{
    for (Client& c : clients) {
        if (c.chave == chave) {
            return &c;
        }
    }
    return nullptr;
}

Client* State::clientById(std::int32_t id)
{
    for (Client& c : clients) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// Skips soft-deleted terminals, so callers that look a terminal up by id treat a deleted one as
// absent.
Terminal* State::terminal(std::int32_t id)
{
    for (Terminal& t : terminals) {
        if (t.id == id && !t.deleted()) {
            return &t;
        }
    }
    return nullptr;
}

Payment* State::payment(std::int32_t uniqueid)
{
    for (Payment& p : payments) {
        if (p.uniqueid == uniqueid) {
            return &p;
        }
    }
    return nullptr;
}

// These member names are the file format: pos holds terminals, and pagamentos holds payments with
// their state-only fields.
JsonValue State::toJson() const
{
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("next_client_id"), JsonValue::integer(nextClientId));
    o.add(QStringLiteral("next_pos_id"), JsonValue::integer(nextTerminalId));
    o.add(QStringLiteral("next_payment_uniqueid"), JsonValue::integer(nextUniqueid));
    o.add(QStringLiteral("next_id_payment"), JsonValue::integer(nextPaymentId));
    o.add(QStringLiteral("next_nsu"), JsonValue::integer(nextNsu));
    JsonValue& c = o.add(QStringLiteral("clientes"), JsonValue::array());
    for (const Client& client : clients) {
        c.append(client.toJson());
    }
    JsonValue& t = o.add(QStringLiteral("pos"), JsonValue::array());
    for (const Terminal& terminal : terminals) {
        t.append(terminal.toJson());
    }
    JsonValue& p = o.add(QStringLiteral("pagamentos"), JsonValue::array());
    for (const Payment& payment : payments) {
        p.append(payment.toStateJson());
    }
    return o;
}

State State::fromJson(const JsonValue& o)
{
    State s;
    s.nextClientId = JSONInt(&o, u"next_client_id");
    s.nextTerminalId = JSONInt(&o, u"next_pos_id");
    s.nextUniqueid = JSONInt(&o, u"next_payment_uniqueid");
    s.nextPaymentId = JSONInt(&o, u"next_id_payment");
    s.nextNsu = JSONInt(&o, u"next_nsu");
    const JsonValue& c = arrayMember(o, u"clientes");
    // Records load in file order, which is also the order the list resources answer in.
    for (qsizetype i = 0; i < c.size(); ++i) {
        s.clients.push_back(Client::fromJson(c.at(i)));
    }
    const JsonValue& t = arrayMember(o, u"pos");
    for (qsizetype i = 0; i < t.size(); ++i) {
        s.terminals.push_back(Terminal::fromJson(t.at(i)));
    }
    const JsonValue& p = arrayMember(o, u"pagamentos");
    for (qsizetype i = 0; i < p.size(); ++i) {
        s.payments.push_back(Payment::fromStateJson(p.at(i)));
    }
    // Ids only ever grow: a counter behind a stored record would hand out its id again.
    for (const Client& client : s.clients) {
        // Example: next_client_id stored as 3 with a client of id 7 becomes 8.
        s.nextClientId = std::max(s.nextClientId, client.id + 1);
    }
    for (const Terminal& terminal : s.terminals) {
        s.nextTerminalId = std::max(s.nextTerminalId, terminal.id + 1);
    }
    for (const Payment& payment : s.payments) {
        s.nextUniqueid = std::max(s.nextUniqueid, payment.uniqueid + 1);
        // Text that parseDecimal rejects leaves the counter as it is.
        if (const auto id = parseDecimal(payment.idPayment)) {
            s.nextPaymentId = std::max(s.nextPaymentId, *id + 1);
        }
        if (const auto nsu = parseDecimal(payment.nsu)) {
            s.nextNsu = std::max(s.nextNsu, *nsu + 1);
        }
    }
    // Only these two counters get a floor of 1; the others keep whatever the file and the records
    // give them.
    s.nextPaymentId = std::max(s.nextPaymentId, 1);
    s.nextNsu = std::max(s.nextNsu, 1);
    return s;
}

// An absent file yields the seeded state and nothing is written. An existing file that cannot be
// opened, or that is not a JSON object, raises SandboxError.
State loadState(const QString& path, const QString& now)
{
    QFile file(path);
    if (!file.exists()) {
        return State::seeded(now);
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw SandboxError(QStringLiteral("Cannot read the state file %1: %2").arg(path, file.errorString()));
    }
    const std::optional<JsonValue> parsed = api::parseJson(QString::fromUtf8(file.readAll()));
    if (!parsed || !parsed->isObject()) {
        throw SandboxError(QStringLiteral("The state file %1 is not a JSON object").arg(path));
    }
    return State::fromJson(*parsed);
}

void saveState(const State& state, const QString& path)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an error
    // part-way through leaves the previous state file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw SandboxError(QStringLiteral("Cannot write the state file %1: %2").arg(path, file.errorString()));
    }
    file.write(state.toJson().toJson().toUtf8());
    file.write("\n");
    if (!file.commit()) {
        throw SandboxError(QStringLiteral("Cannot write the state file %1: %2").arg(path, file.errorString()));
    }
}

} // namespace kaorvalis::sandbox
