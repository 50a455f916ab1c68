// The movement workflow without a window: what it does to the row, what it asks of the platform
// and what it shows the operator, in order, on ERP-shaped tables and a loopback platform.
#include "TefTestSupport.h"
#include "TestServer.h"

#include "api/TDTOrvalis.h"
#include "core/Error.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "tef/ErpTables.h"
#include "tef/MovementError.h"
#include "tef/MovementWorkflow.h"
#include "tef/PaymentJournal.h"
#include "tef/WorkflowView.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

#include <fcntl.h>
#include <unistd.h>
#include <memory>

/// Failures show the texts, not their bytes.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

using namespace kaorvalis;
using namespace kaorvalis::tef;
using namespace kaorvalis::tef::testing;

namespace {

/// Everything the workflow shows, as one list of events in order.
class RecordingView final : public WorkflowView
{
public:
    void beginWait() override { events.append(QStringLiteral("panel+")); }
    void endWait() override { events.append(QStringLiteral("panel-")); }
    void showWaitText(const QString& text) override { events.append(QStringLiteral("wait ") + text); }
    void showAttempt(const QString& text) override
    {
        events.append(QStringLiteral("attempt ") + text);
        if (text.contains(u"Tentativa")) {
            ++attempts;
        }
    }
    void clearLog() override { events.append(QStringLiteral("clear")); }
    void addLog(const QString& line) override { log.append(line); }
    void showMessage(const QString& text) override
    {
        events.append(QStringLiteral("box ") + text);
        boxes.append(text);
    }
    bool operatorCancelled() override
    {
        if (cancelled) {
            return cancelled();
        }
        return escAt > 0 && attempts >= escAt;
    }
    void allowCancel() override { events.append(QStringLiteral("esc allowed")); }
    void awaitPlatform(const std::function<void()>& call) override { call(); }
    void pause(int milliseconds) override { events.append(QStringLiteral("pause ") + QString::number(milliseconds)); }
    QString installmentType() override { return QStringLiteral("1"); }

    QStringList events;
    QStringList log;
    QStringList boxes;
    int attempts = 0;
    int escAt = 0; ///< the operator has pressed ESC from this attempt on (0: never)
    std::function<bool()> cancelled; ///< when set, answers "has the operator pressed ESC?"
};

PaymentAnswer pending(int id)
{
    PaymentAnswer a;
    a.id = id;
    a.status = 1;
    return a;
}

class Workflow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = prepareCompany(dir, QStringLiteral("erp"));
        tefmov.setConnection(&connection);
        tefmov.setTableName(tefmov::kFileName);
        pixconf.setConnection(&connection);
        pixconf.setTableName(pixconf::kFileName);
        pixpsp.setConnection(&connection);
        pixpsp.setTableName(pixpsp::kFileName);
        api.setBaseURL(server.baseUrl());
        run.sDiretorioEmpresa = folder;
        run.sUsuario = QStringLiteral("CAIXA9");
        workflow = std::make_unique<MovementWorkflow>(run, CompanyTables{connection, tefmov, pixconf, pixpsp}, api, view);
    }

    void answer(const std::string& path, int status, const std::string& body)
    {
        server.route(path, [status, body](const httplib::Request&, httplib::Response& r) {
            r.status = status;
            r.set_content(body, "application/json");
        });
    }
    void answerCreation(const PaymentAnswer& a) { answer("/api/pagamentos", 200, paymentJson(a)); }
    /// The payment's detail answers these in turn, the last one for good.
    void answerDetails(int id, std::vector<PaymentAnswer> answers)
    {
        auto calls = std::make_shared<std::atomic<std::size_t>>(0);
        std::vector<std::string> bodies;
        for (const PaymentAnswer& a : answers) {
            bodies.push_back(paymentJson(a));
        }
        server.route("/api/pagamentos/by-uniqueid/" + std::to_string(id),
                     [calls, bodies](const httplib::Request&, httplib::Response& r) {
                         r.set_content(bodies[std::min((*calls)++, bodies.size() - 1)], "application/json");
                     });
    }

    void launch(int code)
    {
        run.iCodigoLan = code;
        workflow->beginLaunch();
    }

    /// A column of a launch code's row, read through a handle of its own.
    QString column(int code, const QString& name) const
    {
        table::Connection c;
        c.setFolder(folder);
        table::Table t;
        t.setConnection(&c);
        t.setTableName(tefmov::kFileName);
        t.setReadOnly(true);
        t.open();
        return t.locate(tefmov::CODIGO_LAN, code) ? t.fieldByName(name).asText() : QStringLiteral("<no row>");
    }

    /// True when another handle can edit the row, that is when the workflow holds no lock on it.
    bool rowLockIsFree(int code) const
    {
        table::Connection c;
        c.setFolder(folder);
        table::Table t;
        t.setConnection(&c);
        t.setTableName(tefmov::kFileName);
        t.open();
        if (!t.locate(tefmov::CODIGO_LAN, code)) {
            return false;
        }
        try {
            t.edit();
        } catch (const Error&) {
            return false;
        }
        t.cancel();
        return true;
    }

    std::vector<std::string> targets() const
    {
        std::vector<std::string> t;
        for (const auto& r : server.requests()) {
            t.push_back(r.method + " " + r.target);
        }
        return t;
    }

    QTemporaryDir dir;
    QString folder;
    api::testing::TestServer server;
    api::TDTOrvalis api;
    table::Connection connection;
    table::Table tefmov;
    table::Table pixconf;
    table::Table pixpsp;
    RunValues run;
    RecordingView view;
    std::unique_ptr<MovementWorkflow> workflow;
};

} // namespace

