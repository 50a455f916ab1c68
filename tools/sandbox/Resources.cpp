// The platform's resources under /api: payments with their lifecycle, clients and POS terminals.
#include "sandbox/Platform.h"

#include "sandbox/Answers.h"
#include "sandbox/SandboxError.h"
#include "sandbox/Validation.h"

#include <QDate>
#include <QUuid>

#include <algorithm>
#include <array>

namespace kaorvalis::sandbox {

using api::JsonValue;

namespace {

// Used only for payments scripted as IsoDateTime: the pattern prints milliseconds and then the
// literal text 000Z, so a UTC time gets three more fractional digits and a trailing Z.
constexpr char16_t kIsoDateTimeFormat[] = u"yyyy-MM-dd'T'HH:mm:ss.zzz'000Z'";

// The cents of an amount that script a payment's life.
constexpr std::int64_t kCentsDeclined = 51;
constexpr std::int64_t kCentsPendingForever = 52;
constexpr std::int64_t kCentsDetailUnavailable = 53;
constexpr std::int64_t kCentsCancelledAtTerminal = 54;
constexpr std::int64_t kCentsIsoDateTime = 55;
// These two are handled in createPayment, not outcomeOfCents: 57 refuses the payment before
// anything is stored, while 56 stores it and still answers with an internal error.
constexpr std::int64_t kCentsCreateAnswerLost = 56;
constexpr std::int64_t kCentsCreateRefused = 57;

// authorise picks one entry from each list by the payment's unique id modulo three, so a given
// payment always shows the same brand and cardholder.
constexpr std::array<const char16_t*, 3> kBrands{u"VISA", u"MASTERCARD", u"ELO"};
constexpr std::array<const char16_t*, 3> kCardholders{u"MARIA S OLIVEIRA", u"JOAO P SANTOS", u"ANA C SOUZA"};
constexpr char16_t kAcquirerBanco[] = u"Banco Sandbox S.A.";
constexpr char16_t kAcquirerCnpj[] = u"12345678000195";

// Maps the last two digits of an amount's cents to the outcome stored with a new payment. Any
// value other than 51 to 55 gives Normal, so a payment created with 56 lives a normal life after
// its answer is lost.
Outcome outcomeOfCents(std::int64_t cents)
{
    switch (cents) {
    case kCentsDeclined:
        return Outcome::DeclinedAfterAuthorisation;
    case kCentsPendingForever:
        return Outcome::PendingForever;
    case kCentsDetailUnavailable:
        return Outcome::DetailUnavailable;
    case kCentsCancelledAtTerminal:
        return Outcome::CancelledAtTerminal;
    case kCentsIsoDateTime:
        return Outcome::IsoDateTime;
    default:
        return Outcome::Normal;
    }
}

// Reads an optional yyyy-MM-dd query parameter. An empty value means no bound, and text that QDate
// rejects, such as a month of 13, raises the unprocessable error naming the field.
std::optional<QDate> dateFilter(const QString& name, const QString& value)
{
    if (value.isEmpty()) {
        return std::nullopt;
    }
    const QDate date = QDate::fromString(value, u"yyyy-MM-dd");
    if (!date.isValid()) {
        throw ApiError(kUnprocessable, QStringLiteral("O campo %1 não é uma data válida.").arg(name));
    }
    return date;
}

} // namespace

// Validates the whole body before any counter moves, so a refused request uses no unique id; the
// amount's cents then choose the payment's scripted life. Example: an amount of 1056 cents gives
// 1056 % 100 = 56, so the payment is stored and counted, but the caller gets an internal error.
HttpAnswer Platform::createPayment(const HttpRequest& request)
{
    const JsonValue body = bodyObject(request.body);
    const QString chave = requiredText(body, u"cliente_chave");
    Client* client = m_state.clientByKey(chave);
    if (!client) {
        throw ApiError(kUnprocessable, QStringLiteral("O cliente_chave informado é inválido."));
    }
    const std::optional<std::int32_t> posId = optionalInteger(body, u"pos_id");
    if (posId) {
        const Terminal* terminal = m_state.terminal(*posId);
        // An unknown terminal id, a soft-deleted one (State::terminal skips those) and another
        // client's terminal are all refused the same way.
        if (!terminal || terminal->clienteId != client->id) {
            throw ApiError(kUnprocessable, QStringLiteral("O pos_id informado é inválido."));
        }
    }
    Payment p;
    p.clienteChave = chave;
    p.posId = posId;
    p.transactionType = requiredText(body, u"transaction_type");
    p.installmentCount = requiredInteger(body, u"installment_count");
    // Zero and negative counts are refused; installment_type gets no range check.
    if (p.installmentCount < 1) {
        throw ApiError(kUnprocessable, QStringLiteral("O campo installment_count deve ser pelo menos 1."));
    }
    p.installmentType = requiredInteger(body, u"installment_type");
    const Amount amount = requiredAmount(body, u"amount");
    p.amount = amount.literal;
    p.orderId = optionalText(body, u"order_id");
    p.description = optionalText(body, u"description");

    const std::int64_t cents = amount.cents % 100;
    // Refused before the unique id is taken, so nothing is stored and m_changed is left as it was.
    if (cents == kCentsCreateRefused) {
        throw ApiError(kUnprocessable, QStringLiteral("O POS está fora de linha; o pagamento não foi criado."));
    }
    p.outcome = outcomeOfCents(cents);
    // Unique ids come from a counter that only grows, and State::fromJson moves it past every
    // stored payment on load.
    p.uniqueid = m_state.nextUniqueid++;
    p.createdAt = nowText();
    p.status = kPending;
    p.message = QStringLiteral("Aguardando pagamento no POS.");
    m_state.payments.push_back(p);
    m_changed = true;
    // m_changed is already set at this point, so answered saves the stored payment even though
    // this call raises.
    if (cents == kCentsCreateAnswerLost) {
        // The payment exists and goes on living; only its answer is lost.
        throw ApiError(kInternalError, QStringLiteral("Erro interno do servidor."));
    }
    return json(kCreated, p.toJson());
}

// Every payment is advanced before filtering, so listing settles payments whose time has come, by
// age only and never by consult count, even when the filter hides them. Filters combine with AND,
// and empty parameters are ignored.
HttpAnswer Platform::listPayments(const Route& route)
{
    const QString chave = route.param(u"cliente_chave");
    const QString posText = route.param(u"pos_id");
    const QString orderId = route.param(u"order_id");
    std::optional<std::int32_t> posId;
    if (!posText.isEmpty()) {
        // pos_id text that parseDecimal rejects is unprocessable rather than an ignored filter.
        posId = parseDecimal(posText);
        if (!posId) {
            throw ApiError(kUnprocessable, QStringLiteral("O campo pos_id deve ser um número inteiro."));
        }
    }
    const std::optional<QDate> from = dateFilter(QStringLiteral("data_inicial"), route.param(u"data_inicial"));
    const std::optional<QDate> to = dateFilter(QStringLiteral("data_final"), route.param(u"data_final"));
    std::vector<JsonValue> items;
    for (Payment& p : m_state.payments) {
        advance(p, false);
        // The creation day is the first ten characters of createdAt read as yyyy-MM-dd. Both
        // bounds are inclusive, so a data_inicial and data_final equal to that day keep the
        // payment.
        const QDate created = QDate::fromString(p.createdAt.left(10), u"yyyy-MM-dd");
        if ((!chave.isEmpty() && p.clienteChave != chave) || (posId && p.posId != posId) ||
            (!orderId.isEmpty() && p.orderId != orderId) || (from && created < *from) || (to && created > *to)) {
            continue;
        }
        items.push_back(p.toJson());
    }
    return json(kOk, paged(items, route.param(u"page")));
}

// Shared by detail and cancel: a non-decimal id and an unknown id both give the not-found error.
Payment& Platform::existingPayment(const QString& id)
{
    const std::optional<std::int32_t> uniqueid = parseDecimal(id);
    Payment* p = uniqueid ? m_state.payment(*uniqueid) : nullptr;
    if (!p) {
        throw ApiError(kNotFound, QStringLiteral("Pagamento não encontrado."));
    }
    return *p;
}

// This is the only call that counts consults. A DetailUnavailable payment answers the unavailable
// error before advance runs, so its consults never rise; it can still settle by age through
// listing or cancel.
HttpAnswer Platform::paymentDetail(const QString& id)
{
    Payment& p = existingPayment(id);
    if (p.outcome == Outcome::DetailUnavailable) {
        throw ApiError(kUnavailable, QStringLiteral("Serviço temporariamente indisponível."));
    }
    advance(p, true);
    return json(kOk, p.toJson());
}

// Always answers 200, and the boolean status in the body says whether the cancel happened. advance
// runs first, so a payment that has just aged into authorisation is refused rather than cancelled.
HttpAnswer Platform::cancelPayment(const QString& id)
{
    Payment& p = existingPayment(id);
    advance(p, false);
    bool done = false;
    QString text;
    switch (p.status) {
    case kPending:
        p.status = kCancelled;
        p.message = QStringLiteral("Pagamento cancelado.");
        // Clears any nsu, so a cancelled payment carries none.
        p.nsu.clear();
        m_changed = true;
        done = true;
        text = QStringLiteral("Pagamento cancelado com sucesso.");
        break;
    case kAuthorised:
        text = QStringLiteral("Pagamento já autorizado não pode ser cancelado.");
        break;
    case kCancelled:
        text = QStringLiteral("Pagamento já está cancelado.");
        break;
    default:
        // Covers statuses outside the three named above, reporting the raw number.
        text = QStringLiteral("Pagamento no status %1 não pode ser cancelado.").arg(p.status);
        break;
    }
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("status"), JsonValue::boolean(done));
    o.add(QStringLiteral("message"), JsonValue::string(text));
    o.add(QStringLiteral("data"), p.toJson());
    return json(kOk, o);
}

