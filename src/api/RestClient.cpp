/*
 * Sends one REST request through a curl session and turns the transfer into a RestResponse.
 * execute builds a CurlExchange from the client's base URL and time-outs and from the request's
 * resource, headers and body; normalizeUrlText percent-encodes both parts of the URL. It then
 * hands the exchange to m_session.perform. A transfer that did not complete raises RestError,
 * NotSent or NoAnswer depending on whether the request may have left. A status of 500 or more
 * raises ServerError with the answer's status line. Anything else is returned, with the body
 * decoded by the charset named in its Content-Type, or as UTF-8 otherwise.
 */
#include "api/RestClient.h"

#include "api/RestError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kaorvalis::api {

namespace {

// Fixed headers, sent in this order before the request's own headers.
constexpr char kAccept[] = "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,";
constexpr char kAcceptCharset[] = "Accept-Charset: utf-8, *;q=0.8";
constexpr char kUserAgent[] = "User-Agent: KaOrvalis RESTClient/1.0";

bool isHexDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Letters, digits, unreserved and sub-delimiter characters, and ":", "@", "/" and "?" stay as they
// are. "#", "[" and "]" stay only in the base URL, so a "#" in a resource is sent as %23 rather
// than cutting the path off as a fragment.
bool keptAsIs(char16_t c, bool resourcePart)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) {
        return true;
    }
    switch (c) {
    case u'-':
    case u'.':
    case u'_':
    case u'~':
    case u'!':
    case u'$':
    case u'&':
    case u'\'':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u';':
    case u'=':
    case u':':
    case u'@':
    case u'/':
    case u'?':
        return true;
    case u'#':
    case u'[':
    case u']':
        return !resourcePart;
    default:
        return false;
    }
}

bool startsEscape(QStringView text, qsizetype i)
{
    // A "%" followed by two hex digits counts as an existing escape and is kept, so "%20" does not
    // become "%2520"; a lone "%" becomes "%25".
    return text[i] == u'%' && i + 2 < text.size() && isHexDigit(text[i + 1].unicode()) &&
           isHexDigit(text[i + 2].unicode());
}

/// "HTTP/1.1 503 Service Unavailable": the answer's own version and reason phrase.
QString statusLineMessage(const QByteArray& statusLine, int statusCode)
{
    // The version is taken up to the first blank and the reason after the second; "HTTP/2 502"
    // with no reason gives "HTTP/2 502 " with an empty reason.
    const qsizetype versionEnd = statusLine.indexOf(' ');
    const qsizetype codeEnd = versionEnd < 0 ? -1 : statusLine.indexOf(' ', versionEnd + 1);
    // A line with no blank, or one starting with a blank, falls back to HTTP/1.1.
    const QByteArray version = versionEnd > 0 ? statusLine.left(versionEnd) : QByteArrayLiteral("HTTP/1.1");
    const QByteArray reason = codeEnd < 0 ? QByteArray() : statusLine.mid(codeEnd + 1);
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromLatin1(version), QString::number(statusCode), QString::fromLatin1(reason));
}

} // namespace

QByteArray methodName(RestMethod method)
{
    switch (method) {
    case RestMethod::Post:
        return QByteArrayLiteral("POST");
    case RestMethod::Put:
        return QByteArrayLiteral("PUT");
    case RestMethod::Get:
        return QByteArrayLiteral("GET");
    case RestMethod::Delete:
        return QByteArrayLiteral("DELETE");
    case RestMethod::Patch:
        return QByteArrayLiteral("PATCH");
    }
    // Reached only for a value outside the enumerators.
    return QByteArrayLiteral("GET");
}

void RestRequest::clearParams()
{
    // Headers and body are cleared; the method and the resource stay.
    m_headers.clear();
    m_body.reset();
}

void RestRequest::addHeader(QString name, QString value)
{
    m_headers.emplace_back(std::move(name), std::move(value));
}

void RestRequest::setBody(QString text, QString contentType)
{
    // Replaces any earlier body and content type; execute sends the type as the Content-Type
    // header.
    m_body.emplace(std::move(text), std::move(contentType));
}

void RestRequest::clearBody()
{
    m_body.reset();
}

QString percentEncode(QStringView text, const std::function<bool(QStringView text, qsizetype index)>& kept)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // kept sees the whole text and the index, so it can look ahead, as the escape check does.
        if (kept(text, i)) {
            out += text[i];
            continue;
        }
        // A valid surrogate pair is encoded as one code point: "é" becomes %C3%A9, and U+1F600
        // becomes %F0%9F%98%80. A lone surrogate is converted on its own.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        for (const char byte : text.sliced(i, length).toUtf8()) {
            const auto b = static_cast<unsigned char>(byte);
            out += u'%';
            out += QChar(kHex[b >> 4]);
            out += QChar(kHex[b & 0xF]);
        }
        // Skips the low surrogate already written; the loop's ++i moves past the rest.
        i += length - 1;
    }
    return out;
}

QByteArray normalizeUrlText(const QString& text, bool resourcePart)
{
    // Only ASCII is kept, so the Latin-1 bytes are the text.
    return percentEncode(text,
                         [resourcePart](QStringView s, qsizetype i) {
                             return startsEscape(s, i) || keptAsIs(s[i].unicode(), resourcePart);
                         })
        .toLatin1();
}

