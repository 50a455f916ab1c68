/*
 * Answers HTTP requests as the payment platform does, keeping its state in memory. handle sends
 * targets under /sandbox to the control resources and all others to handleApi. handleApi checks
 * the bearer token, builds a redacted log entry, applies the first queued fault whose match
 * prefixes the resource, and routes the request to the payment, client and terminal handlers. It
 * then records the outcome in a bounded log. One mutex guards the state, the log, the fault queue
 * and the changed flag; answered turns ApiError into JSON messages and writes the state file after
 * a change, and stop wakes requests waiting out a delay fault.
 */
#include "sandbox/Platform.h"

#include "api/JsonReaders.h"
#include "sandbox/Answers.h"
#include "sandbox/SandboxError.h"
#include "sandbox/Validation.h"


#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace kaorvalis::sandbox {

using api::JsonValue;

namespace {

constexpr char16_t kRedacted[] = u"***";
// Logged bodies are cut to their first 64 KiB; the request itself is handled whole.
constexpr std::size_t kMaxLoggedBody = 64 * 1024;

// The kinds addFault accepts; faultAnswer turns any kind other than status, not_json and array
// into a dropped answer, and handleApi never passes it a delay.
const std::array<QStringView, 5> kFaultKinds{u"status", u"delay", u"not_json", u"array", u"drop"};

// Headers the HTTP server adds to a request for its handlers; the client never sent them.
const std::array<std::string_view, 4> kServerHeaders{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

// ASCII comparison without regard to case; strings of different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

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

// A missing clock falls back to the local time, so now() can always call it. A state file is
// loaded with the current time and written straight back; an error from either call leaves the
// constructor.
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

// m_stopping is set under the mutex before notifying, so a delayed request cannot check the flag
// and then miss the wake-up; every waiting delay then ends early.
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

// Control requests need no token, are not logged and are never hit by faults; they run whole under
// the mutex. API requests take the mutex themselves, so a delay fault can wait without holding it.
HttpAnswer Platform::handle(const HttpRequest& request)
{
    const Route route(request.target);
    if (route.area == u"sandbox") {
        std::lock_guard lock(m_mutex);
        return answered([&] { return handleControl(request, route); });
    }
    return handleApi(request, route);
}

// Callers hold m_mutex. The save runs even when the handler failed, and a failed save replaces the
// answer: a payment created just before a failed file write answers 500.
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
    // The fault is taken before the token decides anything, so an unauthorised request still uses
    // up one count of a matching fault.
    const std::optional<Fault> fault = takeFault(route.resource);
    if (fault && fault->kind == u"delay") {
        std::unique_lock lock(m_mutex);
        // wait_for releases the mutex while waiting, so other requests go on; the wait ends after
        // delayMs or at stop().
        m_wake.wait_for(lock, std::chrono::milliseconds(fault->delayMs), [this] { return m_stopping; });
    }
    const bool replaced = fault && fault->kind != u"delay";
    HttpAnswer answer;
    // With process false the platform is not touched; with process true the request runs and
    // changes the state, and only its answer is replaced, as when a payment is made but the client
    // sees a 503.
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
    // A delay fault is recorded by its kind although the answer is the normal one.
    record(std::move(entry), answer, fault ? fault->kind : QString(), request);
    return answer;
}

void Platform::saveIfChanged()
{
    // The flag is cleared whether or not the write succeeds, so a failed write is not retried
    // until something changes again.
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
        // The trace gets the real cause; the client only a generic 500 message.
        throw ApiError(kInternalError, QStringLiteral("Falha ao gravar o estado da plataforma."));
    }
}

bool Platform::authorized(const HttpRequest& request) const
{
    // Only the first Authorization header counts, and it must equal "Bearer <token>" exactly:
    // "bearer T" or "Bearer T " is refused.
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
            // E.g. "Bearer abc" is logged as "Bearer ***", "abc" or " abc" as "***".
            shown = (blank > 0 ? shown.left(blank + 1) : QString()) + QString::fromUtf16(kRedacted);
        }
        headers.add(QString::fromStdString(name), JsonValue::string(redacted(shown)));
    }
    const std::string_view body(request.body.data(), std::min(request.body.size(), kMaxLoggedBody));
    JsonValue o = JsonValue::object();
    o.add(QStringLiteral("method"), JsonValue::string(QString::fromStdString(request.method)));
    // A token sent in the query string or in the body is hidden the same way, as it is in every
    // other header.
    o.add(QStringLiteral("resource"), JsonValue::string(redacted(QString::fromStdString(request.target))));
    o.add(QStringLiteral("headers"), std::move(headers));
    o.add(QStringLiteral("body"),
          JsonValue::string(redacted(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())))));
    o.add(QStringLiteral("authorized"), JsonValue::boolean(isAuthorized));
    return o;
}

void Platform::record(JsonValue entry, const HttpAnswer& answer, const QString& fault, const HttpRequest& request)
{
    // A dropped answer is logged with status 0.
    const int status = answer.drop ? 0 : answer.status;
    entry.add(QStringLiteral("status"), JsonValue::integer(status));
    entry.add(QStringLiteral("fault"), fault.isEmpty() ? JsonValue::null() : JsonValue::string(fault));
    {
        std::lock_guard lock(m_mutex);
        // seq and time are added first so they lead the entry's keys; seq starts at 1 and keeps
        // rising after the log is emptied by DELETE or reset.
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
    // Traced outside the lock; a line reads like "GET /api/pagamentos -> 503 (fault: status)".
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
        // Faults are tried in the order they were added, and an empty match prefixes every
        // resource. The copy is made before counting down, so a fault with count 2 serves two
        // requests and is then removed.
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
        // Status 200 with a body that is not JSON.
        return HttpAnswer{kOk, "<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"};
    }
    if (fault.kind == u"array") {
        // Valid JSON, but an array rather than an object.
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
    // Targets outside /api, such as /other/x, reach here through handle and answer 404.
    if (route.area != u"api") {
        throw ApiError(kNotFound, QStringLiteral("Recurso não encontrado."));
    }
    // A known path asked with a method it does not list answers 405 through allow; the empty parts
    // are wildcards, and is() has checked the count, so s[1] and s[2] exist wherever they are
    // read.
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

// ---- control resources

HttpAnswer Platform::handleControl(const HttpRequest& request, const Route& route)
{
    // Runs with m_mutex held by handle. A known path with an unlisted method falls through to the
    // 404 at the end, unlike the 405 of the API routes.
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
        // m_changed makes answered write the fresh state to the state file; m_logSequence is not
        // reset.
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
    // Defaults: count 1, status and delay from Fault's own initialisers, and an empty match that
    // applies to every /api request.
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
    // Checked after every field is read: {"kind":"status","status":700} answers 422 and nothing is
    // queued.
    if (f.count < 1 || f.status < 100 || f.status > 599 || f.delayMs < 0 || f.delayMs > 600000) {
        throw ApiError(kUnprocessable,
                       QStringLiteral("count must be at least 1, status 100 to 599, delay_ms 0 to 600000."));
    }
    // Appended at the end, so an older fault with an overlapping match is used first.
    m_faults.push_back(f);
    return json(kCreated, f.toJson());
}

HttpAnswer Platform::forceStatus(const QString& id, const HttpRequest& request)
{
    Payment& p = existingPayment(id);
    const std::int32_t status = requiredInteger(bodyObject(request.body), u"payment_status");
    // Any integer is accepted; a value without a case below is stored as given, e.g. 9 with the
    // message "Status alterado para 9.".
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
        // Only a payment without an NSU gets new authorisation data; one already authorised keeps
        // its own.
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