// Moves a pending payment on once it has been consulted more than authorizeAfter times or, when
// authorizeSeconds is positive, has existed that long. With authorizeAfter 3, consults one to
// three leave it pending and the fourth settles it. PendingForever payments and payments that are
// no longer pending never change.
void Platform::advance(Payment& p, bool consult)
{
    if (p.status != kPending || p.outcome == Outcome::PendingForever) {
        return;
    }
    // Only the detail call passes consult. The counter is stored in the state file, so the count
    // survives a restart.
    if (consult) {
        ++p.consults;
        m_changed = true;
    }
    const bool consulted = p.consults > m_settings.authorizeAfter;
    // If createdAt does not parse with kDateTimeFormat, the age test is false and only the consult
    // count can settle the payment.
    const QDateTime created = QDateTime::fromString(p.createdAt, QString::fromUtf16(kDateTimeFormat));
    const bool aged =
        m_settings.authorizeSeconds > 0 && created.isValid() && created.secsTo(now()) >= m_settings.authorizeSeconds;
    if (!consulted && !aged) {
        return;
    }
    m_changed = true;
    // DeclinedAfterAuthorisation gets full authorisation data before it turns cancelled, so its
    // card fields stay filled; CancelledAtTerminal is cancelled without any.
    switch (p.outcome) {
    case Outcome::DeclinedAfterAuthorisation:
        authorise(p);
        p.status = kCancelled;
        p.message = QStringLiteral("Transação desfeita pela adquirente após a autorização.");
        break;
    case Outcome::CancelledAtTerminal:
        p.status = kCancelled;
        p.message = QStringLiteral("Pagamento cancelado no POS.");
        break;
    default:
        authorise(p);
        p.status = kAuthorised;
        p.message = QStringLiteral("Pagamento autorizado.");
        break;
    }
}

