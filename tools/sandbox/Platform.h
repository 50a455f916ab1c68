#pragma once

#include "api/Json.h"
#include "sandbox/State.h"

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kaorvalis::sandbox {

/// One request as it arrived: the target exactly as sent (path and query, still encoded).
struct HttpRequest
{
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpAnswer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    /// Close the connection after the status line and headers, before any byte of the body.
    bool drop = false;
};

/// The payment platform without its transport: the API under /api, the control resources under
/// /sandbox/, the payments' lifecycle, scripted outcomes, injected faults and the request log.
/// Safe to call from many threads at once: all state lives behind one mutex, and a delay fault
/// waits without holding it.
class Platform
{
public:
    struct Settings
    {
        QString token;
        int authorizeAfter = 3;
        int authorizeSeconds = 0;
        QString stateFile; // empty: memory only
        /// The platform's clock, local time; the real one when empty.
        std::function<QDateTime()> clock;
        /// Told one line per request (method, target, status), never the token.
        std::function<void(const QString&)> trace;
    };

    /// Loads the state file when there is one; raises SandboxError when it cannot be read.
    explicit Platform(Settings settings);

    HttpAnswer handle(const HttpRequest& request);

    /// Ends every pending delay at once, so that a server can stop without waiting for them.
    void stop();

    static constexpr int kPerPage = 15;
    static constexpr std::size_t kMaxLogEntries = 1000;

private:
    struct Fault
    {
        QString kind; // status, delay, not_json, array, drop
        int count = 1;
        int status = 500;
        int delayMs = 1000;
        QString match; // a prefix of the resource after /api/; empty matches all
        bool process = false;
        api::JsonValue toJson() const;
    };

    struct Route;

    HttpAnswer handleApi(const HttpRequest& request, const Route& route);
    /// Runs a resource with the mutex held: an ApiError becomes its JSON answer, and a changed
    /// state is saved.
    template <typename Handler> HttpAnswer answered(Handler handler);
    HttpAnswer handleControl(const HttpRequest& request, const Route& route);
    HttpAnswer routeApi(const HttpRequest& request, const Route& route);
    HttpAnswer faultAnswer(const Fault& fault) const;
    std::optional<Fault> takeFault(const QString& resource);
    bool authorized(const HttpRequest& request) const;
    api::JsonValue logEntry(const HttpRequest& request, bool isAuthorized) const;
    QString redacted(QString text) const;
    void record(api::JsonValue entry, const HttpAnswer& answer, const QString& fault, const HttpRequest& request);
    void saveIfChanged();

    // API resources; each runs with the mutex held and may raise ApiError.
    HttpAnswer createPayment(const HttpRequest& request);
    HttpAnswer listPayments(const Route& route);
    HttpAnswer paymentDetail(const QString& id);
    HttpAnswer cancelPayment(const QString& id);
    HttpAnswer createClient(const HttpRequest& request);
    HttpAnswer listClients(const Route& route);
    HttpAnswer clientDetail(const QString& chave);
    HttpAnswer updateClient(const QString& chave, const HttpRequest& request);
    HttpAnswer createTerminal(const HttpRequest& request);
    HttpAnswer listTerminals(const Route& route);
    HttpAnswer terminalDetail(const QString& id);
    HttpAnswer updateTerminal(const QString& id, const HttpRequest& request);
    HttpAnswer deleteTerminal(const QString& id, const HttpRequest& request);

    // Control resources.
    HttpAnswer addFault(const HttpRequest& request);
    HttpAnswer forceStatus(const QString& id, const HttpRequest& request);

    Payment& existingPayment(const QString& id);
    Terminal& existingTerminal(const QString& id);
    void fillClient(Client& client, const api::JsonValue& body);
    Client& ownerOf(const Terminal& terminal, const api::JsonValue& body);
    void advance(Payment& payment, bool consult);
    void authorise(Payment& payment);
    QDateTime now() const;
    QString nowText() const;

    Settings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_changed = false;
    State m_state;
    std::deque<Fault> m_faults;
    std::deque<api::JsonValue> m_log;
    std::int64_t m_logSequence = 0;
};

} // namespace kaorvalis::sandbox
