#pragma once

// The real program started the way the ERP starts it, against the stand-alone platform simulator
// over HTTPS, on a company folder made by the engine for the simulator's demo client.
#include "LaunchTestSupport.h"
#include "MovementRows.h"
#include "PrivateDisplay.h"
#include "TefTestSupport.h"

#include "api/TDTOrvalis.h"
#include "core/Error.h"
#include "table/Connection.h"
#include "table/Field.h"
#include "table/Table.h"
#include "tef/ErpTables.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>

namespace kaorvalis::ui::uitest {

inline constexpr std::int32_t kSandboxProvider = 1;
/// The platform's built-in demo client and its terminal: the sandbox refuses any other key.
inline const QString kDemoClient = QStringLiteral("sandbox-demo");
inline const QString kDemoPos = QStringLiteral("1");

/// A sandbox over HTTPS with a pair made for it. A payment answers pending to its first
/// `authorizeAfter` consults (the send's own detail included) and is authorised at the next.
class SandboxPlatform
{
public:
    explicit SandboxPlatform(int authorizeAfter = 0)
    {
        m_cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), m_cert});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            return;
        }
        m_process.start(QStringLiteral(ORVALIS_SANDBOX_EXE),
                        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--authorize-after"),
                         QString::number(authorizeAfter), QStringLiteral("--cert"), m_cert, QStringLiteral("--key"),
                         key, QStringLiteral("--quiet")});
        if (!m_process.waitForStarted(10000)) {
            return;
        }
        while (!m_process.canReadLine() && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(10000);
        }
        m_url = QString::fromUtf8(m_process.readLine()).trimmed();
    }

    ~SandboxPlatform()
    {
        // Killed, not asked: a request it holds must not keep it, or reach a later test.
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    SandboxPlatform(const SandboxPlatform&) = delete;
    SandboxPlatform& operator=(const SandboxPlatform&) = delete;

    const QString& url() const { return m_url; }
    const QString& cert() const { return m_cert; }

    /// A pending payment made straight on the platform, as an earlier send would have left it.
    int createPayment() const
    {
        qputenv("KAORVALIS_CA_FILE", m_cert.toLocal8Bit());
        int id = 0;
        {
            api::TDTOrvalis client;
            client.setBaseURL(m_url);
            client.SetToken(api::TDTOrvalis::builtInToken());
            id = client
                     .CriarPagamento(kDemoClient, kDemoPos.toInt(), QStringLiteral("1"), 1, 0, 10,
                                     QStringLiteral("PED-E2E"), QStringLiteral("Venda"))
                     ->PaymentUniqueid;
        }
        qunsetenv("KAORVALIS_CA_FILE");
        return id;
    }

    /// Every API request in the platform's log, oldest first, as the sandbox describes it.
    QJsonArray log() const
    {
        const QJsonDocument log = QJsonDocument::fromJson(control(QStringLiteral("GET"), QStringLiteral("log")));
        QJsonArray entries = log.array();
        if (log.isObject()) {
            for (const QJsonValue& v : log.object()) {
                if (v.isArray()) {
                    entries = v.toArray();
                }
            }
        }
        return entries;
    }

    /// "METHOD resource" of every API request in the platform's log, oldest first.
    QStringList requests() const
    {
        QStringList out;
        for (const QJsonValue& e : log()) {
            out.append(e[QStringLiteral("method")].toString() + u' ' + e[QStringLiteral("resource")].toString());
        }
        return out;
    }

    void clearLog() const { control(QStringLiteral("DELETE"), QStringLiteral("log")); }

    /// Adds a fault for the next API requests (see tools/sandbox/README.md).
    void addFault(const QJsonObject& fault) const
    {
        control(QStringLiteral("POST"), QStringLiteral("faults"), QJsonDocument(fault).toJson(QJsonDocument::Compact));
    }

    /// The next API request whose resource (after /api/) starts with `match` is answered only
    /// after `milliseconds`.
    void hold(const QString& match, int milliseconds) const
    {
        addFault({{QStringLiteral("kind"), QStringLiteral("delay")},
                  {QStringLiteral("delay_ms"), milliseconds},
                  {QStringLiteral("match"), match},
                  {QStringLiteral("count"), 1}});
    }

    /// The faults not yet spent.
    QJsonArray pendingFaults() const
    {
        return QJsonDocument::fromJson(control(QStringLiteral("GET"), QStringLiteral("faults")))
            .object()[QStringLiteral("data")]
            .toArray();
    }

    void clearFaults() const { control(QStringLiteral("DELETE"), QStringLiteral("faults")); }

    /// Every payment the platform holds, oldest first.
    QJsonArray payments() const
    {
        return QJsonDocument::fromJson(control(QStringLiteral("GET"), QStringLiteral("state")))
            .object()[QStringLiteral("pagamentos")]
            .toArray();
    }

    /// Forces a payment's status, as the terminal would change it.
    void setPaymentStatus(int id, int status) const
    {
        control(QStringLiteral("PUT"), QStringLiteral("pagamentos/%1/status").arg(id),
                QStringLiteral(R"({"payment_status":%1})").arg(status).toUtf8());
    }

private:
    QByteArray control(const QString& method, const QString& resource, const QByteArray& body = {}) const
    {
        QString base = m_url;
        base.chop(QStringLiteral("api/").size());
        QStringList args{QStringLiteral("-s"), QStringLiteral("--cacert"), m_cert, QStringLiteral("-X"), method};
        if (!body.isEmpty()) {
            args << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json") << QStringLiteral("-d")
                 << QString::fromUtf8(body);
        }
        args << base + QStringLiteral("sandbox/") + resource;
        QProcess curl;
        curl.start(QStringLiteral("curl"), args);
        curl.waitForFinished(10000);
        return curl.readAllStandardOutput();
    }

    QTemporaryDir m_dir;
    QString m_cert;
    QString m_url;
    QProcess m_process;
};