// Fills the fields an authorised payment reports. idPayment and nsu come from counters that only
// grow; the code, brand and cardholder depend only on the unique id, so the same id always gets
// the same values.
void Platform::authorise(Payment& p)
{
    const auto pick = [&p](const auto& names) {
        return QString::fromUtf16(names[static_cast<std::size_t>(p.uniqueid) % names.size()]);
    };
    p.idPayment = QString::number(m_state.nextPaymentId++);
    // Zero-padded to six digits, so a counter value of 42 becomes 000042.
    p.nsu = QStringLiteral("%1").arg(m_state.nextNsu++, 6, 10, QChar(u'0'));
    // For unique id 1: 1 * 7919 + 104729 = 112648, which is below a million, so the code is
    // 112648. The 64-bit product keeps large ids from overflowing before the modulo.
    p.authorizationCode =
        QStringLiteral("%1").arg((static_cast<std::int64_t>(p.uniqueid) * 7919 + 104729) % 1000000, 6, 10, QChar(u'0'));
    p.brand = pick(kBrands);
    p.cardholderName = pick(kCardholders);
    p.acquirerBanco = QString::fromUtf16(kAcquirerBanco);
    p.acquirerCnpj = QString::fromUtf16(kAcquirerCnpj);
    // Only IsoDateTime payments get the UTC ISO text; every other payment gets nowText's local
    // format.
    p.authorizationDateTime =
        p.outcome == Outcome::IsoDateTime ? now().toUTC().toString(QString::fromUtf16(kIsoDateTimeFormat)) : nowText();
    m_changed = true;
}

