#include "sandbox/Server.h"

#include "sandbox/SandboxError.h"

#include <httplib.h>

#include <QFile>

#include <chrono>

namespace kaorvalis::sandbox {

namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr std::size_t kMaxBody = 1024 * 1024;

} // namespace

Server::Server(Settings settings) : m_platform(std::make_unique<Platform>(std::move(settings.platform)))
{
    m_https = !settings.certFile.isEmpty();
    if (m_https) {
        for (const QString& file : {settings.certFile, settings.keyFile}) {
            if (!QFile::exists(file)) {
                throw SandboxError(QStringLiteral("No such file: %1").arg(file));
            }
        }
        m_http = std::make_unique<httplib::SSLServer>(settings.certFile.toLocal8Bit().constData(),
                                                      settings.keyFile.toLocal8Bit().constData());
        if (!m_http->is_valid()) {
            throw SandboxError(QStringLiteral("The HTTPS server refused the certificate %1 with the key %2")
                                   .arg(settings.certFile, settings.keyFile));
        }
    } else {
        m_http = std::make_unique<httplib::Server>();
    }
    m_http->set_tcp_nodelay(true);
    // The program reuses one connection for every call of a launch, and consults every 4 s plus
    // the answer's time: an idle connection is kept well beyond that, as web servers in front of
    // real platforms do, so a launch of many attempts needs one connection.
    m_http->set_keep_alive_max_count(1000);
    m_http->set_keep_alive_timeout(30);
    m_http->set_payload_max_length(kMaxBody);

    const auto handler = [this](const httplib::Request& in, httplib::Response& out) {
        HttpRequest request{in.method, in.target, {}, in.body};
        for (const auto& [name, value] : in.headers) {
            request.headers.emplace_back(name, value);
        }
        const HttpAnswer answer = m_platform->handle(request);
        out.status = answer.drop ? 200 : answer.status;
        if (answer.drop) {
            // Promise a body, then fail to produce it: the server closes the connection after
            // the headers, as a platform that dies mid-answer would.
            out.set_content_provider(answer.body.size() + 64, "application/json",
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        out.set_content(answer.body, answer.contentType);
    };
    // One handler for everything: the platform routes on the target as it was sent, so an
    // encoded "/" inside a key stays inside its segment.
    constexpr char kAnyPath[] = ".*";
    m_http->Get(kAnyPath, handler);
    m_http->Post(kAnyPath, handler);
    m_http->Put(kAnyPath, handler);
    m_http->Delete(kAnyPath, handler);
    m_http->Patch(kAnyPath, handler);
    m_http->Options(kAnyPath, handler);

    if (settings.port == 0) {
        m_port = m_http->bind_to_any_port(kHost);
    } else if (m_http->bind_to_port(kHost, settings.port)) {
        m_port = settings.port;
    }
    if (m_port <= 0) {
        throw SandboxError(
            QStringLiteral("Cannot listen on %1 port %2").arg(QString::fromLatin1(kHost)).arg(settings.port));
    }
}

Server::~Server()
{
    stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

QString Server::baseUrl() const
{
    return QStringLiteral("%1://%2:%3/api/")
        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"), QString::fromLatin1(kHost))
        .arg(m_port);
}

void Server::run()
{
    m_http->listen_after_bind();
}

void Server::start()
{
    m_thread = std::thread([this] { run(); });
    while (!m_http->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Server::stop()
{
    m_platform->stop();
    m_http->stop();
}

} // namespace kaorvalis::sandbox
