#include "sandbox/Platform.h"

#include "api/JsonReaders.h"
#include "sandbox/SandboxError.h"
#include "sandbox/Validation.h"

#include <QByteArray>
#include <QDate>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace kaorvalis::sandbox {

using api::JsonValue;

namespace {

constexpr char16_t kDateTimeFormat[] = u"yyyy-MM-dd HH:mm:ss";
constexpr char16_t kIsoDateTimeFormat[] = u"yyyy-MM-dd'T'HH:mm:ss.zzz'000Z'";
constexpr char16_t kRedacted[] = u"***";
constexpr std::size_t kMaxLoggedBody = 64 * 1024;

constexpr int kOk = 200;
constexpr int kCreated = 201;
constexpr int kUnauthorized = 401;
constexpr int kNotFound = 404;
constexpr int kMethodNotAllowed = 405;
constexpr int kUnprocessable = 422;
constexpr int kInternalError = 500;
constexpr int kUnavailable = 503;

// The cents of an amount that script a payment's life.
constexpr std::int64_t kCentsDeclined = 51;
constexpr std::int64_t kCentsPendingForever = 52;
constexpr std::int64_t kCentsDetailUnavailable = 53;
constexpr std::int64_t kCentsCancelledAtTerminal = 54;
constexpr std::int64_t kCentsIsoDateTime = 55;
constexpr std::int64_t kCentsCreateAnswerLost = 56;
constexpr std::int64_t kCentsCreateRefused = 57;

constexpr std::array<const char16_t*, 3> kBrands{u"VISA", u"MASTERCARD", u"ELO"};
constexpr std::array<const char16_t*, 3> kCardholders{u"MARIA S OLIVEIRA", u"JOAO P SANTOS", u"ANA C SOUZA"};
constexpr char16_t kAcquirerBanco[] = u"Banco Sandbox S.A.";
constexpr char16_t kAcquirerCnpj[] = u"12345678000195";

const std::array<QStringView, 5> kFaultKinds{u"status", u"delay", u"not_json", u"array", u"drop"};

// Headers the HTTP server adds to a request for its handlers; the client never sent them.
const std::array<std::string_view, 4> kServerHeaders{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

HttpAnswer json(int status, const JsonValue& value)
{
    return HttpAnswer{status, value.toJson().toStdString()};
}

HttpAnswer message(int status, const QString& text)
{
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("message"), JsonValue::string(text));
    return json(status, o);
}

QString decoded(QByteArray text, bool plusIsSpace)
{
    if (plusIsSpace) {
        text.replace('+', ' ');
    }
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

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

/// A page of items the way the platform's paginator answers it; "from" and "to" are null on a
/// page without items.
JsonValue paged(const std::vector<JsonValue>& items, QStringView pageText)
{
    const std::int32_t total = static_cast<std::int32_t>(items.size());
    const std::int32_t lastPage = std::max(1, (total + Platform::kPerPage - 1) / Platform::kPerPage);
    const std::optional<std::int32_t> asked = parseDecimal(pageText);
    // A page that is not a number, or below 1, is the first; a page past the end is empty.
    const std::int32_t page = asked && *asked >= 1 ? *asked : 1;
    const std::int64_t first = (static_cast<std::int64_t>(page) - 1) * Platform::kPerPage;
    JsonValue data = JsonValue::array();
    for (std::int64_t i = first; i < total && i < first + Platform::kPerPage; ++i) {
        data.append(items[static_cast<std::size_t>(i)]);
    }
    const bool empty = data.size() == 0;
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("current_page"), JsonValue::integer(page));
    o.add(QStringLiteral("data"), std::move(data));
    o.add(QStringLiteral("from"), empty ? JsonValue::null() : JsonValue::integer(first + 1));
    o.add(QStringLiteral("last_page"), JsonValue::integer(lastPage));
    o.add(QStringLiteral("per_page"), JsonValue::integer(Platform::kPerPage));
    o.add(QStringLiteral("to"),
          empty ? JsonValue::null() : JsonValue::integer(std::min<std::int64_t>(first + Platform::kPerPage, total)));
    o.add(QStringLiteral("total"), JsonValue::integer(total));
    return o;
}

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

/// A request's target taken apart: which area, the path segments below it (decoded), the
/// query's parameters (decoded) and the resource after "/api/" as sent, for fault matching.
struct Platform::Route
{
    QString area; // "api", "sandbox" or anything else
    std::vector<QString> segments;
    std::vector<std::pair<QString, QString>> query;
    QString resource;