QByteArray charsetOf(const QByteArray& contentType)
{
    // Parameters start after the first ";", so the media type itself is never taken as the
    // charset. For example, 'text/html; Charset="ISO-8859-1"' gives ISO-8859-1: the name is
    // matched in any case and the value keeps its case.
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq > 0 && part.left(eq).trimmed().toLower() == "charset") {
            QByteArray value = part.mid(eq + 1).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                value = value.mid(1, value.size() - 2);
            }
            return value;
        }
    }
    return {};
}

QString decodeBody(const QByteArray& body, const QByteArray& charset)
{
    // Stateless: a sequence cut short at the end of the body is an error (U+FFFD), not a state
    // kept for data that will never come.
    constexpr auto kFlags = QStringConverter::Flag::Stateless;
    QStringDecoder decoder;
    if (!charset.isEmpty()) {
        decoder = QStringDecoder(charset.constData(), kFlags);
    }
    // An unknown charset name gives an invalid decoder, so it falls back to UTF-8, like no charset
    // at all.
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringDecoder::Utf8, kFlags);
    }
    return decoder.decode(body);
}

long RestClient::totalTimeoutMs() const
{
    // The read time-out again as the margin: curl notices a stall only some seconds after the
    // read time-out, and a stall must still end as one.
    return long{m_connectTimeoutMs} + 2L * std::max(1000, m_readTimeoutMs);
}

void RestClient::setTimeouts(int connectMs, int readMs)
{
    m_connectTimeoutMs = connectMs;
    m_readTimeoutMs = readMs;
}

QByteArray RestClient::requestUrl(const RestRequest& request) const
{
    // A trailing "/" on the base is dropped, and one is added only when the resource lacks it, so
    // "base/" and "users" join as "base/users" with a single slash.
    QString base = m_baseUrl.trimmed();
    if (base.endsWith(u'/')) {
        base.chop(1);
    }
    QByteArray url = normalizeUrlText(base, false);
    const QString& resource = request.resource();
    if (!resource.startsWith(u'/')) {
        url += '/';
    }
    url += normalizeUrlText(resource, true);
    return url;
}

RestResponse RestClient::execute(const RestRequest& request)
{
    CurlExchange exchange;
    exchange.url = requestUrl(request);
    exchange.method = methodName(request.method());
    exchange.connectTimeoutMs = m_connectTimeoutMs;
    // Rounded up to whole seconds, at least one: 1500 ms becomes 2 and 0 becomes 1.
    exchange.readTimeoutSeconds = std::max(1, (m_readTimeoutMs + 999) / 1000);
    exchange.totalTimeoutMs = totalTimeoutMs();
    // A private or test platform brings its own CA, trusted beside the system's store.
    const QString caFile = qEnvironmentVariable("KAORVALIS_CA_FILE");
    // The environment variable wins over the configured file; encodeName gives the path in the
    // file system's encoding.
    exchange.caFile = QFile::encodeName(caFile.isEmpty() ? m_caFile : caFile);
    // In libcurl's header list, a name with nothing after the colon removes a header curl would
    // add itself, here Expect.
    exchange.headers = {kAccept, kAcceptCharset, kUserAgent, "Expect:"};
    for (const auto& [name, value] : request.headers()) {
        // Request headers follow the fixed ones in the order they were added, so a name added
        // twice is sent twice.
        exchange.headers.push_back(name.toUtf8() + ": " + value.toUtf8());
    }
    if (const auto& body = request.body()) {
        // The body's content type is added after the request's own headers.
        exchange.headers.push_back("Content-Type: " + body->second.toUtf8());
        exchange.body = body->first.toUtf8();
    } else if (request.method() == RestMethod::Post || request.method() == RestMethod::Put ||
               request.method() == RestMethod::Patch) {
        // An explicit empty body, so that the server does not wait for one; without a content
        // type, since there is no content.
        exchange.headers.push_back("Content-Type:");
        exchange.body = QByteArray();
    }

    CurlOutcome outcome = m_session.perform(exchange);
    // No status or body exists here; the error kind tells the caller whether the request can have
    // reached the server.
    if (!outcome.transferred) {
        throw RestError(outcome.requestMayHaveGoneOut ? RestErrorKind::NoAnswer : RestErrorKind::NotSent,
                        QStringLiteral("REST request failed: %1").arg(outcome.errorText));
    }
    RestResponse response;
    response.statusCode = static_cast<int>(outcome.statusCode);
    response.statusLine = std::move(outcome.statusLine);
    response.contentType = std::move(outcome.contentType);
    response.rawBody = std::move(outcome.body);
    // Checked before decoding, so a 5xx body is never decoded; 4xx answers come back as responses
    // for the caller to judge.
    if (response.statusCode >= 500) {
        throw RestError(RestErrorKind::ServerError, statusLineMessage(response.statusLine, response.statusCode));
    }
    // The raw body stays in rawBody beside the decoded text.
    response.content = decodeBody(response.rawBody, charsetOf(response.contentType));
    return response;
}

} // namespace kaorvalis::api
