// The real program started the way the ERP starts it, against a platform in this process and a
// copy of the ERP's tables: what it leaves in the row and its exit code.
#include "MovementTestSupport.h"
#include "LaunchTestSupport.h"
#include "PrivateDisplay.h"

#include <QFile>
#include <QProcess>

using namespace kaorvalis;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

/// Longer than any launch takes (the loop pauses 4 s before each consult); a launch still
/// running then is stuck, typically on a box no one will answer.

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

class Unattended : public MovementWindow
{
protected:
    /// The environment of a launch: the platform in this process, no display.
    QProcessEnvironment launchEnvironment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const
    {
        env = kaorvalis::ui::uitest::launchDisplay(env);
        env.insert(QStringLiteral("KAORVALIS_API_URL"), server.baseUrl());
        env.insert(QStringLiteral("KAORVALIS_API_TOKEN"), QStringLiteral("token-de-teste"));
        return env;
    }

    void start(QProcess& program, const QString& option, int code) const
    {
        kaorvalis::ui::uitest::startLaunch(program, folder, option, code);
    }

    /// Starts the launch on a private display, where its boxes are answered as a person would.
    void startOn(const PrivateDisplay& display, QProcess& program, const QString& option, int code) const
    {
        program.setProcessEnvironment(launchEnvironment(display.environment()));
        start(program, option, code);
    }

    static int finish(QProcess& program) { return kaorvalis::ui::uitest::finishLaunch(program); }

    /// Runs the program on the company folder without a display.
    int launch(const QString& option, int code)
    {
        QProcess program;
        program.setProcessEnvironment(launchEnvironment());
        start(program, option, code);
        return finish(program);
    }

    static QMap<QString, QString> authorisedColumns()
    {
        return {{QStringLiteral("STATUS"), QStringLiteral("P")},
                {QStringLiteral("P_ID"), QStringLiteral("PAY-123")},
                {QStringLiteral("P_HOLD"), QStringLiteral("JOSÉ DA SILVA")},
                {QStringLiteral("P_BAND"), QStringLiteral("VISA")},
                {QStringLiteral("P_NSU"), QStringLiteral("000123")},
                {QStringLiteral("P_CODAUTH"), QStringLiteral("A1B2C3")},
                {QStringLiteral("P_AUT_DT"), QStringLiteral("05/08/2025")},
                {QStringLiteral("P_AUT_HR"), QStringLiteral("14:30:00.1")},
                {QStringLiteral("ADQ_CNPJ"), QStringLiteral("01027058000191")},
                {QStringLiteral("ADQ_NOME"), QStringLiteral("Adquirente São Paulo")}};
    }
};

} // namespace

TEST_F(Unattended, SendAndConfirmLeavesTheAuthorisedRow)
{
    prepare(QStringLiteral("erp"));
    PaymentAnswer created;
    answerCreation(created);
    answerDetail(tef::testing::authorisedPayment(4711));

    EXPECT_EQ(launch(QStringLiteral("5"), 1), 0);

    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711",
                                                   "GET /api/pagamentos/by-uniqueid/4711"}));
    QMap<QString, QString> row = authorisedColumns();
    row.insert(QStringLiteral("UNIQUEID"), QStringLiteral("4711"));
    row.insert(QStringLiteral("USUARIO"), QStringLiteral("CAIXA9"));
    expectRow(1, row);
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(Unattended, SendAndConfirmOfACancelledPaymentEndsWithTheCancelledRow)
{
    prepare(QStringLiteral("erp"));
    PaymentAnswer created;
    answerCreation(created);
    PaymentAnswer cancelled;
    cancelled.status = 5;
    answerDetail(cancelled);

    EXPECT_EQ(launch(QStringLiteral("5"), 1), 0);

    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711",
                                                   "GET /api/pagamentos/by-uniqueid/4711"}));
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("R")},
                  {QStringLiteral("UNIQUEID"), QStringLiteral("4711")},
                  {QStringLiteral("P_NSU"), QString()}});
}

