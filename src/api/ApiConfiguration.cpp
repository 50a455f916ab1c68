/*
 * Turns the launch's API settings into one ApiSettings. readConfigurationFile checks who owns, may
 * write and may read the file before parseConfiguration reads its "key = value" lines.
 * loadApiSettings then lays the file's values over the built-in ones, and the environment's over
 * both. Every rejected input ends in a ConfigurationError; a parse error goes through LineError,
 * which puts the file name and 1-based line number in front of the problem.
 */
#include "api/ApiConfiguration.h"

#include "platform/File.h"

#include <QUrl>

#include <algorithm>
#include <charconv>

namespace kaorvalis::api {

namespace {

/// Far beyond any real configuration: a larger file is not one.
constexpr qsizetype kMaxFileBytes = 64 * 1024;
constexpr int kMaxTimeoutMs = 3600000;
/// Longer than any key the file knows: a longer word is more likely a pasted token than a key.
constexpr qsizetype kMaxShownKeyLength = 32;

// Binds a file name and line number so each parser can raise an error without carrying them. It
// keeps only a reference to the name, so it must not outlive the string it was given.
class LineError
{
public:
    LineError(const QString& fileName, int line) : m_fileName(fileName), m_line(line) {}

    [[noreturn]] void raise(const QString& problem) const
    {
        throw ConfigurationError(QStringLiteral("%1, line %2: %3").arg(m_fileName).arg(m_line).arg(problem));
    }

private:
    const QString& m_fileName;
    int m_line;
};

// from_chars takes no '+', no blank and no fraction, and ptr must reach the end: "30000" gives
// 30000, while "1.5", "30s", "0" and "-5" are refused. A number beyond int comes back as an error
// code, not a wrapped value, and is refused the same way.
int parseTimeout(const QByteArray& value, const QByteArray& key, const LineError& error)
{
    int ms = 0;
    const char* end = value.constData() + value.size();
    const auto [ptr, ec] = std::from_chars(value.constData(), end, ms);
    if (ec != std::errc() || ptr != end || ms < 1 || ms > kMaxTimeoutMs) {
        error.raise(QStringLiteral("%1 must be a whole number of milliseconds from 1 to %2")
                        .arg(QString::fromLatin1(key))
                        .arg(kMaxTimeoutMs));
    }
    return ms;
}

QString parseBaseUrl(const QByteArray& value, const LineError& error)
{
    const QString text = QString::fromUtf8(value);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"https" && scheme != u"http") || url.host().isEmpty()) {
        error.raise(QStringLiteral("base_url must be an http or https address"));
    }
    return text;
}

/// A word that may be repeated in a message: a key's letters, digits and underscores. Anything
/// else on a line may be the token, pasted where a key was expected.
bool isPlainKey(const QByteArray& word)
{
    // The length limit and the character set decide together: "read_timeout" is echoed, but a
    // 40-character word or one holding '-' or '.' is not.
    return !word.isEmpty() && word.size() <= kMaxShownKeyLength && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// The token goes into a request header as it is: a line break there would start a header of its
// own, and a blank or a byte beyond ASCII is no part of a bearer token.
bool isVisibleAscii(char16_t c)
{
    // 0x21 '!' to 0x7E '~': space, control characters and DEL fall outside.
    return c > 0x20 && c < 0x7F;
}

QString parseToken(const QByteArray& value, const LineError& error)
{
    for (const char c : value) {
        // The byte is widened through unsigned char, so a UTF-8 byte such as 0xC3 is compared as
        // 195 and refused.
        if (!isVisibleAscii(static_cast<unsigned char>(c))) {
            error.raise(QStringLiteral("the token may hold only visible ASCII characters"));
        }
    }
    return QString::fromLatin1(value);
}

} // namespace

QString configurationFilePath()
{
    const QString named = qEnvironmentVariable("KAORVALIS_CONFIG");
    return named.isEmpty() ? QString::fromLatin1(kDefaultConfigurationPath) : named;
}

ConfigurationValues parseConfiguration(const QByteArray& text, const QString& fileName)
{
    ConfigurationValues values;
    // Lines are split on '\n' alone; trimmed() below also strips a '\r', so a file with CRLF
    // endings parses the same.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LineError error(fileName, static_cast<int>(i + 1));
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        // Only the first '=' splits, so "token = ab=cd" gives the value "ab=cd".
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            error.raise(QStringLiteral("expected \"key = value\""));
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // Returns the optional itself, so the assignment fills the slot only after the repeat and
        // empty-value checks pass. A key seen once is refused on its second line.
        const auto once = [&](auto& slot) -> auto&
        {
            if (slot) {
                error.raise(QStringLiteral("%1 is given twice").arg(QString::fromUtf8(key)));
            }
            if (value.isEmpty()) {
                error.raise(QStringLiteral("%1 has no value").arg(QString::fromUtf8(key)));
            }
            return slot;
        };
        if (key == "base_url") {
            once(values.baseUrl) = parseBaseUrl(value, error);
        } else if (key == "token") {
            once(values.token) = parseToken(value, error);
        } else if (key == "ca_file") {
            once(values.caFile) = QString::fromUtf8(value);
        } else if (key == "connect_timeout_ms") {
            once(values.connectTimeoutMs) = parseTimeout(value, key, error);
        } else if (key == "read_timeout_ms") {
            once(values.readTimeoutMs) = parseTimeout(value, key, error);
        } else {
            // An empty key, as in "= x", also lands here and is reported without text.
            error.raise(isPlainKey(key) ? QStringLiteral("unknown key \"%1\"").arg(QString::fromLatin1(key))
                                        : QStringLiteral("unknown key"));
        }
    }
    return values;
}

