#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

struct curl_slist;

namespace kaorvalis::api {

/// One HTTP exchange as libcurl is asked to perform it.
struct CurlExchange
{
    QByteArray url;
    QByteArray method;               // "GET", "POST", "PUT", "DELETE", "PATCH"
    std::vector<QByteArray> headers; // "Name: value" lines, sent as they are
    std::optional<QByteArray> body;
    long connectTimeoutMs = 30000;
    long readTimeoutSeconds = 30;
    long totalTimeoutMs = 90000; // the whole exchange, however the bytes trickle in
    QByteArray caFile;           // a PEM file of authorities trusted beside the system's; empty: the system's alone
};

/// What came back: either curl's error text, or the final answer after redirects.
struct CurlOutcome
{
    bool transferred = false;
    QString errorText;
    /// For a failure: whether some request of the exchange may have reached the server. False
    /// only when the failure struck before anything was sent (resolving, connecting, TLS).
    bool requestMayHaveGoneOut = false;
    long statusCode = 0;
    QByteArray statusLine; // "HTTP/1.1 503 Service Unavailable", without the line end
    QByteArray contentType;
    QByteArray body;
};

/// The one libcurl easy handle of a client with its header list and error buffer. Reusing the
/// handle keeps its connection cache, so consecutive calls to the same host share one
/// connection. Move-only; curl/curl.h stays inside CurlSession.cpp.
class CurlSession
{
public:
    CurlSession();
    ~CurlSession();
    CurlSession(CurlSession&& other) noexcept;
    CurlSession& operator=(CurlSession&& other) noexcept;
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    CurlOutcome perform(const CurlExchange& exchange);

private:
    void release() noexcept;
    bool trust(const QByteArray& caFile, CurlOutcome& outcome);

    void* m_handle = nullptr;
    curl_slist* m_headers = nullptr;
    std::unique_ptr<char[]> m_errorBuffer;
    QByteArray m_caFile; // the extra file m_caBlob was made with
    QByteArray m_caBlob; // the system's bundle and the extra file, where no hashed directory exists
};

} // namespace kaorvalis::api