// ---- clients

void Platform::fillClient(Client& c, const JsonValue& body)
{
    // Shared by create and update, so an update replaces every field: optional members left out of
    // the body are overwritten with whatever optionalText returns for an absent member, not kept.
    c.ativo = requiredInteger(body, u"ativo");
    c.cnpjCpf = requiredText(body, u"cnpj_cpf");
    c.nomeEmpresa = requiredText(body, u"nome_empresa");
    c.contato = optionalText(body, u"contato");
    c.limitePos = requiredInteger(body, u"limite_pos");
    // Zero is allowed here, and createTerminal treats it as no limit.
    if (c.limitePos < 0) {
        throw ApiError(kUnprocessable, QStringLiteral("O campo limite_pos não pode ser negativo."));
    }
    c.sitefEmpresa = optionalText(body, u"sitef_empresa");
    c.sitefCnpjCpf = optionalText(body, u"sitef_cnpj_cpf");
    c.sitefBanco = optionalText(body, u"sitef_banco");
    // cnpj_cpf is unique across clients. The record with the same id is skipped, so an update may
    // keep its own number.
    for (const Client& other : m_state.clients) {
        if (other.id != c.id && other.cnpjCpf == c.cnpjCpf) {
            throw ApiError(kUnprocessable, QStringLiteral("O cnpj_cpf informado já está cadastrado."));
        }
    }
}

// fillClient runs before the id counter moves, so a refused body uses no id. The key is a fresh
// UUID written as 32 hex digits without braces or dashes.
HttpAnswer Platform::createClient(const HttpRequest& request)
{
    const JsonValue body = bodyObject(request.body);
    Client c;
    fillClient(c, body);
    c.id = m_state.nextClientId++;
    c.chave = QUuid::createUuid().toString(QUuid::Id128);
    c.createdAt = nowText();
    c.updatedAt = c.createdAt;
    m_state.clients.push_back(c);
    m_changed = true;
    return json(kCreated, c.toJson());
}

// Lists every client, with no filter.
HttpAnswer Platform::listClients(const Route& route)
{
    std::vector<JsonValue> items;
    for (const Client& c : m_state.clients) {
        items.push_back(c.toJson());
    }
    return json(kOk, paged(items, route.param(u"page")));
}

HttpAnswer Platform::clientDetail(const QString& chave)
{
    const Client* c = m_state.clientByKey(chave);
    if (!c) {
        throw ApiError(kNotFound, QStringLiteral("Cliente não encontrado."));
    }
    return json(kOk, c->toJson());
}

// Fills a copy and stores it only after validation passes, so a refused body leaves the stored
// client untouched; id, chave and createdAt carry over from the copy.
HttpAnswer Platform::updateClient(const QString& chave, const HttpRequest& request)
{
    Client* c = m_state.clientByKey(chave);
    if (!c) {
        throw ApiError(kNotFound, QStringLiteral("Cliente não encontrado."));
    }
    const JsonValue body = bodyObject(request.body);
    Client updated = *c;
    fillClient(updated, body);
    updated.updatedAt = nowText();
    *c = updated;
    m_changed = true;
    return json(kOk, c->toJson());
}

// ---- POS terminals

Terminal& Platform::existingTerminal(const QString& id)
{
    const std::optional<std::int32_t> number = parseDecimal(id);
    Terminal* t = number ? m_state.terminal(*number) : nullptr;
    if (!t) {
        throw ApiError(kNotFound, QStringLiteral("POS não encontrado."));
    }
    return *t;
}