std::optional<ConfigurationValues> readConfigurationFile(const QString& path)
{
    platform::NativeFile file;
    // A missing file is not an error, and the caller runs on its other sources; any other open
    // failure is.
    switch (file.open(path, platform::Access::Read)) {
    case platform::NativeFile::Opened::Yes:
        break;
    case platform::NativeFile::Opened::NotFound:
        return std::nullopt;
    case platform::NativeFile::Opened::Failed:
        throw ConfigurationError(QStringLiteral("%1 cannot be read: %2").arg(path, file.error().text()));
    }

    // Who may change it is read from the file that was opened, so a rename in between cannot swap it.
    const std::optional<platform::Exposure> exposure = file.exposure();
    if (!exposure) {
        throw ConfigurationError(QStringLiteral("%1 cannot be read: %2").arg(path, file.error().text()));
    }
    if (!exposure->regular) {
        throw ConfigurationError(QStringLiteral("%1 is not a regular file").arg(path));
    }
    // Whoever owns it may rewrite it, and so decide where the payments and the token go.
    if (!exposure->foreignOwner.isEmpty()) {
        throw ConfigurationError(QStringLiteral("%1 %2").arg(path, exposure->foreignOwner));
    }
    if (exposure->size > kMaxFileBytes) {
        throw ConfigurationError(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxFileBytes));
    }
    // Whoever may write it decides where the payments and the token go.
    if (!exposure->othersMayWrite.isEmpty()) {
        throw ConfigurationError(QStringLiteral("%1 %2").arg(path, exposure->othersMayWrite));
    }
    // The buffer is sized from the size reported for the opened file. readAt may return fewer
    // bytes, and truncate drops the unfilled tail.
    QByteArray text(static_cast<qsizetype>(exposure->size), '\0');
    const std::int64_t read = file.readAt(0, text.data(), text.size());
    if (read < 0) {
        throw ConfigurationError(QStringLiteral("%1 cannot be read: %2").arg(path, file.error().text()));
    }
    text.truncate(static_cast<qsizetype>(read));

    ConfigurationValues values = parseConfiguration(text, path);
    // Read access by others matters only once the parse shows a token, so a file giving only
    // base_url may be readable by every user.
    if (values.token && !exposure->othersMayRead.isEmpty()) {
        throw ConfigurationError(QStringLiteral("%1 holds the token and %2").arg(path, exposure->othersMayRead));
    }
    return values;
}

ApiSettings loadApiSettings(ApiSettings builtIn)
{
    ApiSettings settings = std::move(builtIn);
    const QString path = configurationFilePath();
    const std::optional<ConfigurationValues> file = readConfigurationFile(path);
    if (file) {
        settings.baseUrl = file->baseUrl.value_or(settings.baseUrl);
        settings.token = file->token.value_or(settings.token);
        settings.caFile = file->caFile.value_or(settings.caFile);
        settings.connectTimeoutMs = file->connectTimeoutMs.value_or(settings.connectTimeoutMs);
        settings.readTimeoutMs = file->readTimeoutMs.value_or(settings.readTimeoutMs);
    }
    const QString url = qEnvironmentVariable("KAORVALIS_API_URL");
    if (!url.isEmpty()) {
        settings.baseUrl = url;
    }
    const QString token = qEnvironmentVariable("KAORVALIS_API_TOKEN");
    // This runs before the emptiness test; an empty variable passes all_of trivially and leaves
    // the token as it was.
    if (!std::all_of(token.begin(), token.end(), [](QChar c) { return isVisibleAscii(c.unicode()); })) {
        throw ConfigurationError(
            QStringLiteral("KAORVALIS_API_TOKEN: the token may hold only visible ASCII characters"));
    }
    if (!token.isEmpty()) {
        settings.token = token;
    }
    const QString caFile = qEnvironmentVariable("KAORVALIS_CA_FILE");
    if (!caFile.isEmpty()) {
        settings.caFile = caFile;
    }
    // With no file at all, the built-in token stands. A file that exists but names no token, with
    // none in the environment, stops the launch instead.
    if (file && !file->token && token.isEmpty()) {
        throw ConfigurationError(QStringLiteral("%1 gives no token; add a line \"token = ...\"").arg(path));
    }
    return settings;
}

} // namespace kaorvalis::api