    explicit Route(const std::string& target)
    {
        const QByteArray raw = QByteArray::fromStdString(target);
        const qsizetype mark = raw.indexOf('?');
        const QByteArray path = mark < 0 ? raw : raw.left(mark);
        if (mark >= 0) {
            for (const QByteArray& pair : raw.mid(mark + 1).split('&')) {
                if (pair.isEmpty()) {
                    continue;
                }
                const qsizetype eq = pair.indexOf('=');
                query.emplace_back(decoded(eq < 0 ? pair : pair.left(eq), true),
                                   eq < 0 ? QString() : decoded(pair.mid(eq + 1), true));
            }
        }
        QList<QByteArray> parts = path.split('/');
        if (!parts.isEmpty() && parts.front().isEmpty()) {
            parts.removeFirst();
        }
        if (!parts.isEmpty()) {
            area = decoded(parts.takeFirst(), false);
        }
        for (const QByteArray& part : parts) {
            segments.push_back(decoded(part, false));
        }
        const QByteArray prefix = "/" + area.toUtf8() + "/";
        resource = QString::fromUtf8(raw.startsWith(prefix) ? raw.mid(prefix.size()) : raw);
    }

    QString param(QStringView name) const
    {
        for (const auto& [key, value] : query) {
            if (key == name) {
                return value;
            }
        }
        return {};
    }

    bool is(std::initializer_list<QStringView> path) const
    {
        if (path.size() != segments.size()) {
            return false;
        }
        auto segment = segments.begin();
        for (const QStringView part : path) {
            if (!part.isEmpty() && part != *segment) {
                return false;
            }
            ++segment;
        }
        return true;
    }
};

JsonValue Platform::Fault::toJson() const
{
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("kind"), JsonValue::string(kind));
    o.add(QStringLiteral("count"), JsonValue::integer(count));
    o.add(QStringLiteral("status"), JsonValue::integer(status));
    o.add(QStringLiteral("delay_ms"), JsonValue::integer(delayMs));
    o.add(QStringLiteral("match"), JsonValue::string(match));
    o.add(QStringLiteral("process"), JsonValue::boolean(process));
    return o;
}

Platform::Platform(Settings settings) : m_settings(std::move(settings))
{
    if (!m_settings.clock) {
        m_settings.clock = [] { return QDateTime::currentDateTime(); };
    }
    if (m_settings.stateFile.isEmpty()) {
        m_state = State::seeded(nowText());
    } else {
        m_state = loadState(m_settings.stateFile, nowText());
        saveState(m_state, m_settings.stateFile);
    }
}

void Platform::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

QDateTime Platform::now() const
{
    return m_settings.clock();
}

QString Platform::nowText() const
{
    return now().toString(QString::fromUtf16(kDateTimeFormat));
}

HttpAnswer Platform::handle(const HttpRequest& request)
{
    const Route route(request.target);
    if (route.area == u"sandbox") {
        std::lock_guard lock(m_mutex);
        return answered([&] { return handleControl(request, route); });
    }
    return handleApi(request, route);
}

template <typename Handler> HttpAnswer Platform::answered(Handler handler)
{
    HttpAnswer answer;
    try {
        answer = handler();
    } catch (const ApiError& e) {
        answer = message(e.status(), e.message());
    }
    // Also after a failed request: a payment whose answer is lost still exists.
    try {
        saveIfChanged();
    } catch (const ApiError& e) {
        answer = message(e.status(), e.message());
    }
    return answer;
}

HttpAnswer Platform::handleApi(const HttpRequest& request, const Route& route)
{
    const bool isAuthorized = authorized(request);
    JsonValue entry = logEntry(request, isAuthorized);
    const std::optional<Fault> fault = takeFault(route.resource);
    if (fault && fault->kind == u"delay") {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [this] { return m_stopping; });
    }
    const bool replaced = fault && fault->kind != u"delay";
    HttpAnswer answer;
    if (replaced && !fault->process) {
        answer = faultAnswer(*fault);
    } else {
        std::lock_guard lock(m_mutex);
        if (isAuthorized) {
            answer = answered([&] { return routeApi(request, route); });
        } else {
            answer = message(kUnauthorized, QStringLiteral("Unauthenticated."));
        }
        if (replaced) {
            answer = faultAnswer(*fault);
        }
    }
    record(std::move(entry), answer, fault ? fault->kind : QString(), request);
    return answer;
}

