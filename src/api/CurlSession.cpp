#include "api/CurlSession.h"

#include "api/RestError.h"

#include <QDirIterator>
#include <QFile>

#include <curl/curl.h>

#include <mutex>
#include <utility>

namespace kaorvalis::api {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collectBody(char* data, size_t size, size_t count, void* target)
{
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* target)
{
    auto* outcome = static_cast<CurlOutcome*>(target);
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new status line starts a new answer (after a redirect or a 100 Continue): only the
        // last one's headers describe the body we keep.
        outcome->statusLine = line;
        outcome->contentType.clear();
    } else if (line.toLower().startsWith("content-type:")) {
        outcome->contentType = line.mid(13).trimmed();
    }
    return size * count;
}

// The system's trusted authorities where this libcurl was built to find them.
struct SystemTrust
{
    QByteArray bundle;          // one PEM file holding them all
    QByteArray hashedDirectory; // one file each, named by the hash of its subject
};

bool holdsHashedCertificates(const char* directory)
{
    // The first match is enough: the directory holds some three hundred entries.
    return QDirIterator(QFile::decodeName(directory), {QStringLiteral("????????.0")}, QDir::Files).hasNext();
}

const SystemTrust& systemTrust()
{
    static const SystemTrust trust = [] {
        SystemTrust found;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info && info->age >= CURLVERSION_SEVENTH) {
            if (info->cainfo) {
                found.bundle = info->cainfo;
            }
            if (info->capath && holdsHashedCertificates(info->capath)) {
                found.hashedDirectory = info->capath;
            }
        }
        return found;
    }();
    return trust;
}

QByteArray readFile(const QByteArray& path, bool& ok)
{
    QFile file(QFile::decodeName(path));
    ok = file.open(QIODevice::ReadOnly);
    return ok ? file.readAll() : QByteArray();
}

// Whether any request of the transfer may have reached the server, an earlier leg of a redirect
// and curl's own second try after a stale keep-alive connection included. curl adds to
// CURLINFO_REQUEST_SIZE only request bytes a connection has accepted, and a transfer reaches its
// pre-transfer time only when the connection and its TLS handshake are done, just before the
// request goes out; both start from zero for every transfer. A failure with neither struck while
// resolving, connecting or shaking hands, so nothing was sent. That is also what tells a connect
// time-out from a time-out waiting for the answer: curl reports both as
// CURLE_OPERATION_TIMEDOUT. A send error always counts: a write that fails part way is not added
// to the request size, yet the connection may have taken the bytes before it.
bool requestMayHaveGoneOut(CURL* curl, CURLcode code)
{
    if (code == CURLE_SEND_ERROR) {
        return true;
    }
    long requestBytes = 0;
    curl_off_t preTransferMicroseconds = 0;
    if (curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &preTransferMicroseconds) != CURLE_OK) {
        return true;
    }
    return requestBytes > 0 || preTransferMicroseconds > 0;
}

} // namespace

CurlSession::CurlSession() : m_errorBuffer(std::make_unique<char[]>(CURL_ERROR_SIZE))
{
    initialiseCurlOnce();
    m_handle = curl_easy_init();
    if (!m_handle) {
        throw RestError(RestErrorKind::NotSent,
                        QStringLiteral("REST request failed: could not create the HTTP client"));
    }
}

CurlSession::~CurlSession()
{
    release();
}

CurlSession::CurlSession(CurlSession&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_headers(std::exchange(other.m_headers, nullptr)),
      m_errorBuffer(std::move(other.m_errorBuffer)), m_caFile(std::move(other.m_caFile)),
      m_caBlob(std::move(other.m_caBlob))
{
}

CurlSession& CurlSession::operator=(CurlSession&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_headers = std::exchange(other.m_headers, nullptr);
        m_errorBuffer = std::move(other.m_errorBuffer);
        m_caFile = std::move(other.m_caFile);
        m_caBlob = std::move(other.m_caBlob);
    }
    return *this;
}

void CurlSession::release() noexcept
{
    if (m_handle) {
        curl_easy_cleanup(m_handle);
        m_handle = nullptr;
    }
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
}

CurlOutcome CurlSession::perform(const CurlExchange& exchange)
{
    CURL* curl = m_handle;
    // Reset clears every option of the previous call but keeps the connection cache.
    curl_easy_reset(curl);
    curl_slist_free_all(m_headers);
    m_headers = nullptr;
    for (const QByteArray& header : exchange.headers) {
        m_headers = curl_slist_append(m_headers, header.constData());
    }
    m_errorBuffer[0] = '\0';

    CurlOutcome outcome;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer.get());
    curl_easy_setopt(curl, CURLOPT_URL, exchange.url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // The path goes out as built: no dot segment of a key may move the request elsewhere.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // HTTP/1.1 keeps the status line with its reason phrase, which a 5xx error reports.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, exchange.connectTimeoutMs);
    // "No byte for that long": below one byte per second during the whole period.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, exchange.readTimeoutSeconds);
    // A platform that sends a byte now and then never stalls, and would hold the launch forever.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, exchange.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!trust(exchange.caFile, outcome)) {
        return outcome;
    }

    // A request that can take effect goes out once. When a connection kept from an earlier call
    // dies before the first byte of the answer, libcurl sends the request again by itself on a
    // fresh connection ("Connection died, retrying a fresh connect"), although the platform may
    // have acted on the first: for a payment order, a second payment. libcurl does that only for
    // a reused connection, so such a request opens its own; the reads after it reuse that one.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, exchange.method == "GET" ? 0L : 1L);
    if (exchange.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (exchange.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, exchange.method.constData());
    }
    if (exchange.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.body->constData());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &outcome);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        outcome.errorText = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer.get() : curl_easy_strerror(code));
        outcome.requestMayHaveGoneOut = requestMayHaveGoneOut(curl, code);
        return outcome;
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.statusCode);
    outcome.transferred = true;
    return outcome;
}

bool CurlSession::trust(const QByteArray& caFile, CurlOutcome& outcome)
{
    CURL* curl = m_handle;
    const SystemTrust& system = systemTrust();
    if (!system.hashedDirectory.isEmpty()) {
        // From a hashed directory OpenSSL reads only the authorities a chain names; the bundle
        // would be parsed whole, some 150 certificates and about 20 ms, at every launch. An
        // extra file that cannot be read fails the request with curl's text naming it.
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.isEmpty() ? nullptr : caFile.constData());
        curl_easy_setopt(curl, CURLOPT_CAPATH, system.hashedDirectory.constData());
        return true;
    }
    if (caFile.isEmpty()) {
        // libcurl's defaults are the system's store; a blob of an earlier request goes.
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, nullptr);
        return true;
    }
    // Without a hashed directory the extra authorities join the system's bundle in memory:
    // trusted beside the system's store, never instead of it.
    if (caFile != m_caFile || m_caBlob.isEmpty()) {
        bool read = false;
        QByteArray blob = readFile(caFile, read);
        if (!read) {
            outcome.errorText = QStringLiteral("error reading the CA file %1").arg(QFile::decodeName(caFile));
            return false;
        }
        bool ignored = false;
        m_caBlob = readFile(system.bundle, ignored) + '\n' + blob;
        m_caFile = caFile;
    }
    curl_blob blob{m_caBlob.data(), static_cast<size_t>(m_caBlob.size()), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    return true;
}

} // namespace kaorvalis::api