TEST_F(Workflow, SendsTheLaunchMovementAndMarksItSent)
{
    answerCreation(pending(4711));
    answerDetails(4711, {pending(4711)});
    launch(1);

    workflow->sendLaunchMovement();

    EXPECT_EQ(view.events,
              (QStringList{QStringLiteral("wait Buscando Registro:1"), QStringLiteral("wait Consultando Registro:1"),
                           QStringLiteral("clear"), QStringLiteral("panel+"),
                           QStringLiteral("wait Consultando Registro:1"), QStringLiteral("clear"),
                           QStringLiteral("wait Enviando Registro:1"), QStringLiteral("wait Enviado Registro:1"),
                           QStringLiteral("pause 500"), QStringLiteral("panel-")}));
    EXPECT_EQ(view.log.first(), QStringLiteral("=== PAGAMENTO CRIADO ==="));
    EXPECT_EQ(view.log.last(), QStringLiteral("Enviado Id: 4711"));
    EXPECT_EQ(column(1, tefmov::STATUS), QStringLiteral("E"));
    EXPECT_EQ(column(1, tefmov::UNIQUEID), QStringLiteral("4711"));
    EXPECT_EQ(column(1, tefmov::USUARIO), QStringLiteral("CAIXA9"));
    EXPECT_EQ(run.iPSPClient, QStringLiteral("a1b2c3d4e5f60")) << "the default provider of COD_PSP 0";
    EXPECT_TRUE(workflow->paymentOrdered());
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(Workflow, RefusesToSendASentMovementAgain)
{
    launch(9);
    workflow->sendLaunchMovement();
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro   já Enviado")});
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(workflow->paymentOrdered());
}

TEST_F(Workflow, AMissingLaunchCodeIsToldAndNothingIsAsked)
{
    launch(999);
    workflow->sendLaunchMovement();
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Pagamento não encontrado\r999")});
    EXPECT_TRUE(server.requests().empty());
}

// The row's lock is taken by another handle: the edit fails before anything is sent, and the box
// comes after the workflow let go of everything.
TEST_F(Workflow, ALockedRowSendsNothing)
{
    table::Connection other;
    other.setFolder(folder);
    table::Table holder;
    holder.setConnection(&other);
    holder.setTableName(tefmov::kFileName);
    holder.open();
    ASSERT_TRUE(holder.locate(tefmov::CODIGO_LAN, 1));
    holder.edit();
    launch(1);

    workflow->sendLaunchMovement();

    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(view.boxes.size(), 1);
    EXPECT_TRUE(view.boxes.first().contains(u"locked")) << view.boxes.first().toStdString();
    holder.cancel();
    EXPECT_EQ(column(1, tefmov::STATUS), QStringLiteral("G"));
}

TEST_F(Workflow, ConsultWritesTheAuthorizationColumns)
{
    answerDetails(101, {authorisedPayment(101)});
    launch(9);

    workflow->consultLaunchMovement();

    EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/pagamentos/by-uniqueid/101"});
    EXPECT_EQ(column(9, tefmov::STATUS), QStringLiteral("P"));
    EXPECT_EQ(column(9, tefmov::P_NSU), QStringLiteral("000123"));
    EXPECT_EQ(view.log.last(), QStringLiteral("Autorizado/Pago "));
    EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join(u'|').toStdString();
    EXPECT_TRUE(rowLockIsFree(9));
}

TEST_F(Workflow, ConsultOfAnUnsentMovementAsksNothing)
{
    launch(1);
    workflow->consultLaunchMovement();
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_TRUE(server.requests().empty());
}

struct LoopCase
{
    const char* name;
    int escAt;       ///< ESC from this attempt on (0: never)
    int settlesAt;   ///< the consult that answers authorised (0: it stays pending)
    int attempts;    ///< attempts made
    const char* status;
    const char* lastBox; ///< empty: no box
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class Loop : public Workflow, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P(Loop, ConsultsEveryFourSecondsUntilSettledOrCancelled)
{
    const LoopCase& c = GetParam();
    answerCreation(pending(4711));
    std::vector<PaymentAnswer> details(c.settlesAt == 0 ? 1 : c.settlesAt + 1, pending(4711));
    if (c.settlesAt > 0) {
        // The send's own detail comes first, then one per attempt.
        details.back() = authorisedPayment(4711);
    }
    answerDetails(4711, details);
    view.escAt = c.escAt;
    launch(1);

    workflow->sendAndConfirm(false);

    EXPECT_EQ(view.attempts, c.attempts);
    EXPECT_EQ(view.events.count(QStringLiteral("pause 4000")), c.attempts);
    EXPECT_EQ(column(1, tefmov::STATUS), QString::fromLatin1(c.status));
    EXPECT_EQ(view.boxes.isEmpty() ? QString() : view.boxes.last(), QString::fromUtf8(c.lastBox));
    EXPECT_EQ(server.requests().size(), 2u + static_cast<std::size_t>(c.attempts));
    EXPECT_TRUE(rowLockIsFree(1));
}

INSTANTIATE_TEST_SUITE_P(Cases, Loop,
                         ::testing::Values(LoopCase{"AuthorisedAtTheFirstAttempt", 0, 1, 1, "P", ""},
                                           LoopCase{"AuthorisedLater", 0, 3, 3, "P", ""},
                                           LoopCase{"EscWhilePending", 2, 0, 2, "E", "Cancelado pelo usuário"},
                                           LoopCase{"SettlesInTheEscAttempt", 2, 2, 2, "P", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Workflow, LoopDoesNotSendAgainAnOrderThatLeftTheMovementUnsent)
{
    // The creation's answer is lost: the row stays unsent and the loop must not send again.
    answer("/api/pagamentos", 500, "{}");
    launch(1);
    workflow->sendLaunchMovement();
    ASSERT_TRUE(workflow->paymentOrdered());
    view.boxes.clear();

    workflow->sendAndConfirm(workflow->paymentOrdered());

    EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/pagamentos"});
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_EQ(view.attempts, 0);
    EXPECT_EQ(column(1, tefmov::UNIQUEID), QStringLiteral("0"));
}

TEST_F(Workflow, RejectsAPendingPaymentAndConsultsIt)
{
    answer("/api/pagamentos/cancelar/101", 200,
           R"({"status":true,"message":"Pagamento rejeitado","data":)" + paymentJson(pending(101)) + "}");
    PaymentAnswer rejected = pending(101);
    rejected.status = 5;
    answerDetails(101, {rejected});
    launch(9);

    ASSERT_TRUE(workflow->reachMovementToReject());
    EXPECT_TRUE(workflow->rejectCurrent());
    EXPECT_TRUE(workflow->confirmRejected());

    EXPECT_EQ(targets(), (std::vector<std::string>{"PUT /api/pagamentos/cancelar/101",
                                                   "GET /api/pagamentos/by-uniqueid/101"}));
    EXPECT_EQ(column(9, tefmov::STATUS), QStringLiteral("R"));
    EXPECT_EQ(view.events.last(), QStringLiteral("pause 2000"));
    EXPECT_TRUE(view.events.contains(QStringLiteral("wait Rejeitando Pagamento:9")));
}

TEST_F(Workflow, RefusesToRejectWhatIsNotPending)
{
    struct
    {
        int code;
        const char* box;
    } cases[] = {{1, "Pagamento sem UNIQUEID"}, {13, "Somente podem ser rejeitados Pagamento Pendentes"}};
    for (const auto& c : cases) {
        view.boxes.clear();
        launch(c.code);
        ASSERT_TRUE(workflow->reachMovementToReject());
        EXPECT_FALSE(workflow->rejectCurrent());
        EXPECT_EQ(view.boxes, QStringList{QString::fromUtf8(c.box)});
        EXPECT_FALSE(workflow->confirmRejected());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Workflow, TestMovementsFollowTheLastCode)
{
    run.sUsuario = QStringLiteral("DEV");
    workflow->generateTestMovements();

    const struct
    {
        int code;
        const char* docNo;
        const char* tranTipo;
    } expected[] = {{25, "Deb :25", "1"}, {26, "Cre :26", "2"}, {27, "Pix :27", "3"}};
    for (const auto& e : expected) {
        EXPECT_EQ(column(e.code, tefmov::DOC_NO), QString::fromLatin1(e.docNo));
        EXPECT_EQ(column(e.code, tefmov::TRAN_TIPO), QString::fromLatin1(e.tranTipo));
        EXPECT_EQ(column(e.code, tefmov::STATUS), QStringLiteral("G"));
        EXPECT_EQ(column(e.code, tefmov::UNIQUEID), QStringLiteral("0"));
        EXPECT_EQ(column(e.code, tefmov::OPERADOR), QStringLiteral("DEV"));
        EXPECT_EQ(column(e.code, tefmov::COD_PSP), QStringLiteral("5"));
    }
    EXPECT_EQ(column(25, tefmov::VALOROP), QStringLiteral("3.50"));
}

TEST(AppendMovement, StartsAtOneAndRefusesWhenNoCodeIsLeft)
{
    QTemporaryDir dir;
    createCompanyTables(dir.path());
    table::Connection c;
    c.setFolder(dir.path());
    table::Table t;
    t.setConnection(&c);
    t.setTableName(tefmov::kFileName);
    t.open();
    const auto movement = [](std::int32_t) { return NewMovement{}; };

    EXPECT_EQ(appendMovement(t, movement), 1);
    EXPECT_EQ(appendMovement(t, movement), 2);

    t.last();
    t.edit();
    t.fieldByName(tefmov::CODIGO_LAN).setInteger(std::numeric_limits<std::int32_t>::max());
    t.post();
    try {
        appendMovement(t, movement);
        FAIL() << "no error";
    } catch (const MovementError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Não há CODIGO_LAN livre após 2147483647"));
    }
    EXPECT_EQ(t.recordCount(), 2u);
}

TEST(AppendMovement, AFillingFailureLeavesNoRow)
{
    QTemporaryDir dir;
    createCompanyTables(dir.path());
    table::Connection c;
    c.setFolder(dir.path());
    table::Table t;
    t.setConnection(&c);
    t.setTableName(tefmov::kFileName);
    t.open();
    NewMovement tooBig;
    tooBig.amount = std::int64_t{1} << 62; // beyond N 12,2
    EXPECT_THROW(appendMovement(t, [&](std::int32_t) { return tooBig; }), Error);
    t.first();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.recordCount(), 0u);
}

namespace {

/// Movement 3 of the erp set: its own provider (COD_PSP 7) gives client 7f3a9c0b1d2e4 and POS 106.
PaymentAnswer earlierOfMovement3(int id, int status)
{
    PaymentAnswer a;
    a.id = id;
    a.status = status;
    a.orderId = "NFC-004503";
    a.amount = "1234.56";
    a.posId = 106;
    return a;
}

std::string pageOf(const std::vector<PaymentAnswer>& items)
{
    std::string data;
    for (const PaymentAnswer& a : items) {
        data += (data.empty() ? "" : ",") + paymentJson(a);
    }
    return R"({"current_page":1,"data":[)" + data + R"(],"from":1,"last_page":1,"per_page":15,"to":)" +
           std::to_string(items.size()) + R"(,"total":)" + std::to_string(items.size()) + "}";
}

class Guard : public Workflow
{
protected:
    /// An earlier launch wrote its intent for movement 3 and then its answer was lost.
    void earlierIntent(bool surelyNotCreated = false)
    {
        PaymentJournal journal(folder);
        api::JsonValue intent = api::JsonValue::object();
        intent.add(QStringLiteral("event"), api::JsonValue::string(QStringLiteral("intent")));
        intent.add(QStringLiteral("code"), api::JsonValue::integer(3));
        intent.add(QStringLiteral("attempt"), api::JsonValue::string(QStringLiteral("1-1-1")));
        intent.add(QStringLiteral("order"), api::JsonValue::string(QStringLiteral("NFC-004503")));
        journal.append(intent);
        if (surelyNotCreated) {
            api::JsonValue failed = api::JsonValue::object();
            failed.add(QStringLiteral("event"), api::JsonValue::string(QStringLiteral("create-failed")));
            failed.add(QStringLiteral("code"), api::JsonValue::integer(3));
            failed.add(QStringLiteral("attempt"), api::JsonValue::string(QStringLiteral("1-1-1")));
            failed.add(QStringLiteral("maybe_created"), api::JsonValue::boolean(false));
            journal.append(failed);
        }
    }

    /// The list answers these payments; a creation answers a new payment 900.
    void platformHolds(const std::vector<PaymentAnswer>& listed, int listStatus = 200)
    {
        const std::string page = pageOf(listed);
        const std::string created = paymentJson(earlierOfMovement3(900, 1));
        server.route("/api/pagamentos", [=](const httplib::Request& request, httplib::Response& r) {
            if (request.method == "GET") {
                r.status = listStatus;
                r.set_content(listStatus == 200 ? page : std::string("{}"), "application/json");
            } else {
                r.set_content(created, "application/json");
            }
        });
        for (const PaymentAnswer& a : listed) {
            answerDetails(a.id, {a});
        }
        answerDetails(900, {earlierOfMovement3(900, 1)});
    }

    std::vector<std::string> methodsAndPaths() const
    {
        std::vector<std::string> t;
        for (const auto& r : server.requests()) {
            t.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
        }
        return t;
    }

    QStringList journalEvents(int code) const
    {
        QStringList names;
        for (const api::JsonValue& e : PaymentJournal(folder).eventsOf(code)) {
            names.append(e.valueAt(QStringLiteral("event")));
        }
        return names;
    }
};

} // namespace

TEST_F(Guard, AnOrdinaryFirstSendAsksNoListAndJournalsItsStory)
{
    platformHolds({});
    launch(3);
    workflow->sendLaunchMovement();
    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/900"}));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
    EXPECT_EQ(journalEvents(3), (QStringList{QStringLiteral("launch"), QStringLiteral("intent"), QStringLiteral("created"),
                                             QStringLiteral("detail"), QStringLiteral("recorded")}));
    const QByteArray journal = [&] {
        QFile f(PaymentJournal(folder).path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    EXPECT_FALSE(journal.contains("Bearer")) << "the journal never holds the token";
}

TEST_F(Guard, AdoptsTheLivePaymentAnEarlierLaunchCreated)
{
    earlierIntent();
    platformHolds({earlierOfMovement3(700, 1)});
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET /api/pagamentos"}) << "no second payment";
    EXPECT_EQ(column(3, tefmov::STATUS), QStringLiteral("E"));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("700"));
    EXPECT_EQ(column(3, tefmov::USUARIO), QStringLiteral("CAIXA9"));
    EXPECT_EQ(view.log.first(), QStringLiteral("=== PAGAMENTO JÁ EXISTENTE, ADOTADO (NÃO CRIADO DE NOVO) ==="));
    EXPECT_EQ(view.log.last(), QStringLiteral("Enviado Id: 700"));
    EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join(u'|').toStdString();
    EXPECT_EQ(journalEvents(3).mid(1), (QStringList{QStringLiteral("launch"), QStringLiteral("lookup"),
                                                    QStringLiteral("adopt"), QStringLiteral("recorded")}));
    EXPECT_TRUE(rowLockIsFree(3));
}

struct NotAdoptedCase
{
    const char* name;
    PaymentAnswer listed;
};

void PrintTo(const NotAdoptedCase& c, std::ostream* os)
{
    *os << c.name;
}

class NotAdopted : public Guard, public ::testing::WithParamInterface<NotAdoptedCase>
{
};

// What the list holds does not stop a new payment unless it is this order's and still live.
TEST_P(NotAdopted, SendsANewPayment)
{
    earlierIntent();
    platformHolds({GetParam().listed});
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"GET /api/pagamentos", "POST /api/pagamentos",
                                                           "GET /api/pagamentos/by-uniqueid/900"}));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAdopted,
    ::testing::Values(NotAdoptedCase{"Cancelled", earlierOfMovement3(700, 5)},
                      NotAdoptedCase{"OtherAmount",
                                     [] {
                                         PaymentAnswer a = earlierOfMovement3(700, 1);
                                         a.amount = "1234.50";
                                         return a;
                                     }()},
                      NotAdoptedCase{"OtherPos",
                                     [] {
                                         PaymentAnswer a = earlierOfMovement3(700, 1);
                                         a.posId = 107;
                                         return a;
                                     }()},
                      NotAdoptedCase{"OtherOrder",
                                     [] {
                                         PaymentAnswer a = earlierOfMovement3(700, 4);
                                         a.orderId = "NFC-004503-B";
                                         return a;
                                     }()},
                      NotAdoptedCase{"HeldByAnotherMovement", earlierOfMovement3(101, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, AFailedLookupSendsNothing)
{
    earlierIntent();
    platformHolds({}, 503);
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET /api/pagamentos"});
    ASSERT_EQ(view.boxes.size(), 1);
    EXPECT_EQ(view.boxes.first(),
              QStringLiteral("Não foi possível verificar na plataforma se este movimento já tem um pagamento; nada foi "
                             "enviado.\rHTTP/1.1 503 Service Unavailable"));
    EXPECT_EQ(column(3, tefmov::STATUS), QStringLiteral("G"));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
    EXPECT_TRUE(rowLockIsFree(3));
    EXPECT_EQ(journalEvents(3).last(), QStringLiteral("error"));
}

TEST_F(Guard, AnEarlierOrderThatSurelyNeverLeftAsksNoList)
{
    earlierIntent(true);
    platformHolds({});
    launch(3);
    workflow->sendLaunchMovement();
    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/900"}));
}

TEST_F(Guard, AnUnwritableJournalSendsNothing)
{
    // A folder in place of the journal file: the intent cannot be written.
    ASSERT_TRUE(QDir(folder).mkdir(PaymentJournal::kFileName));
    platformHolds({});
    launch(3);

    workflow->sendLaunchMovement();

    // A journal that cannot be read may hide an earlier order: the platform is asked instead.
    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET /api/pagamentos"}) << "no payment order";
    ASSERT_EQ(view.boxes.size(), 1);
    EXPECT_TRUE(view.boxes.first().startsWith(
        QStringLiteral("Não foi possível registrar o envio no diário de pagamentos; nada foi enviado.\rThe payment "
                       "journal "))) << view.boxes.first().toStdString();
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
}

namespace {

/// The ERP's engine holding TEFMOV.CDX's lock byte with a classic POSIX lock, as it does for a
/// whole re-index; our engine's own locks conflict with it even inside this process.
class ErpIndexLock
{
public:
    explicit ErpIndexLock(const QString& cdxPath)
    {
        m_fd = ::open(QFile::encodeName(cdxPath).constData(), O_RDWR | O_CLOEXEC);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = 0x7FFFFFFE;
        l.l_len = 1;
        m_held = m_fd >= 0 && ::fcntl(m_fd, F_SETLK, &l) == 0;
    }
    ~ErpIndexLock() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        m_held = false;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

struct IndexLockCase
{
    const char* name;
    bool operatorGivesUp; ///< ESC during the wait; otherwise the ERP lets go after a while
};

void PrintTo(const IndexLockCase& c, std::ostream* os)
{
    *os << c.name;
}

class IndexLockedAfterCreation : public Workflow, public ::testing::WithParamInterface<IndexLockCase>
{
};

} // namespace

// The platform created the payment, then the ERP keeps the index locked past our usual 5 s: the
// row is written once the ERP lets go, or, when the operator gives up, the box and the journal
// keep the payment's id.
TEST_P(IndexLockedAfterCreation, WaitsForTheErpUntilTheOperatorGivesUp)
{
    const IndexLockCase& c = GetParam();
    answerCreation(pending(4711));
    answerDetails(4711, {pending(4711)});
    auto erp = std::make_shared<std::unique_ptr<ErpIndexLock>>();
    server.route("/api/pagamentos/by-uniqueid/4711", [erp, this](const httplib::Request&, httplib::Response& r) {
        // The ERP starts its re-index while our request is out.
        *erp = std::make_unique<ErpIndexLock>(folder + QStringLiteral("/TEFMOV.CDX"));
        r.set_content(paymentJson(pending(4711)), "application/json");
    });
    int asked = 0;
    view.cancelled = [&] {
        if (++asked == 5) {
            if (c.operatorGivesUp) {
                return true;
            }
            (*erp)->release();
        }
        return false;
    };
    launch(1);

    workflow->sendLaunchMovement();

    ASSERT_TRUE(*erp);
    EXPECT_EQ(view.events.count(QStringLiteral("wait Aguardando o ERP liberar o índice dos movimentos")), 1);
    EXPECT_TRUE(view.events.contains(QStringLiteral("esc allowed")));
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711"}));
    if (c.operatorGivesUp) {
        // The loop that follows in a send-and-confirm launch still finds the movement while the
        // ERP keeps its index, and ends instead of sending again.
        view.boxes.clear();
        workflow->sendAndConfirm(workflow->paymentOrdered());
        EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro não enviado")});
        EXPECT_EQ(server.requests().size(), 2u);
        (*erp)->release();
        view.boxes = QStringList{view.events.filter(QStringLiteral("box ")).first().mid(4)};
        EXPECT_EQ(column(1, tefmov::UNIQUEID), QStringLiteral("0"));
        ASSERT_EQ(view.boxes.size(), 1);
        EXPECT_TRUE(view.boxes.first().endsWith(QStringLiteral("\rEnviado Id: 4711"))) << view.boxes.first().toStdString();
        bool created = false;
        for (const api::JsonValue& e : PaymentJournal(folder).eventsOf(1)) {
            created = created || (e.valueAt(QStringLiteral("event")) == u"created" &&
                                  e.valueAt(QStringLiteral("payment")) == u"4711");
        }
        EXPECT_TRUE(created) << "the journal keeps the payment's id";
    } else {
        EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join(u'|').toStdString();
        EXPECT_EQ(column(1, tefmov::STATUS), QStringLiteral("E"));
        EXPECT_EQ(column(1, tefmov::UNIQUEID), QStringLiteral("4711"));
    }
    EXPECT_TRUE(rowLockIsFree(1));
}

INSTANTIATE_TEST_SUITE_P(Cases, IndexLockedAfterCreation,
                         ::testing::Values(IndexLockCase{"TheErpLetsGo", false},
                                           IndexLockCase{"TheOperatorGivesUp", true}),
                         [](const auto& info) { return std::string(info.param.name); });