void Platform::saveIfChanged()
{
    if (!m_changed || m_settings.stateFile.isEmpty()) {
        m_changed = false;
        return;
    }
    m_changed = false;
    // Failing to keep the state must not pass for success: the caller gets a 500.
    try {
        saveState(m_state, m_settings.stateFile);
    } catch (const SandboxError& e) {
        if (m_settings.trace) {
            m_settings.trace(e.message());
        }
        throw ApiError(kInternalError, QStringLiteral("Falha ao gravar o estado da plataforma."));
    }
}

bool Platform::authorized(const HttpRequest& request) const
{
    const std::string expected = "Bearer " + m_settings.token.toStdString();
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Authorization")) {
            return value == expected;
        }
    }
    return false;
}

QString Platform::redacted(QString text) const
{
    return text.replace(m_settings.token, QString::fromUtf16(kRedacted));
}

JsonValue Platform::logEntry(const HttpRequest& request, bool isAuthorized) const
{
    JsonValue headers = JsonValue::object();
    for (const auto& [name, value] : request.headers) {
        if (std::find(kServerHeaders.begin(), kServerHeaders.end(), name) != kServerHeaders.end()) {
            continue;
        }
        QString shown = QString::fromStdString(value);
        if (equalsIgnoringCase(name, "Authorization")) {
            // The scheme stays readable; the credentials never appear, right or wrong.
            const qsizetype blank = shown.indexOf(u' ');
            shown = (blank > 0 ? shown.left(blank + 1) : QString()) + QString::fromUtf16(kRedacted);
        }
        headers.add(QString::fromStdString(name), JsonValue::string(redacted(shown)));
    }
    const std::string_view body(request.body.data(), std::min(request.body.size(), kMaxLoggedBody));
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("method"), JsonValue::string(QString::fromStdString(request.method)));
    o.add(QStringLiteral("resource"), JsonValue::string(redacted(QString::fromStdString(request.target))));
    o.add(QStringLiteral("headers"), std::move(headers));
    o.add(QStringLiteral("body"),
          JsonValue::string(redacted(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())))));
    o.add(QStringLiteral("authorized"), JsonValue::boolean(isAuthorized));
    return o;
}

void Platform::record(JsonValue entry, const HttpAnswer& answer, const QString& fault, const HttpRequest& request)
{
    const int status = answer.drop ? 0 : answer.status;
    entry.add(QStringLiteral("status"), JsonValue::integer(status));
    entry.add(QStringLiteral("fault"), fault.isEmpty() ? JsonValue::null() : JsonValue::string(fault));
    {
        std::lock_guard lock(m_mutex);
        JsonValue numbered = JsonValue::object();
        numbered.add(QStringLiteral("seq"), JsonValue::integer(++m_logSequence));
        numbered.add(QStringLiteral("time"), JsonValue::string(nowText()));
        for (qsizetype i = 0; i < entry.size(); ++i) {
            numbered.add(entry.nameAt(i), entry.at(i));
        }
        m_log.push_back(std::move(numbered));
        while (m_log.size() > kMaxLogEntries) {
            m_log.pop_front();
        }
    }
    if (m_settings.trace) {
        m_settings.trace(QStringLiteral("%1 %2 -> %3%4")
                             .arg(QString::fromStdString(request.method),
                                  redacted(QString::fromStdString(request.target)),
                                  answer.drop ? QStringLiteral("dropped") : QString::number(status),
                                  fault.isEmpty() ? QString() : QStringLiteral(" (fault: %1)").arg(fault)));
    }
}

std::optional<Platform::Fault> Platform::takeFault(const QString& resource)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (resource.startsWith(it->match)) {
            Fault taken = *it;
            if (--it->count <= 0) {
                m_faults.erase(it);
            }
            return taken;
        }
    }
    return std::nullopt;
}