// Writes to a terminal must name its owning client: an unknown key and another client's key are
// both unprocessable.
Client& Platform::ownerOf(const Terminal& terminal, const JsonValue& body)
{
    Client* c = m_state.clientByKey(requiredText(body, u"cliente_chave"));
    if (!c) {
        throw ApiError(kUnprocessable, QStringLiteral("O cliente_chave informado é inválido."));
    }
    if (c->id != terminal.clienteId) {
        throw ApiError(kUnprocessable, QStringLiteral("O POS não pertence ao cliente informado."));
    }
    return *c;
}

// The status defaults to 1 when it is omitted. A positive limitePos caps the client's terminals
// that are not deleted: with a limit of 2 and two live terminals a third is refused, while deleted
// terminals free their slot. A limit of 0 means no cap.
HttpAnswer Platform::createTerminal(const HttpRequest& request)
{
    const JsonValue body = bodyObject(request.body);
    Client* c = m_state.clientByKey(requiredText(body, u"cliente_chave"));
    if (!c) {
        throw ApiError(kUnprocessable, QStringLiteral("O cliente_chave informado é inválido."));
    }
    Terminal t;
    t.status = optionalInteger(body, u"status").value_or(1);
    t.nome = requiredText(body, u"nome");
    if (c->limitePos > 0) {
        const auto active = std::count_if(m_state.terminals.begin(), m_state.terminals.end(),
                                          [c](const Terminal& x) { return x.clienteId == c->id && !x.deleted(); });
        if (active >= c->limitePos) {
            throw ApiError(kUnprocessable, QStringLiteral("O cliente atingiu o limite de POS."));
        }
    }
    t.id = m_state.nextTerminalId++;
    t.chave = QUuid::createUuid().toString(QUuid::Id128);
    t.clienteId = c->id;
    // banco is copied from the client's sitef_banco at creation, so later updates to the client do
    // not change it.
    t.banco = c->sitefBanco;
    t.createdAt = nowText();
    t.updatedAt = t.createdAt;
    t.dateAtivacao = t.createdAt;
    m_state.terminals.push_back(t);
    m_changed = true;
    return json(kCreated, t.toJson());
}

// cliente_chave is required: an absent one is unprocessable, an unknown one is not found, and
// deleted terminals are left out of the list.
HttpAnswer Platform::listTerminals(const Route& route)
{
    const QString chave = route.param(u"cliente_chave");
    if (chave.isEmpty()) {
        throw ApiError(kUnprocessable, QStringLiteral("O campo cliente_chave é obrigatório."));
    }
    const Client* c = m_state.clientByKey(chave);
    if (!c) {
        throw ApiError(kNotFound, QStringLiteral("Cliente não encontrado."));
    }
    std::vector<JsonValue> items;
    for (const Terminal& t : m_state.terminals) {
        if (t.clienteId == c->id && !t.deleted()) {
            items.push_back(t.toJson());
        }
    }
    return json(kOk, paged(items, route.param(u"page")));
}

HttpAnswer Platform::terminalDetail(const QString& id)
{
    // A deleted terminal is not found, because State::terminal skips it.
    return json(kOk, existingTerminal(id).toJson());
}

// Ownership and nome are checked before any field changes, so a refused request leaves the
// terminal as it was; an omitted status keeps the current value.
HttpAnswer Platform::updateTerminal(const QString& id, const HttpRequest& request)
{
    Terminal& t = existingTerminal(id);
    const JsonValue body = bodyObject(request.body);
    ownerOf(t, body);
    const QString nome = requiredText(body, u"nome");
    t.status = optionalInteger(body, u"status").value_or(t.status);
    t.nome = nome;
    t.updatedAt = nowText();
    m_changed = true;
    return json(kOk, t.toJson());
}

// Soft delete: deletedAt is set and the record stays in the state, but State::terminal no longer
// finds it. A second delete, a detail or an update then answers not found, and the id is never
// handed out again. The body must still carry the owner's cliente_chave.
HttpAnswer Platform::deleteTerminal(const QString& id, const HttpRequest& request)
{
    Terminal& t = existingTerminal(id);
    ownerOf(t, bodyObject(request.body));
    t.deletedAt = nowText();
    t.updatedAt = t.deletedAt;
    m_changed = true;
    return message(kOk, QStringLiteral("POS excluído com sucesso."));
}

} // namespace kaorvalis::sandbox
