#pragma once

#include "sandbox/Platform.h"

#include <QString>

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace kaorvalis::sandbox {

/// The platform served over HTTP or HTTPS on 127.0.0.1, on httplib's thread pool.
class Server
{
public:
    struct Settings
    {
        Platform::Settings platform;
        int port = 0;     // 0: any free port
        QString certFile; // both set: HTTPS
        QString keyFile;
    };

    /// Loads the state and binds the port; raises SandboxError when either fails or the HTTPS
    /// server refuses the certificate and key.
    explicit Server(Settings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>/api/" (or https).
    QString baseUrl() const;

    /// Serves until stop(); blocks.
    void run();
    /// Serves on a thread of its own until stop() or destruction.
    void start();
    void stop();

    Platform& platform() { return *m_platform; }

private:
    std::unique_ptr<Platform> m_platform;
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_thread;
    int m_port = 0;
    bool m_https = false;
};

} // namespace kaorvalis::sandbox