HttpAnswer Platform::faultAnswer(const Fault& fault) const
{
    if (fault.kind == u"status") {
        return message(fault.status, QStringLiteral("Falha simulada pelo sandbox."));
    }
    if (fault.kind == u"not_json") {
        return HttpAnswer{kOk, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"};
    }
    if (fault.kind == u"array") {
        return HttpAnswer{kOk, R"([{"message":"Falha simulada pelo sandbox."}])"};
    }
    HttpAnswer dropped;
    dropped.drop = true;
    return dropped;
}

HttpAnswer Platform::routeApi(const HttpRequest& request, const Route& route)
{
    const std::string& m = request.method;
    const auto allow = [&m](std::initializer_list<const char*> methods) {
        for (const char* allowed : methods) {
            if (m == allowed) {
                return;
            }
        }
        throw ApiError(kMethodNotAllowed, QStringLiteral("Método não permitido."));
    };
    const std::vector<QString>& s = route.segments;
    if (route.area != u"api") {
        throw ApiError(kNotFound, QStringLiteral("Recurso não encontrado."));
    }
    if (route.is({u"pagamentos"})) {
        allow({"GET", "POST"});
        return m == "GET" ? listPayments(route) : createPayment(request);
    }
    if (route.is({u"pagamentos", u"by-uniqueid", {}})) {
        allow({"GET"});
        return paymentDetail(s[2]);
    }
    if (route.is({u"pagamentos", u"cancelar", {}})) {
        allow({"PUT"});
        return cancelPayment(s[2]);
    }
    if (route.is({u"clientes"})) {
        allow({"GET", "POST"});
        return m == "GET" ? listClients(route) : createClient(request);
    }
    if (route.is({u"clientes", {}})) {
        allow({"GET", "PUT"});
        return m == "GET" ? clientDetail(s[1]) : updateClient(s[1], request);
    }
    if (route.is({u"pos"})) {
        allow({"GET", "POST"});
        return m == "GET" ? listTerminals(route) : createTerminal(request);
    }
    if (route.is({u"pos", {}})) {
        allow({"GET", "PUT", "DELETE"});
        if (m == "GET") {
            return terminalDetail(s[1]);
        }
        return m == "PUT" ? updateTerminal(s[1], request) : deleteTerminal(s[1], request);
    }
    throw ApiError(kNotFound, QStringLiteral("Recurso não encontrado."));
}

// ---- payments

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
        if (!terminal || terminal->clienteId != client->id) {
            throw ApiError(kUnprocessable, QStringLiteral("O pos_id informado é inválido."));
        }
    }
    Payment p;
    p.clienteChave = chave;
    p.posId = posId;
    p.transactionType = requiredText(body, u"transaction_type");
    p.installmentCount = requiredInteger(body, u"installment_count");
    if (p.installmentCount < 1) {
        throw ApiError(kUnprocessable, QStringLiteral("O campo installment_count deve ser pelo menos 1."));
    }
    p.installmentType = requiredInteger(body, u"installment_type");
    const Amount amount = requiredAmount(body, u"amount");
    p.amount = amount.literal;
    p.orderId = optionalText(body, u"order_id");
    p.description = optionalText(body, u"description");

    const std::int64_t cents = amount.cents % 100;
    if (cents == kCentsCreateRefused) {
        throw ApiError(kUnprocessable, QStringLiteral("O POS está fora de linha; o pagamento não foi criado."));
    }
    p.outcome = outcomeOfCents(cents);
    p.uniqueid = m_state.nextUniqueid++;
    p.createdAt = nowText();
    p.status = kPending;
    p.message = QStringLiteral("Aguardando pagamento no POS.");
    m_state.payments.push_back(p);
    m_changed = true;
    if (cents == kCentsCreateAnswerLost) {
        // The payment exists and goes on living; only its answer is lost.
        throw ApiError(kInternalError, QStringLiteral("Erro interno do servidor."));
    }
    return json(kCreated, p.toJson());
}

HttpAnswer Platform::listPayments(const Route& route)
{
    const QString chave = route.param(u"cliente_chave");
    const QString posText = route.param(u"pos_id");
    const QString orderId = route.param(u"order_id");
    std::optional<std::int32_t> posId;
    if (!posText.isEmpty()) {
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
        const QDate created = QDate::fromString(p.createdAt.left(10), u"yyyy-MM-dd");
        if ((!chave.isEmpty() && p.clienteChave != chave) || (posId && p.posId != posId) ||
            (!orderId.isEmpty() && p.orderId != orderId) || (from && created < *from) || (to && created > *to)) {
            continue;
        }
        items.push_back(p.toJson());
    }
    return json(kOk, paged(items, route.param(u"page")));
}

