#pragma once

#include "api/CurlSession.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace kaorvalis::api {

/// In the order the REST request enumerates them; PATCH exists and is never used.
enum class RestMethod { Post, Put, Get, Delete, Patch };

QByteArray methodName(RestMethod method);

/// The request that a client reuses call after call: resource (a path relative to the base URL,
/// may carry a query), method, header parameters sent unencoded, and an optional text body.
class RestRequest
{
public:
    void setResource(QString resource) { m_resource = std::move(resource); }
    const QString& resource() const { return m_resource; }
    void setMethod(RestMethod method) { m_method = method; }
    RestMethod method() const { return m_method; }

    void clearParams();
    void addHeader(QString name, QString value);
    const std::vector<std::pair<QString, QString>>& headers() const { return m_headers; }

    /// The text goes out as UTF-8 with the given content type.
    void setBody(QString text, QString contentType);
    void clearBody();
    const std::optional<std::pair<QString, QString>>& body() const { return m_body; }

private:
    QString m_resource;
    RestMethod m_method = RestMethod::Get;
    std::vector<std::pair<QString, QString>> m_headers;
    std::optional<std::pair<QString, QString>> m_body; // text, content type
};

struct RestResponse
{
    int statusCode = 0;
    QByteArray statusLine;
    QByteArray contentType;
    QByteArray rawBody;
    QString content; // rawBody decoded by the answer's charset, UTF-8 if none
};

/// Base URL and the shared HTTP session. Raises RestError for a transport, TLS or time-out
/// failure ("REST request failed: " and curl's text; kind NotSent or NoAnswer by whether the
/// request may have gone out) and for an answer of status 500 or above (its status line; kind
/// ServerError); any other answer, 3xx and 4xx included, is content.
class RestClient
{
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    void setBaseUrl(QString url) { m_baseUrl = std::move(url); }
    const QString& baseUrl() const { return m_baseUrl; }

    /// Connect covers TCP and TLS set-up; read is the longest time without a byte received,
    /// counted in whole seconds (rounded up).
    void setTimeouts(int connectMs, int readMs);
    /// The longest a whole request may take, however its bytes trickle in: the connect time-out
    /// and twice the read time-out (90 s by default).
    long totalTimeoutMs() const;

    /// A CA file trusted beside the system's store (empty: none). KAORVALIS_CA_FILE, when set,
    /// takes its place at each request.
    void setCaFile(QString path) { m_caFile = std::move(path); }

    /// The URL a request goes to: the trimmed base without one trailing "/", then "/", then the
    /// resource, with the characters a URL cannot carry percent-encoded.
    QByteArray requestUrl(const RestRequest& request) const;

    RestResponse execute(const RestRequest& request);

private:
    QString m_baseUrl;
    int m_connectTimeoutMs = kDefaultTimeoutMs;
    int m_readTimeoutMs = kDefaultTimeoutMs;
    QString m_caFile;
    CurlSession m_session;
};

/// The one percent-encoder of URL text: every character that `kept` refuses becomes %XX for each
/// of its UTF-8 bytes, upper-case hex (a surrogate pair is one character; a lone surrogate has
/// no UTF-8 form and goes as "?", %3F); the others stay as they are. `kept` gets the whole text
/// and the character's index, so it can look at what follows.
QString percentEncode(QStringView text, const std::function<bool(QStringView text, qsizetype index)>& kept);

/// Percent-encodes what a URL cannot carry (space, controls, quotes, non-ASCII as UTF-8 bytes,
/// a "%" that starts no escape), leaving reserved characters and existing escapes alone, so each
/// query value keeps its meaning. In the resource part "#", "[" and "]" are encoded as well.
QByteArray normalizeUrlText(const QString& text, bool resourcePart);

/// The value of the charset parameter of a Content-Type, or empty.
QByteArray charsetOf(const QByteArray& contentType);

/// Body bytes as text in the given charset (UTF-8 when empty or unknown); bytes that are not
/// valid in it become U+FFFD.
QString decodeBody(const QByteArray& body, const QByteArray& charset);

} // namespace kaorvalis::api
