/*
 * Tests the API configuration: parseConfiguration on single texts that must parse or name the bad
 * line, loadApiSettings layering built-ins, then the file, then the environment, the file's
 * permission and owner checks, and a TDTOrvalis client taking its settings from the file or
 * refusing every call. Each case clears the four KAORVALIS_ variables through ScopedEnvironment
 * and writes its file into a fresh QTemporaryDir with an explicit mode, so the result depends on
 * neither the machine's environment nor its umask. Every check of an error message also asserts
 * that the token never appears in it.
 */
#include "api/ApiConfiguration.h"
#include "api/RestError.h"
#include "api/TDTOrvalis.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace kaorvalis::api;
using namespace kaorvalis::api::testing;
using namespace Qt::StringLiterals;

namespace {

// A long, distinctive token, so contains() cannot match it by chance when checking that messages
// never show it.
const QString kToken = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

/// Environment a case sets; restored when it ends.
class ScopedEnvironment
{
public:
    // Clearing on entry keeps variables set outside the test from leaking into a case; the
    // destructor clears them again rather than restoring earlier values.
    ScopedEnvironment()
    {
        for (const char* name : kNames) {
            qunsetenv(name);
        }
    }
    ~ScopedEnvironment()
    {
        for (const char* name : kNames) {
            qunsetenv(name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

private:
    static constexpr const char* kNames[] = {"KAORVALIS_CONFIG", "KAORVALIS_API_URL", "KAORVALIS_API_TOKEN",
                                             "KAORVALIS_CA_FILE"};
};

// The file name is fixed, so a second write in the same folder overwrites the first; chmod sets
// the exact mode regardless of umask. EXPECT is used rather than ASSERT because the helper returns
// a value.
QString writeFile(const QTemporaryDir& dir, const QByteArray& text, mode_t mode)
{
    const QString path = dir.filePath(u"kaorvalis.conf"_s);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

struct TextCase
{
    const char* name;
    QByteArray text;
    // An empty error means the text must parse.
    QString error; // after "<file>, line "; empty: parses
};

// Gives gtest the case name to print instead of the parameter's bytes, which would show the token.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigurationText : public ::testing::TestWithParam<TextCase>
{
};

} // namespace

TEST_P(ConfigurationText, ParsesOrNamesTheLine)
{
    const TextCase& c = GetParam();
    try {
        // The path only appears in the message; nothing is read from it.
        parseConfiguration(c.text, u"/etc/kaorvalis/kaorvalis.conf"_s);
        EXPECT_TRUE(c.error.isEmpty()) << "no error";
    } catch (const ConfigurationError& e) {
        EXPECT_EQ(e.message(), u"/etc/kaorvalis/kaorvalis.conf, line "_s + c.error);
        // Holds for the lines that carry the token, too.
        EXPECT_FALSE(e.message().contains(kToken));
    }
}

// The generator names each case by its name field, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationText,
    ::testing::Values(
        TextCase{"comments_and_blanks", "# only comments\n\n   \n  # indented\r\n", {}},
        TextCase{"missing_equals", "base_url = https://x.example/api\ntoken " + kToken.toLatin1() + "\n",
                 u"2: expected \"key = value\""_s},
        TextCase{"unknown_key", "\n\nbase_uri = https://x.example/api\n", u"3: unknown key \"base_uri\""_s},
        TextCase{"bad_number", "connect_timeout_ms = 30s\n",
                 u"1: connect_timeout_ms must be a whole number of milliseconds from 1 to 3600000"_s},
        TextCase{"negative_number", "read_timeout_ms = -5\n",
                 u"1: read_timeout_ms must be a whole number of milliseconds from 1 to 3600000"_s},
        TextCase{"number_too_large", "read_timeout_ms = 99999999999\n",
                 u"1: read_timeout_ms must be a whole number of milliseconds from 1 to 3600000"_s},
        TextCase{"empty_value", "ca_file =\n", u"1: ca_file has no value"_s},
        TextCase{"repeated_key", "token = a\ntoken = b\n", u"2: token is given twice"_s},
        TextCase{"not_an_address", "base_url = ftp://x.example/api\n",
                 u"1: base_url must be an http or https address"_s},
        TextCase{"token_with_blank", "token = " + kToken.toLatin1() + " x\n",
                 u"1: the token may hold only visible ASCII characters"_s},
        // A token pasted on a line of its own is named by its line only, never shown.
        TextCase{"pasted_token_with_padding", "# token\n" + kToken.toLatin1() + "==\n", u"2: unknown key"_s},
        TextCase{"pasted_token_with_dots", "x." + kToken.toLatin1() + ".y=z\n", u"1: unknown key"_s},
        TextCase{"pasted_bearer_header", "Authorization: Bearer " + kToken.toLatin1() + "=\n", u"1: unknown key"_s},
        TextCase{"token_with_carriage_return", "token = abc\rdef\n",
                 u"1: the token may hold only visible ASCII characters"_s},
        TextCase{"token_with_control", "token = abc\x01\n", u"1: the token may hold only visible ASCII characters"_s},
        TextCase{"token_with_delete", "token = abc\x7f\n", u"1: the token may hold only visible ASCII characters"_s},
        TextCase{"crlf_file", "token = abc\r\nread_timeout_ms = 5\r\n", {}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Covers "token=" without blanks, a value padded with blanks that must come out trimmed, and mode
// 0640.
TEST(Configuration, GoodFileGivesEveryKeyOverTheBuiltIns)
{
    ScopedEnvironment env;
    QTemporaryDir dir;
    env.set("KAORVALIS_CONFIG", writeFile(dir,
                                          "# the shop's platform\n"
                                          "base_url = https://pay.example/api\n"
                                          "token=" +
                                              kToken.toLatin1() +
                                              "\n"
                                              "  ca_file = /etc/ssl/shop-ca.pem  \n"
                                              "connect_timeout_ms = 5000\n"
                                              "read_timeout_ms = 45000\n",
                                          0640));
    // The built-ins, in the order the assertions read them: base URL, token, CA file, connect and
    // read time-outs.
    const ApiSettings s = loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000});
    EXPECT_EQ(s.baseUrl, u"https://pay.example/api"_s);
    EXPECT_TRUE(s.token == kToken);
    EXPECT_EQ(s.caFile, u"/etc/ssl/shop-ca.pem"_s);
    EXPECT_EQ(s.connectTimeoutMs, 5000);
    EXPECT_EQ(s.readTimeoutMs, 45000);
}

// The environment wins for the URL, token and CA file; the file's values are only defaults for
// these.
TEST(Configuration, EnvironmentOverridesTheFile)
{
    ScopedEnvironment env;
    QTemporaryDir dir;
    env.set("KAORVALIS_CONFIG",
            writeFile(dir, "base_url = https://pay.example/api\nca_file = /a.pem\ntoken = file-token\n", 0600));
    env.set("KAORVALIS_API_URL", u"https://127.0.0.1:1/api"_s);
    env.set("KAORVALIS_API_TOKEN", u"env-token"_s);
    env.set("KAORVALIS_CA_FILE", u"/b.pem"_s);
    const ApiSettings s = loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000});
    EXPECT_EQ(s.baseUrl, u"https://127.0.0.1:1/api"_s);
    EXPECT_TRUE(s.token == u"env-token"_s);
    EXPECT_EQ(s.caFile, u"/b.pem"_s);
}

struct FileCase
{
    const char* name;
    QByteArray text;
    mode_t mode;
    bool environmentToken;
    QString error; // after the file's path; empty: loads
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigurationFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P(ConfigurationFile, LoadsOrRefusesNamingTheFile)
{
    const FileCase& c = GetParam();
    // Root reads a file of mode 0000, so the unreadable case cannot fail as expected.
    if (c.mode == 0 && ::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    ScopedEnvironment env;
    QTemporaryDir dir;
    const QString path = writeFile(dir, c.text, c.mode);
    env.set("KAORVALIS_CONFIG", path);
    // For files without a token, the environment supplies one so the missing-token error does not
    // hide the check under test; world_readable_without_token then loads, showing that a
    // readable-by-all file is refused only when it holds the token.
    if (c.environmentToken) {
        env.set("KAORVALIS_API_TOKEN", u"env-token"_s);
    }
    try {
        loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000});
        EXPECT_TRUE(c.error.isEmpty()) << "no error";
    } catch (const ConfigurationError& e) {
        // The message is the file's path followed by the case's text.
        EXPECT_EQ(e.message(), path + c.error);
        EXPECT_FALSE(e.message().contains(kToken));
    }
}

const QByteArray kWithToken = "base_url = https://pay.example/api\ntoken = " + kToken.toLatin1() + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationFile,
    ::testing::Values(
        FileCase{"owner_only", kWithToken, 0600, false, {}},
        // The ERP's users read it through the file's group.
        FileCase{"group_readable", kWithToken, 0640, false, {}},
        FileCase{"world_readable_with_token", kWithToken, 0644, false,
                 u" holds the token and is readable by every user; make it readable by its owner and group only "
                 "(chmod 640)"_s},
        FileCase{"world_readable_without_token", "base_url = https://pay.example/api\n", 0644, true, {}},
        FileCase{"world_writable", "base_url = https://pay.example/api\n", 0646, true,
                 u" is writable by every user; allow writing to its owner only (chmod 640)"_s},
        FileCase{"no_token", "base_url = https://pay.example/api\n", 0640, false,
                 u" gives no token; add a line \"token = ...\""_s},
        FileCase{"unreadable", kWithToken, 0000, false, u" cannot be read: Permission denied"_s},
        FileCase{"malformed", "base_url https://pay.example/api\n", 0640, false,
                 u", line 1: expected \"key = value\""_s}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// An absent file is not an error: every built-in value comes back unchanged.
TEST(Configuration, NoFileKeepsTheBuiltIns)
{
    ScopedEnvironment env;
    QTemporaryDir dir;
    env.set("KAORVALIS_CONFIG", dir.filePath(u"absent.conf"_s));
    const ApiSettings s = loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000});
    EXPECT_EQ(s.baseUrl, u"https://built.in/api"_s);
    EXPECT_TRUE(s.token == u"built-in"_s);
    EXPECT_TRUE(s.caFile.isEmpty());
    EXPECT_EQ(s.connectTimeoutMs, 30000);
    EXPECT_EQ(s.readTimeoutMs, 30000);
}

// With KAORVALIS_CONFIG unset, the default path is used.
TEST(Configuration, DefaultPathUnlessNamed)
{
    ScopedEnvironment env;
    EXPECT_EQ(configurationFilePath(), u"/etc/kaorvalis/kaorvalis.conf"_s);
    env.set("KAORVALIS_CONFIG", u"/tmp/other.conf"_s);
    EXPECT_EQ(configurationFilePath(), u"/tmp/other.conf"_s);
}

// The client a window holds: its settings come from the file, and a file it must not run with
// leaves every call refused before anything reaches the platform.
TEST(Configuration, ClientTakesTheFileOrRefusesEveryCall)
{
    ScopedEnvironment env;
    TestServer server;
    QTemporaryDir dir;
    env.set("KAORVALIS_CONFIG",
            writeFile(dir, "base_url = " + server.baseUrl().toUtf8() + "\ntoken = file-token\n", 0640));
    TDTOrvalis api;
    // The built-in token is set first so the file's token can be seen replacing it.
    api.SetToken(TDTOrvalis::builtInToken());
    api.applyEnvironment();
    EXPECT_TRUE(api.configurationError().isEmpty());
    // Any call serves here; it shows that the file's base URL and token reach the server.
    api.DetalharPagamento(7);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer file-token");

    // Rewrites the same file with mode 0644; applyEnvironment reads it again, records the error
    // and clears the token.
    const QString path = writeFile(dir, "base_url = " + server.baseUrl().toUtf8() + "\ntoken = file-token\n", 0644);
    api.applyEnvironment();
    EXPECT_TRUE(api.Token().isEmpty());
    try {
        api.CriarPagamento(u"K1"_s, 1, u"1"_s, 1, 0, 10, u"PED-1"_s, u"Venda"_s);
        ADD_FAILURE() << "the call was not refused";
    } catch (const RestError& e) {
        EXPECT_EQ(e.kind(), RestErrorKind::NotSent);
        EXPECT_FALSE(mayHaveTakenEffect(e));
        EXPECT_TRUE(e.message().startsWith(path + u" holds the token"_s)) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(u"file-token"_s));
    }
    // Still one request: the refused call never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The token goes into a request header as it is: a line break or another control character from
// the environment would start a header of its own. The message names the variable, never the value.
TEST(Configuration, EnvironmentTokenWithAControlCharacterIsRefused)
{
    // Each value holds a control character (CR and LF, LF, tab, DEL, ESC); every round starts with
    // a fresh environment and folder.
    for (const QString& token : {u"abc\r\nX-Other: 1"_s, u"abc\ndef"_s, u"abc\tdef"_s, u"abc\x7f"_s, u"abc\x1b"_s}) {
        ScopedEnvironment env;
        QTemporaryDir dir;
        // The file's own token is valid, so only the environment's value can cause the refusal.
        env.set("KAORVALIS_CONFIG", writeFile(dir, "token = file-token\n", 0600));
        env.set("KAORVALIS_API_TOKEN", token);
        try {
            loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000});
            ADD_FAILURE() << "accepted " << token.toStdString();
        } catch (const ConfigurationError& e) {
            EXPECT_EQ(e.message(), u"KAORVALIS_API_TOKEN: the token may hold only visible ASCII characters"_s);
        }
    }
}

// Whoever owns the file may rewrite it, and so decide where the payments and the token go.
TEST(Configuration, AFileOfAnotherUserIsRefused)
{
    // Giving a file to another user id needs root, so other users skip this case.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    ScopedEnvironment env;
    QTemporaryDir dir;
    const QString path = writeFile(dir, kWithToken, 0640);
    env.set("KAORVALIS_CONFIG", path);
    // 4321 is just a user id other than root and the test's own.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4321, 0), 0);
    try {
        loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000});
        ADD_FAILURE() << "no error";
    } catch (const ConfigurationError& e) {
        EXPECT_EQ(e.message(), path + u" belongs to user id 4321, not to root or to the user running the program"_s);
    }
    // Giving the file back to root makes it load, showing that root ownership is accepted.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    EXPECT_NO_THROW(loadApiSettings({u"https://built.in/api"_s, u"built-in"_s, {}, 30000, 30000}));
}