Payment& Platform::existingPayment(const QString& id)
{
    const std::optional<std::int32_t> uniqueid = parseDecimal(id);
    Payment* p = uniqueid ? m_state.payment(*uniqueid) : nullptr;
    if (!p) {
        throw ApiError(kNotFound, QStringLiteral("Pagamento não encontrado."));
    }
    return *p;
}

HttpAnswer Platform::paymentDetail(const QString& id)
{
    Payment& p = existingPayment(id);
    if (p.outcome == Outcome::DetailUnavailable) {
        throw ApiError(kUnavailable, QStringLiteral("Serviço temporariamente indisponível."));
    }
    advance(p, true);
    return json(kOk, p.toJson());
}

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
        text = QStringLiteral("Pagamento no status %1 não pode ser cancelado.").arg(p.status);
        break;
    }
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("status"), JsonValue::boolean(done));
    o.add(QStringLiteral("message"), JsonValue::string(text));
    o.add(QStringLiteral("data"), p.toJson());
    return json(kOk, o);
}

void Platform::advance(Payment& p, bool consult)
{
    if (p.status != kPending || p.outcome == Outcome::PendingForever) {
        return;
    }
    if (consult) {
        ++p.consults;
        m_changed = true;
    }
    const bool consulted = p.consults > m_settings.authorizeAfter;
    const QDateTime created = QDateTime::fromString(p.createdAt, QString::fromUtf16(kDateTimeFormat));
    const bool aged =
        m_settings.authorizeSeconds > 0 && created.isValid() && created.secsTo(now()) >= m_settings.authorizeSeconds;
    if (!consulted && !aged) {
        return;
    }
    m_changed = true;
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

void Platform::authorise(Payment& p)
{
    const auto pick = [&p](const auto& names) {
        return QString::fromUtf16(names[static_cast<std::size_t>(p.uniqueid) % names.size()]);
    };
    p.idPayment = QString::number(m_state.nextPaymentId++);
    p.nsu = QStringLiteral("%1").arg(m_state.nextNsu++, 6, 10, QChar(u'0'));
    p.authorizationCode =
        QStringLiteral("%1").arg((static_cast<std::int64_t>(p.uniqueid) * 7919 + 104729) % 1000000, 6, 10, QChar(u'0'));
    p.brand = pick(kBrands);
    p.cardholderName = pick(kCardholders);
    p.acquirerBanco = QString::fromUtf16(kAcquirerBanco);
    p.acquirerCnpj = QString::fromUtf16(kAcquirerCnpj);
    p.authorizationDateTime =
        p.outcome == Outcome::IsoDateTime ? now().toUTC().toString(QString::fromUtf16(kIsoDateTimeFormat)) : nowText();
    m_changed = true;
}

// ---- clients

void Platform::fillClient(Client& c, const JsonValue& body)
{
    c.ativo = requiredInteger(body, u"ativo");
    c.cnpjCpf = requiredText(body, u"cnpj_cpf");
    c.nomeEmpresa = requiredText(body, u"nome_empresa");
    c.contato = optionalText(body, u"contato");
    c.limitePos = requiredInteger(body, u"limite_pos");
    if (c.limitePos < 0) {
        throw ApiError(kUnprocessable, QStringLiteral("O campo limite_pos não pode ser negativo."));
    }
    c.sitefEmpresa = optionalText(body, u"sitef_empresa");
    c.sitefCnpjCpf = optionalText(body, u"sitef_cnpj_cpf");
    c.sitefBanco = optionalText(body, u"sitef_banco");
    for (const Client& other : m_state.clients) {
        if (other.id != c.id && other.cnpjCpf == c.cnpjCpf) {
            throw ApiError(kUnprocessable, QStringLiteral("O cnpj_cpf informado já está cadastrado."));
        }
    }
}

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
    t.banco = c->sitefBanco;
    t.createdAt = nowText();
    t.updatedAt = t.createdAt;
    t.dateAtivacao = t.createdAt;
    m_state.terminals.push_back(t);
    m_changed = true;
    return json(kCreated, t.toJson());
}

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
    return json(kOk, existingTerminal(id).toJson());
}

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

HttpAnswer Platform::deleteTerminal(const QString& id, const HttpRequest& request)
{
    Terminal& t = existingTerminal(id);
    ownerOf(t, bodyObject(request.body));
    t.deletedAt = nowText();
    t.updatedAt = t.deletedAt;
    m_changed = true;
    return message(kOk, QStringLiteral("POS excluído com sucesso."));
}

