/*
 * Provides loopback servers for the API client's tests. An httplib server records every request
 * and answers by exact path route or with a default answer. Raw-socket servers read each request
 * by its head and Content-Length and reply with fixed or scripted bytes. The file also has a port
 * bound without listening, a listener that never accepts, and a self-signed certificate made with
 * the openssl command. Each server runs its loop on a thread started in the constructor, and the
 * destructor shuts the sockets or server down before joining, so a blocked accept or recv returns.
 * Request lists are guarded by a mutex because tests read them while server threads append.
 */
#include "TestServer.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace kaorvalis::api::testing {

std::string RecordedRequest::header(const std::string& name) const
{
    // Returns an empty string when the header is absent; hasHeader tells that apart from a header
    // sent with an empty value.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

TestServer::TestServer() : m_server(std::make_unique<httplib::Server>())
{
    start();
}

TestServer::TestServer(const std::string& certificatePath, const std::string& keyPath)
    : m_server(std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str())), m_https(true)
{
    // is_valid is false when the certificate or key could not be loaded; failing here is clearer
    // than a server that never completes a handshake.
    if (!m_server->is_valid()) {
        throw std::runtime_error("the HTTPS test server rejected its certificate");
    }
    start();
}

void TestServer::start()
{
    // Nagle is off so small answers leave at once, and the keep-alive count is raised so a client
    // reusing one connection across many requests is not cut off by the server mid-test.
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(1000);
    // One handler for every method, and the ".*" pattern matches any path, so all routing happens
    // in handle().
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Patch(".*", handler);
    // Port 0 semantics: httplib binds an ephemeral port and returns it, or a negative value on
    // failure.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("the test server could not bind a loopback port");
    }
    // listen_after_bind blocks, so it runs on its own thread; the spin waits until that loop is
    // running, so the server is serving by the time the constructor returns.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// m_stopped is set and waiters are woken before stop(), so a handler parked on a hanging path
// answers at once instead of holding the join for up to 20 s.
TestServer::~TestServer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    m_thread.join();
}

QString TestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2/api")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port);
}

void TestServer::route(const std::string& path, Route route)
{
    std::lock_guard lock(m_mutex);
    // Replaces any earlier route for the same path; the match is exact on the request path,
    // without its query string.
    m_routes[path] = std::move(route);
}

void TestServer::hang(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_hanging.insert(path);
}

// Used for every later request whose path has neither a route nor a hang.
void TestServer::setAnswer(int status, std::string body, std::string contentType)
{
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_body = std::move(body);
    m_contentType = std::move(contentType);
}

std::vector<RecordedRequest> TestServer::requests() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, so the caller may iterate while handler threads keep
    // appending.
    return m_requests;
}

RecordedRequest TestServer::lastRequest() const
{
    std::lock_guard lock(m_mutex);
    // With nothing recorded, returns a default RecordedRequest: empty strings, no headers, port 0.
    return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

void TestServer::clear()
{
    std::lock_guard lock(m_mutex);
    // Forgets only the recorded requests; routes, hangs and the default answer stay.
    m_requests.clear();
}

void TestServer::handle(const httplib::Request& request, httplib::Response& response)
{
    // Every request is recorded first, so hung and routed requests count too; target keeps the raw
    // request target with any query, while routes and hangs match on path.
    std::unique_lock lock(m_mutex);
    m_requests.push_back(
        RecordedRequest{request.method, request.target, request.body, request.headers, request.remote_port});
    if (m_hanging.count(request.path) > 0) {
        // wait_for releases the mutex while waiting, so other requests are served meanwhile; after
        // stop or 20 s the client gets "{}" with status 200.
        m_stopping.wait_for(lock, std::chrono::seconds(20), [this] { return m_stopped; });
        response.set_content("{}", "application/json");
        return;
    }
    const auto it = m_routes.find(request.path);
    if (it != m_routes.end()) {
        // The route is copied and the lock dropped before calling it, so a slow route does not
        // block other requests and a route may call back into route() or requests() without
        // deadlock.
        const Route route = it->second;
        lock.unlock();
        route(request, response);
        return;
    }
    response.status = m_status;
    response.set_content(m_body, m_contentType.c_str());
}

namespace {

/// A socket listening on an ephemeral loopback port; raises naming `what` when it cannot.
int listenOnLoopback(int backlog, int& port, const char* what)
{
    // Port 0 in the zeroed address lets the kernel pick a free port, read back by getsockname; any
    // failing step closes the socket and throws.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error(std::string(what) + " could not listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The head is lowered so the header matches in any case; the "\r\n" prefix anchors it at a line
// start, and 17 is the length of "\r\ncontent-length:". For "POST /api HTTP/1.1\r\nContent-Length:
// 12" it yields 12, with stoul skipping the blank; no such header yields 0.
std::size_t contentLength(const std::string& head)
{
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
}

} // namespace

RawServer::RawServer(std::string answer) : m_answer(std::move(answer))
{
    // A backlog of 1 suffices: the thread accepts one connection only.
    m_listener = listenOnLoopback(1, m_port, "the raw test server");
    m_thread = std::thread([this] {
        const int connection = ::accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        char buffer[4096];
        // For example, a head ending at offset 100 with Content-Length 2 makes expected 100 + 4 +
        // 2 = 106.
        std::size_t expected = std::string::npos; // head and body, known once the head is in
        while (m_received.size() < expected) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            // A closed or failed connection ends reading; the answer is still sent.
            if (n <= 0) {
                break;
            }
            m_received.append(buffer, static_cast<std::size_t>(n));
            const std::size_t headEnd = m_received.find("\r\n\r\n");
            // Computed once, from the first read that completes the head.
            if (expected == std::string::npos && headEnd != std::string::npos) {
                expected = headEnd + 4 + contentLength(m_received.substr(0, headEnd));
            }
        }
        ::send(connection, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    });
}

// Shutting the listener down makes an accept still waiting return an error, so the thread ends and
// the join cannot block when no client ever connected.
RawServer::~RawServer()
{
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Joining first ensures the thread has finished writing m_received; afterwards the thread is no
// longer joinable, so later calls and the destructor skip the join.
std::string RawServer::received()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_received;
}

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script))
{
    m_listener = listenOnLoopback(8, m_port, "the scripted test server");
    m_thread = std::thread([this] {
        // number counts accepted connections from 1 and becomes Received::connection.
        for (int number = 1;; ++number) {
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            // The lock guards m_connections and m_servers against connections() reading them
            // concurrently.
            const std::lock_guard lock(m_mutex);
            m_connections.push_back(connection);
            // Once serve returns, shutdown sends the close to the client at once; the descriptor
            // itself stays open until the destructor closes it.
            m_servers.emplace_back([this, connection, number] {
                serve(connection, number);
                ::shutdown(connection, SHUT_RDWR);
            });
        }
    });
}

