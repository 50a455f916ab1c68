#pragma once

#include "api/RestClient.h"
#include "core/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kaorvalis::api {

/// A configuration file the program must not run with. The message names the file and, for a
/// fault of one line, the line; it never holds the token.
class ConfigurationError : public kaorvalis::Error
{
public:
    using Error::Error;
};

/// How the program reaches the platform.
struct ApiSettings
{
    QString baseUrl;
    QString token;
    /// A CA file trusted beside the system's store; empty for none.
    QString caFile;
    int connectTimeoutMs = RestClient::kDefaultTimeoutMs;
    int readTimeoutMs = RestClient::kDefaultTimeoutMs;
};

/// Where the installation keeps its configuration.
inline constexpr char kDefaultConfigurationPath[] = "/etc/kaorvalis/kaorvalis.conf";

/// The file KAORVALIS_CONFIG names, else kDefaultConfigurationPath.
QString configurationFilePath();

/// The keys a configuration file gives, each one only when its line is there.
struct ConfigurationValues
{
    std::optional<QString> baseUrl;
    std::optional<QString> token;
    std::optional<QString> caFile;
    std::optional<int> connectTimeoutMs;
    std::optional<int> readTimeoutMs;
};

/// Parses the text of a configuration file: "key = value" lines, blank lines and lines starting
/// with '#' ignored. Keys: base_url (http or https), token, ca_file, connect_timeout_ms and
/// read_timeout_ms (whole milliseconds, 1 to 3600000). Raises ConfigurationError
/// "<fileName>, line <n>: ..." for a line without '=', an unknown or repeated key, an empty value,
/// a bad number or address, or a token a request header cannot carry. A line's own text is
/// repeated only when it is a plain key name: anything else may be the token.
ConfigurationValues parseConfiguration(const QByteArray& text, const QString& fileName);

/// Reads and parses the file at `path`: nothing when there is no such file. Raises
/// ConfigurationError when it cannot be read, belongs to neither root nor the running user, is too
/// large, is writable by every user, or holds a token and is readable by every user (group read
/// is how the ERP's users are let in).
std::optional<ConfigurationValues> readConfigurationFile(const QString& path);

/// The settings a launch uses: `builtIn`, then the configuration file, then the environment
/// (KAORVALIS_API_URL, KAORVALIS_API_TOKEN, KAORVALIS_CA_FILE, when set and not empty). A file that
/// exists must give a token unless the environment does: an installation whose token was never
/// written must not fall back to the built-in one. A token from the environment is held to the
/// file's rule (visible ASCII only). Raises ConfigurationError.
ApiSettings loadApiSettings(ApiSettings builtIn);

} // namespace kaorvalis::api