// The send step warns that the movement was sent already, in a box the operator answers on a
// bare X server (no window manager: the action must not wait for a focus that never comes).
TEST_F(Unattended, SendAndConfirmOfASentMovementSendsNoSecondPayment)
{
    prepare(QStringLiteral("erp"));
    answerDetail(tef::testing::authorisedPayment(101));
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 9);
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Registro   já Enviado")});

    EXPECT_EQ(finish(program), 0);

    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/101"});
    expectRow(9,
              {{QStringLiteral("STATUS"), QStringLiteral("P")}, {QStringLiteral("UNIQUEID"), QStringLiteral("101")}});
}

// The platform refuses the payment order: one order only, one box saying the movement was not
// sent, answered as the operator would, and the program ends by itself.
TEST_F(Unattended, SendAndConfirmRefusedSendsOneOrderAndSaysSo)
{
    prepare(QStringLiteral("erp"));
    failWith500("/api/pagamentos");
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 1);
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), QStringList{QStringLiteral("Registro não enviado")});

    EXPECT_EQ(finish(program), 0);

    EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/pagamentos"});
    expectRow(1, {{QStringLiteral("STATUS"), QStringLiteral("G")}, {QStringLiteral("UNIQUEID"), QStringLiteral("0")}});
    EXPECT_TRUE(rowLockIsFree(1));
}

// The ERP has TEFMOV open for its exclusive use: the open step refuses it and says so in its box,
// and the launch sends nothing and writes nothing behind the exclusive user.
TEST_F(Unattended, SendAndConfirmOfATableInExclusiveUseSendsNothing)
{
    prepare(QStringLiteral("erp"));
    PaymentAnswer created = tef::testing::authorisedPayment(4711);
    answerCreation(created);
    answerDetail(created);
    const QString index = folder + QStringLiteral("/TEFMOV.CDX");
    const QByteArray before = bytesOf(tefmovPath());
    const QByteArray indexBefore = bytesOf(index);
    markInAnotherProcess(QStringLiteral("TEFMOV.DBF"), true);
    PrivateDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    QProcess program;
    startOn(display, program, QStringLiteral("5"), 1);
    const QStringList refusal{QStringLiteral("The file %1 is open for exclusive use by another program; the table "
                                             "was not opened.\rAbreTabelas")
                                  .arg(tefmovPath())};
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), refusal) << "the send step";
    EXPECT_EQ(display.answerBox(QStringLiteral("KaOrvalis")), refusal) << "the loop, which opens the tables itself";

    EXPECT_EQ(finish(program), 0);

    EXPECT_TRUE(targets().empty());
    EXPECT_EQ(bytesOf(tefmovPath()), before);
    EXPECT_EQ(bytesOf(index), indexBefore);
}

TEST_F(Unattended, ConsultOnceWritesTheAnswer)
{
    prepare(QStringLiteral("erp"));
    answerDetail(tef::testing::authorisedPayment(102));
    EXPECT_EQ(launch(QStringLiteral("8"), 10), 0);
    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/102"});
    expectRow(10, authorisedColumns());
}

TEST_F(Unattended, RejectLeavesTheCancelledRow)
{
    prepare(QStringLiteral("erp"));
    answer("/api/pagamentos/cancelar/101", 200, R"({"status":true,"message":"Cancelado"})");
    PaymentAnswer cancelled;
    cancelled.id = 101;
    cancelled.status = 5;
    answerDetail(cancelled);
    EXPECT_EQ(launch(QStringLiteral("9"), 9), 0);
    EXPECT_EQ(targets(),
              (std::vector<std::string>{"PUT /api/pagamentos/cancelar/101", "GET /api/pagamentos/by-uniqueid/101"}));
    expectRow(9,
              {{QStringLiteral("STATUS"), QStringLiteral("R")}, {QStringLiteral("UNIQUEID"), QStringLiteral("101")}});
}
