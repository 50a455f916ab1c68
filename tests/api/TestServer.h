#pragma once

#include <httplib.h>

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kaorvalis::api::testing {

/// One request as the server received it, target and body byte for byte.
struct RecordedRequest
{
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;
    int remotePort = 0;

    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

/// An in-process platform on an ephemeral loopback port. Every request is recorded; the answer
/// comes from the route of its path, else from the default answer. "/api/hang" and the paths
/// given to hang() answer only when the server stops (for read time-outs).
class TestServer
{
public:
    using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

    TestServer();                                                               // plain HTTP
    TestServer(const std::string& certificatePath, const std::string& keyPath); // HTTPS
    ~TestServer();

    int port() const { return m_port; }
    /// "http(s)://127.0.0.1:<port>/api"
    QString baseUrl() const;

    void route(const std::string& path, Route route);
    void hang(const std::string& path);
    void setAnswer(int status, std::string body, std::string contentType = "application/json");

    std::vector<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    void clear();

private:
    void start();
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    bool m_https = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    std::map<std::string, Route> m_routes;
    std::set<std::string> m_hanging{"/api/hang"};
    int m_status = 200;
    std::string m_body = "{}";
    std::string m_contentType = "application/json";
    std::vector<RecordedRequest> m_requests;
};

/// A loopback listener that answers one request with the given bytes and keeps the request's
/// bytes exactly as they arrived, for what a parsing server would normalise (a header value's
/// trailing blank) or could not send (another HTTP version, its own reason phrase). An empty
/// answer closes the connection once the whole request has arrived.
class RawServer
{
public:
    explicit RawServer(std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    ~RawServer();
    int port() const { return m_port; }
    /// Waits for the exchange to end and returns the request head and body as received.
    std::string received();

private:
    int m_listener = -1;
    int m_port = 0;
    std::string m_answer;
    std::thread m_thread;
    std::string m_received;
};

/// A loopback platform stand-in on raw sockets that keeps connections alive as a real server
/// does, and can cut one after reading a request without answering: the one fault a parsing
/// server cannot show, since it always answers or closes before reading. Each connection is served
/// on a thread of its own.
class ScriptedServer
{
public:
    struct Received
    {
        std::string method;
        std::string target;
        int connection = 0; // 1 for the first connection accepted, 2 for the next...
    };
    /// The bytes of the answer to a request (a whole HTTP answer), or nothing to close the
    /// connection once the request has arrived whole.
    using Script = std::function<std::optional<std::string>(const Received&)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    /// "http://127.0.0.1:<port>/api"
    QString baseUrl() const;
    std::vector<Received> requests() const;
    int connections() const;

    /// A 200 answer with a JSON body that keeps the connection open.
    static std::string jsonAnswer(const std::string& body, int status = 200);

private:
    void serve(int connection, int number);

    int m_listener = -1;
    int m_port = 0;
    Script m_script;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Received> m_requests;
    std::vector<int> m_connections;
    std::vector<std::thread> m_servers; // one a connection
};

/// A loopback port that refuses every connection for the object's life. Its socket is bound
/// without listen(): a connection attempt gets a reset at once, and since the port stays bound
/// (without SO_REUSEADDR) no other process can take it while the test runs.
class RefusedPort
{
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>/api"
    QString baseUrl() const;

private:
    int m_socket = -1;
    int m_port = 0;
};

/// A loopback listener that never accepts. The kernel still completes connections while its
/// queue has room, so a client connects and then hears nothing; with the queue full, further
/// connection attempts are dropped unanswered and never complete.
class SilentListener
{
public:
    enum class Queue { HasRoom, Full };

    explicit SilentListener(Queue queue);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::vector<int> m_fillers;
};

/// A self-signed certificate for 127.0.0.1 (or the names given, as a subjectAltName value) made
/// with the openssl command line, in its own temporary folder that lives as long as the object.
class TestCertificate
{
public:
    explicit TestCertificate(const QString& subjectAltName = QStringLiteral("IP:127.0.0.1"));
    ~TestCertificate();
    std::string certificatePath() const;
    std::string keyPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kaorvalis::api::testing