struct Movement
{
    int code = 1;
    std::int64_t amount = 105000; // ten-thousandths
    QString status = QStringLiteral("G");
    int uniqueId = 0;
};

/// The company tables in `folder`, with the demo client's provider.
inline void makeSandboxCompany(const QString& folder)
{
    tef::createCompanyTables(folder);
    table::Connection c;
    c.setFolder(folder);
    c.connect();
    table::Table pixpsp;
    openTable(pixpsp, c, QStringLiteral("PIXPSP.dbf"));
    pixpsp.append();
    pixpsp.fieldByName(QStringLiteral("CODIGO_PSP")).setInteger(kSandboxProvider);
    pixpsp.fieldByName(QStringLiteral("TIPO_PSP")).setText(u"16");
    pixpsp.fieldByName(QStringLiteral("CLIENT_ID")).setText(kDemoClient);
    pixpsp.fieldByName(QStringLiteral("CLIENT_IDS")).setText(kDemoPos);
    pixpsp.post();
}

/// A card movement of the demo client's provider, as the ERP records it.
inline void addSandboxMovement(const QString& folder, const Movement& m)
{
    table::Connection c;
    c.setFolder(folder);
    c.connect();
    table::Table tefmov;
    openTable(tefmov, c, QStringLiteral("TEFMOV.DBF"));
    tefmov.append();
    tefmov.fieldByName(QStringLiteral("CODIGO_LAN")).setInteger(m.code);
    tefmov.fieldByName(QStringLiteral("UNIQUEID")).setInteger(m.uniqueId);
    tefmov.fieldByName(QStringLiteral("DATA_REG")).setDateTime(QDateTime::currentDateTime());
    tefmov.fieldByName(QStringLiteral("VALOROP")).setCurrency(m.amount);
    tefmov.fieldByName(QStringLiteral("STATUS")).setText(m.status);
    tefmov.fieldByName(QStringLiteral("DOC_NO")).setText(QStringLiteral("PED-%1").arg(m.code));
    tefmov.fieldByName(QStringLiteral("TRAN_TIPO")).setText(u"1");
    tefmov.fieldByName(QStringLiteral("NOPARCELAS")).setText(u"1");
    tefmov.fieldByName(QStringLiteral("DESCRICAO")).setText(u"Venda balcão");
    tefmov.fieldByName(QStringLiteral("COD_PSP")).setInteger(kSandboxProvider);
    tefmov.fieldByName(QStringLiteral("OPERADOR")).setText(u"CAIXA9");
    tefmov.post();
}

/// A company folder with the demo client's provider, and launches of the real program against
/// the suite's sandbox.
class SandboxLaunch : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { platform = new SandboxPlatform; }
    static void TearDownTestSuite()
    {
        delete platform;
        platform = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(platform->url().startsWith(QStringLiteral("https://127.0.0.1:"))) << "the sandbox did not start";
        folder = dir.path();
        makeSandboxCompany(folder);
    }

    static void open(table::Table& t, table::Connection& c, const QString& name) { openTable(t, c, name); }

    void add(const Movement& m) const { addSandboxMovement(folder, m); }

    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env = launchDisplay(env);
        env.insert(QStringLiteral("KAORVALIS_API_URL"), platform->url());
        env.insert(QStringLiteral("KAORVALIS_CA_FILE"), platform->cert());
        env.remove(QStringLiteral("KAORVALIS_API_TOKEN"));
        return env;
    }

    void start(QProcess& program, const QString& option, int code) const { startLaunch(program, folder, option, code); }

    /// Starts the launch on a private display, where its boxes are answered as a person would.
    void startOn(const PrivateDisplay& display, QProcess& program, const QString& option, int code) const
    {
        program.setProcessEnvironment(environment(display.environment()));
        start(program, option, code);
    }

    static int finish(QProcess& program) { return finishLaunch(program); }

    int launch(const QString& option, int code) const
    {
        QProcess program;
        program.setProcessEnvironment(environment());
        start(program, option, code);
        return finish(program);
    }

    QMap<QString, QString> engineRow(int code, const QStringList& columns) const
    {
        return engineRowOf(folder, code, columns);
    }

    void expectRow(int code, const QMap<QString, QString>& expected) const { expectRowOf(folder, code, expected); }

    /// Columns whose values come from the platform: filled, and read alike by both readers.
    void expectFilled(int code, const QStringList& columns) const
    {
        const QMap<QString, QString> engine = engineRow(code, columns);
        const QMap<QString, QString> reader =
            tef::testing::readWithDbfread(folder + QStringLiteral("/TEFMOV.DBF")).value(code);
        for (const QString& column : columns) {
            EXPECT_FALSE(engine.value(column).trimmed().isEmpty()) << "engine, " << column.toStdString();
            EXPECT_EQ(reader.value(column), engine.value(column).trimmed()) << "dbfread, " << column.toStdString();
        }
    }

    bool rowLockIsFree(int code) const { return movementRowLockIsFree(folder, code); }

    static QStringList authorisationColumns()
    {
        return {QStringLiteral("P_ID"),     QStringLiteral("P_HOLD"),    QStringLiteral("P_BAND"),
                QStringLiteral("P_NSU"),    QStringLiteral("P_CODAUTH"), QStringLiteral("P_AUT_DT"),
                QStringLiteral("P_AUT_HR"), QStringLiteral("ADQ_CNPJ"),  QStringLiteral("ADQ_NOME")};
    }

    inline static SandboxPlatform* platform = nullptr;
    QTemporaryDir dir;
    QString folder;
};

} // namespace kaorvalis::ui::uitest