// ---- control resources

HttpAnswer Platform::handleControl(const HttpRequest& request, const Route& route)
{
    const std::string& m = request.method;
    if (route.is({u"log"}) && m == "GET") {
        JsonValue data = JsonValue::array();
        for (const JsonValue& entry : m_log) {
            data.append(entry);
        }
        JsonValue o = JsonValue::object();
        o.add(QStringLiteral("total"), JsonValue::integer(static_cast<std::int64_t>(m_log.size())));
        o.add(QStringLiteral("data"), std::move(data));
        return json(kOk, o);
    }
    if (route.is({u"log"}) && m == "DELETE") {
        m_log.clear();
        return message(kOk, QStringLiteral("The request log is empty."));
    }
    if (route.is({u"faults"}) && m == "POST") {
        return addFault(request);
    }
    if (route.is({u"faults"}) && (m == "GET" || m == "DELETE")) {
        if (m == "DELETE") {
            m_faults.clear();
        }
        JsonValue data = JsonValue::array();
        for (const Fault& f : m_faults) {
            data.append(f.toJson());
        }
        JsonValue o = JsonValue::object();
        o.add(QStringLiteral("data"), std::move(data));
        return json(kOk, o);
    }
    if (route.is({u"pagamentos", {}, u"status"}) && (m == "PUT" || m == "POST")) {
        return forceStatus(route.segments[1], request);
    }
    if (route.is({u"state"}) && m == "GET") {
        return json(kOk, m_state.toJson());
    }
    if (route.is({u"reset"}) && m == "POST") {
        m_state = State::seeded(nowText());
        m_faults.clear();
        m_log.clear();
        m_changed = true;
        return message(kOk, QStringLiteral("The platform is as new."));
    }
    throw ApiError(kNotFound, QStringLiteral("No such control resource."));
}

HttpAnswer Platform::addFault(const HttpRequest& request)
{
    const JsonValue body = bodyObject(request.body);
    Fault f;
    f.kind = requiredText(body, u"kind");
    if (std::find(kFaultKinds.begin(), kFaultKinds.end(), QStringView(f.kind)) == kFaultKinds.end()) {
        throw ApiError(kUnprocessable, QStringLiteral("kind must be status, delay, not_json, array or drop."));
    }
    f.count = optionalInteger(body, u"count").value_or(1);
    f.status = optionalInteger(body, u"status").value_or(f.status);
    f.delayMs = optionalInteger(body, u"delay_ms").value_or(f.delayMs);
    f.match = optionalText(body, u"match");
    f.process = api::JSONBool(&body, u"process");
    if (f.count < 1 || f.status < 100 || f.status > 599 || f.delayMs < 0 || f.delayMs > 600000) {
        throw ApiError(kUnprocessable,
                       QStringLiteral("count must be at least 1, status 100 to 599, delay_ms 0 to 600000."));
    }
    m_faults.push_back(f);
    return json(kCreated, f.toJson());
}

HttpAnswer Platform::forceStatus(const QString& id, const HttpRequest& request)
{
    Payment& p = existingPayment(id);
    const std::int32_t status = requiredInteger(bodyObject(request.body), u"payment_status");
    switch (status) {
    case kPending:
        // Back to the start of its life: no authorisation, consults counted anew.
        for (QString* field : {&p.idPayment, &p.cardholderName, &p.brand, &p.nsu, &p.authorizationCode,
                               &p.authorizationDateTime, &p.acquirerBanco, &p.acquirerCnpj}) {
            field->clear();
        }
        p.consults = 0;
        p.message = QStringLiteral("Aguardando pagamento no POS.");
        break;
    case kAuthorised:
        if (p.nsu.isEmpty()) {
            authorise(p);
        }
        p.message = QStringLiteral("Pagamento autorizado.");
        break;
    case kCancelled:
        // An authorised payment keeps its NSU (cancelled after authorisation); a pending one has none.
        p.message = QStringLiteral("Pagamento cancelado.");
        break;
    default:
        p.message = QStringLiteral("Status alterado para %1.").arg(status);
        break;
    }
    p.status = status;
    m_changed = true;
    return json(kOk, p.toJson());
}

} // namespace kaorvalis::sandbox
