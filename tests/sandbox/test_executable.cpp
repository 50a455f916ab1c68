/*
 * Starts the built sandbox executable as a separate process and checks its command-line contract.
 * The first line on standard output is the base URL, and SIGTERM ends the process with exit code
 * 0. HTTPS works with a given certificate, and --help lists the scripted outcomes. Bad arguments
 * fail with a message on standard error and nothing on standard output. SandboxProcess keeps a
 * long-running server until terminate or destruction, while runToEnd waits for a short run and
 * collects both streams.
 */
#include "api/TDTOrvalis.h"
#include "sandbox/State.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using namespace kaorvalis;
using namespace kaorvalis::api;
using namespace Qt::StringLiterals;

namespace {

// The executable's path comes from the SANDBOX_EXECUTABLE macro supplied by the build.
const QString kExecutable = QString::fromUtf8(SANDBOX_EXECUTABLE);

/// build/orvalis-sandbox run as the launches' tests and a demo run it: the first line of its
/// standard output is its base URL.
class SandboxProcess
{
public:
    // Blocks until the child prints a whole line or stops running. If the process never starts,
    // url() stays empty, so tests check the URL's form before using it.
    explicit SandboxProcess(const QStringList& arguments)
    {
        m_process.start(kExecutable, arguments);
        if (!m_process.waitForStarted(10000)) {
            return;
        }
        // waitForReadyRead can return after partial output, hence the loop until a whole line is
        // buffered or the process ends.
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(10000);
        }
        m_url = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    // Kills a process that is still running, so a failed assertion never leaves a server behind.
    ~SandboxProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    const QString& url() const { return m_url; }

    /// SIGTERM, as a service manager or ./run stops it; the exit code, or -1 on a crash.
    int terminate()
    {
        m_process.terminate();
        // A timeout and a crash both map to -1, which no test expects, so either makes the
        // comparison with 0 fail.
        if (!m_process.waitForFinished(10000) || m_process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QString m_url;
};

struct Finished
{
    // Stays -1 unless the process ended normally within 10 s.
    int exitCode = -1;
    QString out;
    QString err;
};

// Both streams are read after the wait, so output is collected even when the process timed out or
// crashed.
Finished runToEnd(const QStringList& arguments)
{
    QProcess process;
    process.start(kExecutable, arguments);
    Finished f;
    if (process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit) {
        f.exitCode = process.exitCode();
    }
    f.out = QString::fromUtf8(process.readAllStandardOutput());
    f.err = QString::fromUtf8(process.readAllStandardError());
    return f;
}

} // namespace

TEST(SandboxExecutable, PrintsItsUrlFirstServesTheBuiltInTokenAndStopsOnSigterm)
{
    QTemporaryDir dir;
    const QString urlFile = dir.filePath(u"url"_s);
    // Port 0 lets the system pick a free port, and --authorize-after 0 makes the first detail call
    // authorise. The URL file must hold the printed URL followed by a newline.
    SandboxProcess sandbox({u"--port"_s, u"0"_s, u"--authorize-after"_s, u"0"_s, u"--url-file"_s, urlFile});
    const QRegularExpression shape(u"^http://127\\.0\\.0\\.1:\\d+/api/$"_s);
    ASSERT_TRUE(shape.match(sandbox.url()).hasMatch()) << sandbox.url().toStdString();
    QFile file(urlFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), (sandbox.url() + u'\n').toUtf8());

    {
        TDTOrvalis client;
        client.setBaseURL(sandbox.url());
        client.SetToken(TDTOrvalis::builtInToken());
        const auto created = client.CriarPagamento(QString::fromUtf16(sandbox::kDemoClientKey),
                                                   sandbox::kDemoTerminalId, u"1"_s, 1, 0, 25, u"PED"_s, {});
        EXPECT_EQ(created->PaymentStatus, sandbox::kPending);
        EXPECT_EQ(client.DetalharPagamento(created->PaymentUniqueid)->PaymentStatus, sandbox::kAuthorised);
    } // its kept-alive connection closed, so the server stops at once
    EXPECT_EQ(sandbox.terminate(), 0);
}

TEST(SandboxExecutable, ServesHttpsWithTheGivenCertificate)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(u"cert.pem"_s);
    const QString key = dir.filePath(u"key.pem"_s);
    QProcess openssl;
    openssl.start(u"openssl"_s,
                  {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s,
                   u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                   u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, cert});
    ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0);

    SandboxProcess sandbox({u"--cert"_s, cert, u"--key"_s, key, u"--token"_s, u"tls-token"_s, u"--quiet"_s});
    ASSERT_TRUE(sandbox.url().startsWith(u"https://127.0.0.1:"_s)) << sandbox.url().toStdString();
    // The CA file variable is set only while the client exists and is removed right after it is
    // destroyed, so later tests run without it.
    qputenv("KAORVALIS_CA_FILE", cert.toLocal8Bit());
    auto client = std::make_unique<TDTOrvalis>();
    client->setBaseURL(sandbox.url());
    client->SetToken(u"tls-token"_s);
    const auto demo = client->DetalharCliente(QString::fromUtf16(sandbox::kDemoClientKey));
    // Destroying the client before terminate closes its connection, so the server can stop at
    // once.
    client.reset();
    qunsetenv("KAORVALIS_CA_FILE");
    EXPECT_EQ(demo->Chave, QString::fromUtf16(sandbox::kDemoClientKey));
    EXPECT_EQ(sandbox.terminate(), 0);
}

TEST(SandboxExecutable, HelpDocumentsTheScriptedOutcomes)
{
    // The help must mention the options, the cents values that script outcomes, and the log path.
    const Finished help = runToEnd({u"--help"_s});
    EXPECT_EQ(help.exitCode, 0);
    for (const QString& text :
         {u"--authorize-after"_s, u"--state"_s, u".51"_s, u".53"_s, u".57"_s, u"/sandbox/log"_s}) {
        EXPECT_TRUE(help.out.contains(text)) << text.toStdString();
    }
}

TEST(SandboxExecutable, BadCommandLinesEndWithAMessage)
{
    struct Case
    {
        QStringList arguments;
        int exitCode;
        QString message;
    };
    QTemporaryDir dir;
    // Usage errors end with code 2 and a missing certificate file with code 1. In every case
    // standard error names the problem and standard output stays empty.
    const Case cases[] = {
        {{u"--port"_s, u"http"_s}, 2, u"--port"_s},
        {{u"--port"_s, u"70000"_s}, 2, u"--port"_s},
        {{u"--authorize-after"_s}, 2, u"--authorize-after needs a value"_s},
        {{u"--cert"_s, u"c.pem"_s}, 2, u"--cert and --key go together"_s},
        {{u"--bogus"_s, u"1"_s}, 2, u"unknown option"_s},
        {{u"--token"_s, u""_s}, 2, u"--token"_s},
        {{u"--cert"_s, dir.filePath(u"none.pem"_s), u"--key"_s, dir.filePath(u"none.key"_s)}, 1, u"No such file"_s},
    };
    for (const Case& c : cases) {
        const Finished f = runToEnd(c.arguments);
        EXPECT_EQ(f.exitCode, c.exitCode) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(f.err.contains(c.message)) << f.err.toStdString();
        EXPECT_TRUE(f.out.isEmpty()) << "no URL when it does not serve";
    }
}
