// The real program started the way the ERP starts it, against the stand-alone platform simulator
// over HTTPS and a company folder made by the engine: the row it leaves, its exit code and the
// requests that reached the platform.
#include "LaunchTestSupport.h"
#include "PrivateDisplay.h"
#include "TefTestSupport.h"

#include "api/TDTOrvalis.h"
#include "core/Error.h"
#include "table/Connection.h"
#include "table/Field.h"
#include "table/Table.h"
#include "table/TableCreation.h"
#include "tef/ErpTables.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>

using namespace kaorvalis;
using kaorvalis::ui::uitest::PrivateDisplay;

namespace {

/// Longer than any launch here takes (each consult attempt waits 4 s first); a launch still
/// running then is stuck, typically on a box no one will answer.
constexpr std::int32_t kProvider = 1;
/// The platform's built-in demo client and its terminal: the sandbox refuses any other key.
const QString kDemoClient = QStringLiteral("sandbox-demo");
const QString kDemoPos = QStringLiteral("1");

/// One sandbox for every test of a process, over HTTPS with a pair made for it, authorising a
/// payment at its first consult.
class SandboxPlatform
{
public:
    SandboxPlatform()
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
                         QStringLiteral("0"), QStringLiteral("--cert"), m_cert, QStringLiteral("--key"), key,
                         QStringLiteral("--quiet")});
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
        m_process.kill();
        m_process.waitForFinished(10000);
    }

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

    /// "METHOD resource" of every API request in the platform's log, oldest first.
    QStringList requests() const
    {
        const QJsonDocument log = QJsonDocument::fromJson(control(QStringLiteral("GET")));
        QJsonArray entries = log.array();
        if (log.isObject()) {
            for (const QJsonValue& v : log.object()) {
                if (v.isArray()) {
                    entries = v.toArray();
                }
            }
        }
        QStringList out;
        for (const QJsonValue& e : entries) {
            out.append(e[QStringLiteral("method")].toString() + u' ' + e[QStringLiteral("resource")].toString());
        }
        return out;
    }

    void clearLog() const { control(QStringLiteral("DELETE")); }

private:
    QByteArray control(const QString& method) const
    {
        QString base = m_url;
        base.chop(QStringLiteral("api/").size());
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--cacert"), m_cert,
                                            QStringLiteral("-X"), method, base + QStringLiteral("sandbox/log")});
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
        tef::createCompanyTables(folder);
        table::Connection c;
        c.setFolder(folder);
        c.connect();
        table::Table pixpsp;
        open(pixpsp, c, QStringLiteral("PIXPSP.dbf"));
        pixpsp.append();
        pixpsp.fieldByName(QStringLiteral("CODIGO_PSP")).setInteger(kProvider);
        pixpsp.fieldByName(QStringLiteral("TIPO_PSP")).setText(u"16");
        pixpsp.fieldByName(QStringLiteral("CLIENT_ID")).setText(kDemoClient);
        pixpsp.fieldByName(QStringLiteral("CLIENT_IDS")).setText(kDemoPos);
        pixpsp.post();
    }

    static void open(table::Table& t, table::Connection& c, const QString& name)
    {
        t.setConnection(&c);
        t.setTableName(name);
        t.open();
    }

    void add(const Movement& m) const
    {
        table::Connection c;
        c.setFolder(folder);
        c.connect();
        table::Table tefmov;
        open(tefmov, c, QStringLiteral("TEFMOV.DBF"));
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
        tefmov.fieldByName(QStringLiteral("COD_PSP")).setInteger(kProvider);
        tefmov.fieldByName(QStringLiteral("OPERADOR")).setText(u"CAIXA9");
        tefmov.post();
    }

    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env = kaorvalis::ui::uitest::launchDisplay(env);
        env.insert(QStringLiteral("KAORVALIS_API_URL"), platform->url());
        env.insert(QStringLiteral("KAORVALIS_CA_FILE"), platform->cert());
        env.remove(QStringLiteral("KAORVALIS_API_TOKEN"));
        return env;
    }

    void start(QProcess& program, const QString& option, int code) const
    {
        kaorvalis::ui::uitest::startLaunch(program, folder, option, code);
    }

    /// Starts the launch on a private display, where its boxes are answered as a person would.
    void startOn(const PrivateDisplay& display, QProcess& program, const QString& option, int code) const
    {
        program.setProcessEnvironment(environment(display.environment()));
        start(program, option, code);
    }

    static int finish(QProcess& program) { return kaorvalis::ui::uitest::finishLaunch(program); }

    int launch(const QString& option, int code) const
    {
        QProcess program;
        program.setProcessEnvironment(environment());
        start(program, option, code);
        return finish(program);
    }

    QMap<QString, QString> engineRow(int code, const QStringList& columns) const
    {
        table::Connection c;
        c.setFolder(folder);
        table::Table t;
        t.setReadOnly(true);
        open(t, c, QStringLiteral("TEFMOV.DBF"));
        QMap<QString, QString> row;
        if (t.locate(QStringLiteral("CODIGO_LAN"), code)) {
            for (const QString& column : columns) {
                row.insert(column, t.fieldByName(column).asText());
            }
        }
        return row;
    }

    /// The row through the engine and through dbfread, column by column.
    void expectRow(int code, const QMap<QString, QString>& expected) const
    {
        const QMap<QString, QString> engine = engineRow(code, expected.keys());
        const QMap<QString, QString> reader =
            tef::testing::readWithDbfread(folder + QStringLiteral("/TEFMOV.DBF")).value(code);
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            EXPECT_EQ(engine.value(it.key()), it.value()) << "engine, " << it.key().toStdString();
            EXPECT_EQ(reader.value(it.key()), it.value()) << "dbfread, " << it.key().toStdString();
        }
    }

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

    bool rowLockIsFree(int code) const
    {
        table::Connection c;
        c.setFolder(folder);
        table::Table t;
        open(t, c, QStringLiteral("TEFMOV.DBF"));
        if (!t.locate(QStringLiteral("CODIGO_LAN"), code)) {
            return false;
        }
        try {
            t.edit();
        } catch (const kaorvalis::Error&) {
            return false;
        }
        t.cancel();
        return true;
    }

    static QStringList authorisationColumns()
    {
        return {QStringLiteral("P_ID"),     QStringLiteral("P_HOLD"),    QStringLiteral("P_BAND"),
                QStringLiteral("P_NSU"),    QStringLiteral("P_CODAUTH"), QStringLiteral("P_AUT_DT"),
                QStringLiteral("P_AUT_HR"), QStringLiteral("ADQ_CNPJ"),  QStringLiteral("ADQ_NOME")};
    }

    static SandboxPlatform* platform;
    QTemporaryDir dir;
    QString folder;
};