// pending may already hold the start of the next request on a kept-alive connection, so each round
// looks in it before reading.
void ScriptedServer::serve(int connection, int number)
{
    std::string pending;
    char buffer[4096];
    while (true) {
        std::size_t headEnd = pending.find("\r\n\r\n");
        while (headEnd == std::string::npos) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            headEnd = pending.find("\r\n\r\n");
        }
        // The whole request is head, blank line and Content-Length bytes of body.
        const std::size_t whole = headEnd + 4 + contentLength(pending.substr(0, headEnd));
        while (pending.size() < whole) {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string head = pending.substr(0, headEnd);
        // Only this request's bytes are dropped; anything after them belongs to the next request.
        pending.erase(0, whole);
        // For "GET /api/x HTTP/1.1" this gives method "GET" and target "/api/x".
        const std::size_t methodEnd = head.find(' ');
        const std::size_t targetEnd = head.find(' ', methodEnd + 1);
        Received request{head.substr(0, methodEnd), head.substr(methodEnd + 1, targetEnd - methodEnd - 1), number};
        {
            const std::lock_guard lock(m_mutex);
            // Recorded before the script runs, so a request answered by closing is still listed.
            m_requests.push_back(request);
        }
        // Called without the lock and possibly from several connection threads at once.
        const std::optional<std::string> answer = m_script(request);
        if (!answer) {
            return;
        }
        ::send(connection, answer->data(), answer->size(), MSG_NOSIGNAL);
    }
}

// The acceptor thread is ended first so no more connections are added; the lists can then be read
// unlocked. Connections are shut down to wake serve threads in recv, and closed only after those
// threads are joined.
ScriptedServer::~ScriptedServer()
{
    ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    ::close(m_listener);
    for (const int connection : m_connections) {
        ::shutdown(connection, SHUT_RDWR);
    }
    for (std::thread& server : m_servers) {
        server.join();
    }
    for (const int connection : m_connections) {
        ::close(connection);
    }
}

QString ScriptedServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/api").arg(m_port);
}

std::vector<ScriptedServer::Received> ScriptedServer::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

// Counts every accepted connection, closed or not, so tests can see whether a client reused one.
int ScriptedServer::connections() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

// Any status other than 200 gets the reason phrase "Unprocessable Content". No Connection header
// is sent, so the connection stays open.
std::string ScriptedServer::jsonAnswer(const std::string& body, int status)
{
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Unprocessable Content") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Port 0 makes the kernel pick a free port; without listen() a connection to it is refused.
RefusedPort::RefusedPort()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        throw std::runtime_error("the refused test port could not be bound");
    }
    m_port = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort()
{
    ::close(m_socket);
}

QString RefusedPort::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/api").arg(m_port);
}

// Queue::Full listens with backlog 0; HasRoom uses 8.
SilentListener::SilentListener(Queue queue)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, queue == Queue::Full ? 0 : 8) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0) {
            ::close(m_listener);
        }
        throw std::runtime_error("the silent listener could not listen");
    }
    m_port = ntohs(address.sin_port);
    if (queue == Queue::Full) {
        // Linux lets a backlog of 0 hold one connection; three make sure it is full.
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, so connect returns at once instead of waiting on the filling queue;
            // each filler stays open until the destructor so the queue stays occupied.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            m_fillers.push_back(filler);
        }
    }
}

// Closing the fillers first frees the queue before the listener itself goes.
SilentListener::~SilentListener()
{
    for (const int filler : m_fillers) {
        ::close(filler);
    }
    ::close(m_listener);
}

// QTemporaryDir removes its folder and contents when destroyed, so both files last as long as the
// certificate object.
struct TestCertificate::Impl
{
    QTemporaryDir dir;
};

TestCertificate::TestCertificate(const QString& subjectAltName) : m_impl(std::make_unique<Impl>())
{
    const QString dir = m_impl->dir.path();
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=") + subjectAltName, QStringLiteral("-keyout"),
                   dir + QStringLiteral("/key.pem"), QStringLiteral("-out"), dir + QStringLiteral("/cert.pem")});
    // A missing openssl, a run longer than 30 s or a non-zero exit all end in an exception.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        throw std::runtime_error("openssl could not make the test certificate");
    }
}

TestCertificate::~TestCertificate() = default;

// The path stays valid only while this object lives.
std::string TestCertificate::certificatePath() const
{
    return (m_impl->dir.path() + QStringLiteral("/cert.pem")).toStdString();
}

std::string TestCertificate::keyPath() const
{
    return (m_impl->dir.path() + QStringLiteral("/key.pem")).toStdString();
}

} // namespace kaorvalis::api::testing