SandboxPlatform* SandboxLaunch::platform = nullptr;

} // namespace

TEST_F(SandboxLaunch, SendAndConfirmLeavesTheAuthorisedRow)
{
    add({});
    EXPECT_EQ(launch(QStringLiteral("5"), 1), 0);
    expectRow(1,
              {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("USUARIO"), QStringLiteral("CAIXA9")}});
    expectFilled(1, authorisationColumns() << QStringLiteral("UNIQUEID"));
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(SandboxLaunch, SendAndConfirmOfAPaymentCancelledAtTheTerminal)
{
    add({.amount = 105400}); // .54: the platform cancels it without an NSU
    EXPECT_EQ(launch(QStringLiteral("5"), 1), 0);
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("R")}, {QStringLiteral("P_NSU"), QString()}});
    expectFilled(1, {QStringLiteral("UNIQUEID")});
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(SandboxLaunch, ConsultOnceWritesTheAuthorisation)
{
    const int id = platform->createPayment();
    add({.status = QStringLiteral("E"), .uniqueId = id});
    EXPECT_EQ(launch(QStringLiteral("8"), 1), 0);
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("UNIQUEID"), QString::number(id)}});
    expectFilled(1, authorisationColumns());
}

TEST_F(SandboxLaunch, RejectLeavesTheCancelledRow)
{
    const int id = platform->createPayment();
    add({.status = QStringLiteral("E"), .uniqueId = id});
    platform->clearLog();
    EXPECT_EQ(launch(QStringLiteral("9"), 1), 0);
    const QString first = platform->requests().value(0);
    EXPECT_TRUE(first.startsWith(QStringLiteral("PUT ")) &&
                first.endsWith(QStringLiteral("pagamentos/cancelar/%1").arg(id)))
        << first.toStdString();
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("R")}, {QStringLiteral("UNIQUEID"), QString::number(id)}});
}

// The send step warns in a box that the movement was sent already; it is answered on a bare X
// server as the operator would.
TEST_F(SandboxLaunch, SendAndConfirmOfASentMovementSendsNoSecondPayment)
{
    const int id = platform->createPayment();
    add({.status = QStringLiteral("E"), .uniqueId = id});
    platform->clearLog();
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 1);
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Registro   já Enviado")});

    EXPECT_EQ(finish(program), 0);

    const QStringList requests = platform->requests();
    EXPECT_FALSE(requests.isEmpty());
    for (const QString& r : requests) {
        EXPECT_FALSE(r.startsWith(QStringLiteral("POST"))) << r.toStdString();
    }
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("UNIQUEID"), QString::number(id)}});
}

// ESC on the wait dialog, pressed on a bare X server as the operator would, ends the loop of a
// payment the terminal never settles: the loop says so in a box, the movement stays sent and
// pending, and the program ends by itself once the box is answered. ESC is pressed again until the
// box shows, as a person would, so that a press landing while the dialog is being redrawn is not lost.
TEST_F(SandboxLaunch, EscapeEndsTheLoopOfAPaymentThatStaysPending)
{
    add({.amount = 105200}); // .52: stays pending until cancelled
    platform->clearLog();
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 1);
    EXPECT_FALSE(display.waitForWindow(QStringLiteral("Aguarde")).isEmpty()) << "no wait dialog";
    QString box;
    for (int press = 0; press < 20 && box.isEmpty() && program.state() != QProcess::NotRunning; ++press) {
        const QString dialog = display.findWindows(QStringLiteral("Aguarde")).split(QLatin1Char('\n')).first();
        if (!dialog.isEmpty()) {
            display.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog});
            display.xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        }
        program.waitForFinished(1000);
        box = display.findWindows(QStringLiteral("KaOrvalis")).split(QLatin1Char('\n')).first();
    }
    ASSERT_FALSE(box.isEmpty()) << "ESC showed no box";
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Cancelado pelo usuário")});

    EXPECT_EQ(finish(program), 0);

    const QStringList requests = platform->requests();
    EXPECT_EQ(requests.filter(QRegularExpression(QStringLiteral("^POST "))).size(), 1)
        << requests.join(u'\n').toStdString();
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("E")}});
    expectFilled(1, {QStringLiteral("UNIQUEID")});
    EXPECT_TRUE(rowLockIsFree(1));
}
