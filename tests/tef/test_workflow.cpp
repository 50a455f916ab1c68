// The movement workflow without a window: what it does to the row, what it asks of the platform
// and what it shows the operator, in order, on ERP-shaped tables and a loopback platform.
#include "TefTestSupport.h"
#include "TestServer.h"

#include "api/TDTOrvalis.h"
#include "core/Error.h"
#include "core/Seams.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "tef/ErpTables.h"
#include "tef/MovementError.h"
#include "tef/MovementWorkflow.h"
#include "tef/PaymentJournal.h"
#include "tef/Reports.h"
#include "tef/WorkflowView.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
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
    // "panel+" and "panel-" mark where the wait panel opens and closes, so event lists show which
    // steps run inside it.
    void beginWait() override { events.append(QStringLiteral("panel+")); }
    void endWait() override { events.append(QStringLiteral("panel-")); }
    void showWaitText(const QString& text) override { events.append(QStringLiteral("wait ") + text); }
    void showAttempt(const QString& text) override
    {
        events.append(QStringLiteral("attempt ") + text);
        // Only texts containing "Tentativa" count as consult attempts; escAt and the Loop tests
        // compare against this count.
        if (text.contains(u"Tentativa")) {
            ++attempts;
        }
    }
    void clearLog() override { events.append(QStringLiteral("clear")); }
    // Log lines are kept apart from events, so event lists can be compared without the report
    // text.
    void addLog(const QString& line) override { log.append(line); }
    void showMessage(const QString& text) override
    {
        events.append(QStringLiteral("box ") + text);
        boxes.append(text);
    }
    bool askYesNo(const QString& text) override
    {
        events.append(QStringLiteral("question ") + text);
        questions.append(text);
        // onQuestion runs before the answer is returned, while the workflow is still waiting for
        // the operator. One Guard test uses this moment to check that the row lock is free.
        if (onQuestion) {
            onQuestion();
        }
        return answerYes;
    }
    bool operatorCancelled() override
    {
        // A set cancelled function takes precedence. Otherwise ESC counts as pressed once attempts
        // reaches escAt; with escAt 0 it never does.
        if (cancelled) {
            return cancelled();
        }
        return escAt > 0 && attempts >= escAt;
    }
    void allowCancel() override { events.append(QStringLiteral("esc allowed")); }
    // On a thread of its own, as in the window: a call that touched a table or the view would
    // race there, and shows here under the sanitizers.
    void awaitPlatform(const std::function<void()>& call) override
    {
        // The call runs on a worker thread and is joined. Any exception is caught there and
        // rethrown on the caller's thread, because an exception escaping a std::thread's function
        // would call std::terminate.
        std::exception_ptr failure;
        std::thread worker([&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        worker.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    void pause(int milliseconds) override
    {
        events.append(QStringLiteral("pause ") + QString::number(milliseconds));
        // Nothing sleeps: the pause is recorded and the clock moves on. SetUp routes the
        // workflow's clock through view.clock, so a 4000 ms wait costs no real time but still
        // advances any deadline the workflow computes.
        clock = clock.addMSecs(milliseconds);
    }
    QString installmentType() override { return QStringLiteral("1"); }

    QStringList events;
    QStringList log;
    QStringList boxes;
    QStringList questions;
    // Defaults to false, so a question is declined unless a test says otherwise.
    bool answerYes = false;           ///< what the operator answers a question
    std::function<void()> onQuestion; ///< runs while a question waits for the operator
    int attempts = 0;
    int escAt = 0; ///< the operator has pressed ESC from this attempt on (0: never)
    /// The wall clock the workflow reads; a pause moves it on.
    QDateTime clock = QDateTime::currentDateTime();
    std::function<bool()> cancelled; ///< when set, answers "has the operator pressed ESC?"
};

PaymentAnswer pending(int id)
{
    // Status 1 is the value the question texts show as "Pendente", and the only status the live
    // platform lets a cancellation act on.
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
        // The three tables share one connection and reach the workflow through CompanyTables,
        // together with the api and the view. The handler captures this, so TearDown must clear it
        // before the fixture goes away.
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
        workflow =
            std::make_unique<MovementWorkflow>(run, CompanyTables{connection, tefmov, pixconf, pixpsp}, api, view);
        seams::setClockHandler([this] { return view.clock; });
    }
    // An empty handler stops later tests from reading the clock of a fixture that has been
    // destroyed.
    void TearDown() override { seams::setClockHandler({}); }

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
        // The counter is shared and atomic because the server keeps its own copy of the handler
        // and may call it on its threads. std::min keeps repeating the last body once the list is
        // used up: with three bodies, calls 0, 1 and 2 get bodies 0, 1 and 2, and every later call
        // gets body 2.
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
        // iCodigoLan must be set on run before beginLaunch is called.
        run.iCodigoLan = code;
        workflow->beginLaunch();
    }

    /// A column of a launch code's row, read through a handle of its own.
    QString column(int code, const QString& name) const
    {
        // A separate connection and a read-only table make each check read the file as it is on
        // disk, without taking a lock. "<no row>" marks a code that is absent.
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
        // The table is opened without read-only, so edit() tries to take the row's lock. Failing
        // with Error means someone else holds it. cancel() gives back the lock this check took,
        // and a missing row counts as not free.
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
            // The full target, query included; methodsAndPaths in Guard drops the query instead.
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

    // The row is looked up and consulted outside the panel, then consulted again inside it before
    // the send. A 500 ms pause comes before the panel closes.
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
    // The workflow writes the client key of the resolved provider back into run.
    EXPECT_EQ(run.sPSPClient, QStringLiteral("a1b2c3d4e5f60")) << "the default provider of COD_PSP 0";
    EXPECT_TRUE(workflow->paymentOrdered());
    EXPECT_TRUE(rowLockIsFree(1));
}

TEST_F(Workflow, RefusesToSendASentMovementAgain)
{
    // Row 9 of the erp set is already sent, with payment 101, as the consult test reads it. The
    // box and the absence of any request show the check happens before the platform is asked.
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
    // The message and the missing code are joined with a carriage return.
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
    // A second connection takes the lock on row 1 and keeps it until after the workflow returns.
    holder.edit();
    launch(1);

    workflow->sendLaunchMovement();

    EXPECT_TRUE(server.requests().empty());
    ASSERT_EQ(view.boxes.size(), 1);
    EXPECT_TRUE(view.boxes.first().contains(u"locked")) << view.boxes.first().toStdString();
    // The holder lets go only after the check; STATUS still reading "G" then shows the workflow
    // wrote nothing.
    holder.cancel();
    EXPECT_EQ(column(1, tefmov::STATUS), QStringLiteral("G"));
}

TEST_F(Workflow, ConsultWritesTheAuthorizationColumns)
{
    answerDetails(101, {authorisedPayment(101)});
    launch(9);

    workflow->consultLaunchMovement();

    // A consult makes exactly one request, the detail of the row's UNIQUEID, and writes its answer
    // into STATUS and P_NSU.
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
    // Row 1 is still "G", so the consult stops at its own check with a box.
    workflow->consultLaunchMovement();
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_TRUE(server.requests().empty());
}

struct LoopCase
{
    const char* name;
    int escAt;     ///< ESC from this attempt on (0: never)
    int settlesAt; ///< the consult that answers authorised (0: it stays pending)
    int attempts;  ///< attempts made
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
    // The send's own detail comes first, so settlesAt 3 makes four bodies: the send and attempts 1
    // and 2 get pending, and attempt 3 gets authorised. With settlesAt 0 a single pending body
    // repeats for good.
    std::vector<PaymentAnswer> details(c.settlesAt == 0 ? 1 : c.settlesAt + 1, pending(4711));
    if (c.settlesAt > 0) {
        // The send's own detail comes first, then one per attempt.
        details.back() = authorisedPayment(4711);
    }
    answerDetails(4711, details);
    view.escAt = c.escAt;
    launch(1);

    // Passing false lets the call send first. The later test shows that passing paymentOrdered()
    // after a failed send keeps it from sending again.
    workflow->sendAndConfirm(false);

    EXPECT_EQ(view.attempts, c.attempts);
    // Each attempt is preceded by one 4 s pause, so pauses and attempts must match.
    EXPECT_EQ(view.events.count(QStringLiteral("pause 4000")), c.attempts);
    EXPECT_EQ(column(1, tefmov::STATUS), QString::fromLatin1(c.status));
    EXPECT_EQ(view.boxes.isEmpty() ? QString() : view.boxes.last(), QString::fromUtf8(c.lastBox));
    // One creation, the send's own detail, then one detail per attempt.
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
    // paymentOrdered is true although the creation answered 500: it records that an order went
    // out, not that the platform accepted it.
    ASSERT_TRUE(workflow->paymentOrdered());
    view.boxes.clear();

    workflow->sendAndConfirm(workflow->paymentOrdered());

    EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/pagamentos"});
    EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro não enviado")});
    EXPECT_EQ(view.attempts, 0);
    // The lost answer left no id in the row, yet no second POST was made.
    EXPECT_EQ(column(1, tefmov::UNIQUEID), QStringLiteral("0"));
}

TEST_F(Workflow, RejectsAPendingPaymentAndConsultsIt)
{
    answer("/api/pagamentos/cancelar/101", 200,
           R"({"status":true,"message":"Pagamento rejeitado","data":)" + paymentJson(pending(101)) + "}");
    PaymentAnswer rejected = pending(101);
    // Status 5 is what the live platform sets when it cancels a pending payment; the consult after
    // the rejection maps it to "R".
    rejected.status = 5;
    answerDetails(101, {rejected});
    launch(9);

    // The three calls run in this order: reachMovementToReject finds the row, rejectCurrent sends
    // the PUT, and confirmRejected consults the payment. The final 2000 ms pause is the last
    // event.
    ASSERT_TRUE(workflow->reachMovementToReject());
    EXPECT_TRUE(workflow->rejectCurrent());
    EXPECT_TRUE(workflow->confirmRejected());

    EXPECT_EQ(targets(),
              (std::vector<std::string>{"PUT /api/pagamentos/cancelar/101", "GET /api/pagamentos/by-uniqueid/101"}));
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
        // Both rows can be reached; the refusal comes from rejectCurrent with a box.
        // confirmRejected then also gives false, and no request is ever made.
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
    // Three rows are appended, one past the highest code of the erp set. DOC_NO joins a prefix
    // with the new code, and TRAN_TIPO runs 1, 2, 3.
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
    // The callback receives the new code and returns the row's contents; here every row is
    // default-built.
    const auto movement = [](std::int32_t) { return NewMovement{}; };

    // On an empty table the first code is 1; each later append takes the last code plus one.
    EXPECT_EQ(appendMovement(t, movement), 1);
    EXPECT_EQ(appendMovement(t, movement), 2);

    t.last();
    t.edit();
    // With the last code at the int32 maximum, no next code exists. appendMovement must throw
    // MovementError naming that code and add no row, so the count stays 2.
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
    // The amount is too large for the column, so filling the row throws. The table must then be
    // empty: the appended row is not kept.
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
    // Same order, amount and POS as movement 3's intent, so the guard can take the payment as an
    // exact match unless a test changes a field.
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
    // A single page in the paged-list shape. "to" and "total" are the item count, so an empty list
    // gives "data":[] with total 0.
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
    /// An earlier launch's intent, written `ageMs` before now, whose answer was lost.
    struct Intent
    {
        int code = 3;
        QString order = QStringLiteral("NFC-004503");
        QString client = QStringLiteral("7f3a9c0b1d2e4");
        int pos = 106;
        qint64 ageMs = 3600 * 1000;
        QString attempt = QStringLiteral("1-1-1");
    };
    void journalLine(const QString& name, int code, std::function<void(api::JsonValue&)> members, qint64 ageMs = 0)
    {
        // Moving view.clock back during the append is how the line gets its age. The clock is
        // restored right after, so later steps see the present.
        const QDateTime now = view.clock;
        view.clock = now.addMSecs(-ageMs);
        api::JsonValue e = api::JsonValue::object();
        e.add(QStringLiteral("event"), api::JsonValue::string(name));
        e.add(QStringLiteral("code"), api::JsonValue::integer(code));
        members(e);
        PaymentJournal(folder).append(e);
        view.clock = now;
    }
    void writeIntent(const Intent& i)
    {
        journalLine(
            QStringLiteral("intent"), i.code,
            [&](api::JsonValue& e) {
                e.add(QStringLiteral("attempt"), api::JsonValue::string(i.attempt));
                e.add(QStringLiteral("order"), api::JsonValue::string(i.order));
                // "1234.56" matches earlierOfMovement3's amount, so the intent and the listed
                // payment agree unless a test alters one of them.
                e.add(QStringLiteral("amount"), api::JsonValue::string(QStringLiteral("1234.56")));
                e.add(QStringLiteral("client"), api::JsonValue::string(i.client));
                e.add(QStringLiteral("pos"), api::JsonValue::integer(i.pos));
            },
            i.ageMs);
    }
    /// An earlier launch wrote its intent for movement 3 an hour ago and then its answer was lost.
    void earlierIntent(bool surelyNotCreated = false)
    {
        writeIntent(Intent{});
        if (surelyNotCreated) {
            // Marks the same attempt as surely not created. The test using this expects no list
            // request before the new order.
            journalLine(QStringLiteral("create-failed"), 3, [](api::JsonValue& e) {
                e.add(QStringLiteral("attempt"), api::JsonValue::string(QStringLiteral("1-1-1")));
                e.add(QStringLiteral("maybe_created"), api::JsonValue::boolean(false));
            });
        }
    }

    /// The list answers these payments; a creation answers a new payment 900.
    void platformHolds(const std::vector<PaymentAnswer>& listed, int listStatus = 200)
    {
        const std::string page = pageOf(listed);
        const std::string created = paymentJson(earlierOfMovement3(900, 1));
        // Captured by value, because the route outlives this call. A GET gets the page, or "{}"
        // when listStatus is not 200; any other method gets payment 900.
        server.route("/api/pagamentos", [=](const httplib::Request& request, httplib::Response& r) {
            if (request.method == "GET") {
                r.status = listStatus;
                r.set_content(listStatus == 200 ? page : std::string("{}"), "application/json");
            } else {
                r.set_content(created, "application/json");
            }
        });
        // Each listed payment and the new payment 900 answer their own detail, so whichever one is
        // adopted or created can be consulted.
        for (const PaymentAnswer& a : listed) {
            answerDetails(a.id, {a});
        }
        answerDetails(900, {earlierOfMovement3(900, 1)});
    }

    /// A platform whose payments change: the list answers those of the order asked for, a
    /// cancellation cancels a pending one, a creation makes payment 900. `late` appears in the
    /// lists from the `appearsAt`-th list on (0: never).
    void livePlatform(std::vector<PaymentAnswer> held, int appearsAt = 0, PaymentAnswer late = {})
    {
        struct State
        {
            std::mutex mutex;
            std::vector<PaymentAnswer> payments;
            int lists = 0;
        };
        // Shared and locked because every route handler works on the same payments and the server
        // may call them on its own threads.
        auto state = std::make_shared<State>();
        state->payments = std::move(held);
        const auto find = [state](int id) -> PaymentAnswer* {
            for (PaymentAnswer& p : state->payments) {
                if (p.id == id) {
                    return &p;
                }
            }
            return nullptr;
        };
        server.route("/api/pagamentos", [=](const httplib::Request& request, httplib::Response& r) {
            const std::lock_guard lock(state->mutex);
            if (request.method == "POST") {
                // Each creation appends another payment 900, so a later list or detail sees it.
                state->payments.push_back(earlierOfMovement3(900, 1));
                r.set_content(paymentJson(state->payments.back()), "application/json");
                return;
            }
            // Lists are counted from 1, so appearsAt 0 never matches. On the matching list the
            // late payment is added before filtering, so that list already shows it.
            if (++state->lists == appearsAt) {
                state->payments.push_back(late);
            }
            std::vector<PaymentAnswer> page;
            for (const PaymentAnswer& p : state->payments) {
                // Only payments whose order equals the order_id query parameter are listed.
                if (p.orderId == request.get_param_value("order_id")) {
                    page.push_back(p);
                }
            }
            r.set_content(pageOf(page), "application/json");
        });
        // 900 and the late id are routed up front, so their detail and cancellation work once they
        // appear.
        std::vector<int> ids{900, late.id};
        for (const PaymentAnswer& p : state->payments) {
            ids.push_back(p.id);
        }
        for (const int id : ids) {
            server.route("/api/pagamentos/by-uniqueid/" + std::to_string(id),
                         [=](const httplib::Request&, httplib::Response& r) {
                             const std::lock_guard lock(state->mutex);
                             r.set_content(paymentJson(*find(id)), "application/json");
                         });
            server.route("/api/pagamentos/cancelar/" + std::to_string(id),
                         [=](const httplib::Request&, httplib::Response& r) {
                             const std::lock_guard lock(state->mutex);
                             PaymentAnswer* p = find(id);
                             // Only a pending payment (status 1) is cancelled, to status 5; the
                             // answer's status member says whether it was.
                             const bool cancelled = p->status == 1;
                             if (cancelled) {
                                 p->status = 5;
                             }
                             r.set_content(std::string(R"({"status":)") + (cancelled ? "true" : "false") +
                                               R"(,"message":"ok","data":)" + paymentJson(*p) + "}",
                                           "application/json");
                         });
        }
    }

    std::vector<std::string> methodsAndPaths() const
    {
        std::vector<std::string> t;
        for (const auto& r : server.requests()) {
            // The query is dropped, so a list request compares the same whatever its parameters.
            t.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
        }
        return t;
    }

    QStringList journalEvents(int code) const
    {
        QStringList names;
        for (const api::JsonValue& e : PaymentJournal(folder).eventsOf(code)) {
            // The names of every event for the code, in journal order.
            names.append(e.valueAt(QStringLiteral("event")));
        }
        return names;
    }
};

} // namespace

TEST_F(Guard, AnOrdinaryFirstSendAsksNoListAndJournalsItsStory)
{
    // No earlier intent is journaled, so the send goes straight to the order without asking for a
    // list.
    platformHolds({});
    launch(3);
    workflow->sendLaunchMovement();
    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/900"}));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
    EXPECT_EQ(journalEvents(3),
              (QStringList{QStringLiteral("launch"), QStringLiteral("intent"), QStringLiteral("created"),
                           QStringLiteral("detail"), QStringLiteral("recorded")}));
    const QByteArray journal = [&] {
        QFile f(PaymentJournal(folder).path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The raw journal is searched as bytes for the bearer scheme name.
    EXPECT_FALSE(journal.contains("Bearer")) << "the journal never holds the token";
}

TEST_F(Guard, AdoptsTheLivePaymentAnEarlierLaunchCreated)
{
    earlierIntent();
    platformHolds({earlierOfMovement3(700, 1)});
    launch(3);

    workflow->sendLaunchMovement();

    // A matching live payment from the earlier intent is adopted: one list and no POST.
    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET /api/pagamentos"}) << "no second payment";
    EXPECT_EQ(column(3, tefmov::STATUS), QStringLiteral("E"));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("700"));
    EXPECT_EQ(column(3, tefmov::USUARIO), QStringLiteral("CAIXA9"));
    EXPECT_EQ(view.log.first(), QStringLiteral("=== PAGAMENTO JÁ EXISTENTE, ADOTADO (NÃO CRIADO DE NOVO) ==="));
    EXPECT_EQ(view.log.last(), QStringLiteral("Enviado Id: 700"));
    EXPECT_TRUE(view.boxes.isEmpty()) << view.boxes.join(u'|').toStdString();
    // mid(1) skips the earlier intent the test itself wrote.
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

// What the list holds does not stop a new payment unless it is this order's, still live and no
// other movement's.
TEST_P(NotAdopted, SendsANewPayment)
{
    // The first case is cancelled, status 5. The second has status 4 under a different order. The
    // third is payment 101, which row 9 of the erp set already holds.
    earlierIntent();
    platformHolds({GetParam().listed});
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"GET /api/pagamentos", "POST /api/pagamentos",
                                                           "GET /api/pagamentos/by-uniqueid/900"}));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAdopted,
                         ::testing::Values(NotAdoptedCase{"Cancelled", earlierOfMovement3(700, 5)},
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

    // A failing list stops the send before any order. The box adds the HTTP status line, the row
    // keeps "G" and "0", and the journal ends with "error".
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
    // The intent is followed by a create-failed line with maybe_created false.
    earlierIntent(true);
    platformHolds({});
    launch(3);
    workflow->sendLaunchMovement();
    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/900"}));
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
                       "journal ")))
        << view.boxes.first().toStdString();
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
}

namespace {

struct ListAnswer
{
    const char* name;
    int status;
    std::string body;
    std::string contentType = "application/json";
};

void PrintTo(const ListAnswer& c, std::ostream* os)
{
    *os << c.name;
}

class LookupNotAList : public Guard, public ::testing::WithParamInterface<ListAnswer>
{
};

} // namespace

// Only the platform's list says that no earlier payment exists: any other answer to the look-up
// sends nothing.
TEST_P(LookupNotAList, SendsNothing)
{
    const ListAnswer& c = GetParam();
    earlierIntent();
    platformHolds({});
    // The route overrides the one platformHolds set and captures c by reference, which stays valid
    // because GetParam's value lives for the whole test.
    server.route("/api/pagamentos", [&c](const httplib::Request& request, httplib::Response& r) {
        if (request.method != "GET") {
            r.set_content(paymentJson(earlierOfMovement3(900, 1)), "application/json");
        } else if (request.get_param_value("page") == "1" && std::string(c.name) == std::string("PageMissing")) {
            r.set_content(R"({"current_page":1,"data":[],"last_page":2,"per_page":15,"total":20})", "application/json");
        } else {
            r.status = c.status;
            r.set_content(c.body, c.contentType.c_str());
        }
    });
    launch(3);

    workflow->sendLaunchMovement();

    // Several list pages may be requested, but nothing else.
    for (const std::string& request : methodsAndPaths()) {
        EXPECT_EQ(request, "GET /api/pagamentos") << "nothing but the look-up";
    }
    ASSERT_EQ(view.boxes.size(), 1);
    EXPECT_TRUE(view.boxes.first().startsWith(QStringLiteral(
        "Não foi possível verificar na plataforma se este movimento já tem um pagamento; nada foi enviado.\r")))
        << view.boxes.first().toStdString();
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
    EXPECT_TRUE(rowLockIsFree(3));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupNotAList,
    ::testing::Values(ListAnswer{"TooManyRequestsHtml", 429, "<html><body>Too Many Requests</body></html>",
                                 "text/html"},
                      ListAnswer{"NotFoundMessage", 404, R"({"message":"Not found."})"},
                      ListAnswer{"UnauthorisedMessage", 401, R"({"message":"Unauthenticated."})"},
                      ListAnswer{"ProxyPageWith200", 200, "<html>Portal</html>", "text/html"},
                      ListAnswer{"ObjectWithoutData", 200, R"({"message":"ok"})"},
                      ListAnswer{"DataNotAList", 200, R"({"current_page":1,"data":{},"last_page":1})"},
                      ListAnswer{"NoPaging", 200, R"({"data":[]})"}, ListAnswer{"AnArray", 200, R"([])"},
                      ListAnswer{"PageMissing", 404, R"({"message":"Not found."})"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

/// Payment 700 of movement 3 as an earlier order made it, with the changes a test makes.
PaymentAnswer earlier700(int status, const std::function<void(PaymentAnswer&)>& change = {})
{
    PaymentAnswer a = earlierOfMovement3(700, status);
    if (change) {
        change(a);
    }
    return a;
}

} // namespace

TEST_F(Guard, AnEarlierOrderOfAnotherDocumentIsFoundAndStopsASilentSecondPayment)
{
    // The ERP changed DOC_NO after the first order went out under the old one.
    Intent i;
    // The intent keeps the old order while the row now carries another one.
    i.order = QStringLiteral("NFC-OLD");
    writeIntent(i);
    livePlatform({earlier700(1, [](PaymentAnswer& a) { a.orderId = "NFC-OLD"; })});
    const QString operatorBefore = column(3, tefmov::USUARIO);
    bool rowFreeDuringQuestion = false;
    // Checked while the question is open, so it shows the workflow has let go of the row before it
    // waits for the operator.
    view.onQuestion = [&] { rowFreeDuringQuestion = rowLockIsFree(3); };
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_TRUE(rowFreeDuringQuestion) << "the ERP must not wait on our row lock behind the question";

    // The row's current order and the intent's old order are each listed. Payment 700 is under the
    // old order, so it is not adopted and the operator is asked.
    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"GET /api/pagamentos", "GET /api/pagamentos"}))
        << "the row's order and the earlier one are both looked up, and nothing is created";
    ASSERT_EQ(view.questions.size(), 1);
    // The question lists each conflicting payment as id, status word, amount (formatAmount with
    // its default locale) and order.
    EXPECT_EQ(view.questions.first(),
              QStringLiteral("A plataforma já tem pagamento deste movimento que não pode ser adotado:\r"
                             "Id 700 - Pendente - Valor: %1 - Pedido: NFC-OLD\r"
                             "Cancelar na plataforma e enviar um novo pagamento?")
                  .arg(formatAmount(1234.56L)));
    EXPECT_TRUE(view.boxes.isEmpty()) << "one box only: " << view.boxes.join(u'|').toStdString();
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
    // answerYes is false, so the operator declines: nothing is created, the row is untouched, and
    // "choice" is journaled.
    EXPECT_EQ(column(3, tefmov::USUARIO), operatorBefore) << "the row is left as it was";
    EXPECT_TRUE(rowLockIsFree(3));
    EXPECT_TRUE(journalEvents(3).contains(QStringLiteral("choice")));
}

TEST_F(Guard, APendingConflictCancelledByTheOperatorLetsTheSendGoOn)
{
    livePlatform({earlier700(1, [](PaymentAnswer& a) { a.amount = "1234.50"; })});
    earlierIntent();
    // The operator accepts: 700, which differs only in amount, is cancelled. The list is asked
    // again and no longer shows a live payment, so a new payment 900 is created and recorded.
    view.answerYes = true;
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"GET /api/pagamentos", "PUT /api/pagamentos/cancelar/700",
                                                           "GET /api/pagamentos", "POST /api/pagamentos",
                                                           "GET /api/pagamentos/by-uniqueid/900"}));
    EXPECT_EQ(view.questions.size(), 1);
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
    const QStringList events = journalEvents(3);
    EXPECT_EQ(events.mid(events.indexOf(QStringLiteral("choice"))),
              (QStringList{QStringLiteral("choice"), QStringLiteral("reject"), QStringLiteral("lookup"),
                           QStringLiteral("intent"), QStringLiteral("created"), QStringLiteral("detail"),
                           QStringLiteral("recorded")}));
}

struct ConflictCase
{
    const char* name;
    std::vector<PaymentAnswer> held;
    // asks is true when every live payment is pending; an authorised one among them ends the send
    // with a box instead.
    bool asks; ///< pending only: the operator is asked; otherwise a box stops the send
};

void PrintTo(const ConflictCase& c, std::ostream* os)
{
    *os << c.name;
}

class Conflict : public Guard, public ::testing::WithParamInterface<ConflictCase>
{
};

// A live payment that is not exactly this row's, or more than one: never adopted, never followed
// by a silent second one.
TEST_P(Conflict, SendsNothingWithoutTheOperator)
{
    const ConflictCase& c = GetParam();
    earlierIntent();
    livePlatform(c.held);
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET /api/pagamentos"});
    EXPECT_EQ(view.questions.size(), c.asks ? 1 : 0);
    EXPECT_EQ(view.boxes.size(), c.asks ? 0 : 1);
    const QString shown = c.asks ? view.questions.value(0) : view.boxes.value(0);
    for (const PaymentAnswer& p : c.held) {
        // Whether asked or boxed, the text names every held payment by its id.
        EXPECT_TRUE(shown.contains(QStringLiteral("Id %1 - ").arg(p.id))) << shown.toStdString();
    }
    if (!c.asks) {
        EXPECT_TRUE(shown.endsWith(QStringLiteral("Há pagamento autorizado: nada foi enviado. Resolva-o na plataforma "
                                                  "antes de enviar de novo.")))
            << shown.toStdString();
    }
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
    EXPECT_TRUE(rowLockIsFree(3));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Conflict,
    ::testing::Values(
        ConflictCase{"OtherAmount", {earlier700(1, [](PaymentAnswer& a) { a.amount = "1234.50"; })}, true},
        ConflictCase{"OtherPos", {earlier700(1, [](PaymentAnswer& a) { a.posId = 107; })}, true},
        ConflictCase{"TwoExactMatches", {earlier700(1), earlierOfMovement3(701, 1)}, true},
        ConflictCase{"AuthorisedOtherAmount", {earlier700(4, [](PaymentAnswer& a) { a.amount = "99"; })}, false},
        ConflictCase{"AuthorisedBesidePending",
                     {earlier700(4, [](PaymentAnswer& a) { a.amount = "99"; }), earlierOfMovement3(701, 1)},
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, AnotherMovementsOrderOfTheSameSaleIsLookedUpButItsPaymentIsNeverAdopted)
{
    // Movement 99 is another card of the same sale (same DOC_NO); its order went out too.
    Intent other;
    other.code = 99;
    other.attempt = QStringLiteral("2-2-2");
    writeIntent(other);
    livePlatform({earlier700(1)});

    // Without anything tying 700 to movement 99, it is this movement's exact payment: adopted.
    launch(3);
    workflow->sendLaunchMovement();
    EXPECT_EQ(methodsAndPaths(), std::vector<std::string>{"GET /api/pagamentos"});
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("700"));
}

TEST_F(Guard, APaymentTheJournalTiesToAnotherMovementIsLeftToIt)
{
    Intent other;
    other.code = 99;
    other.attempt = QStringLiteral("2-2-2");
    writeIntent(other);
    // A created line for movement 99 with payment 700 ties the payment to that movement. This
    // movement therefore leaves 700 alone, creates 900, and asks nothing.
    journalLine(QStringLiteral("created"), 99, [](api::JsonValue& e) {
        e.add(QStringLiteral("attempt"), api::JsonValue::string(QStringLiteral("2-2-2")));
        e.add(QStringLiteral("payment"), api::JsonValue::integer(700));
        e.add(QStringLiteral("status"), api::JsonValue::integer(1));
    });
    livePlatform({earlier700(1)});
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(), (std::vector<std::string>{"GET /api/pagamentos", "POST /api/pagamentos",
                                                           "GET /api/pagamentos/by-uniqueid/900"}));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
    EXPECT_TRUE(view.questions.isEmpty());
}

namespace {

struct LateCase
{
    const char* name;
    int appearsAt;   ///< the list that first shows the late payment (0: it never comes)
    int escapeAfter; ///< the operator presses ESC after this many waits (0: never)
};

void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LateCreation : public Guard, public ::testing::WithParamInterface<LateCase>
{
};

} // namespace

// An order whose answer was lost a moment ago may still be carried out: the platform is asked
// again every 4 s until the client's whole wait has passed, and only then is a new one made.
TEST_P(LateCreation, ListsAgainUntilTheEarlierOrderCanNoLongerArrive)
{
    const LateCase& c = GetParam();
    // The intent is 2 s old, so 16 s of the 18 s window remain.
    api.setTimeouts(1000, 2000); // a window of 1 + 2 + 15 s
    Intent fresh;
    fresh.ageMs = 2000;
    writeIntent(fresh);
    livePlatform({}, c.appearsAt, earlier700(1));
    int waits = 0;
    // Counts the ESC checks; with escapeAfter 2 the second check returns true.
    view.cancelled = [&] { return c.escapeAfter > 0 && ++waits >= c.escapeAfter; };
    launch(3);

    workflow->sendLaunchMovement();

    const std::vector<std::string> requests = methodsAndPaths();
    const auto lists = std::count(requests.begin(), requests.end(), "GET /api/pagamentos");
    const auto orders = std::count(requests.begin(), requests.end(), "POST /api/pagamentos");
    // A wait before every list but the first; ESC ends a wait.
    EXPECT_EQ(view.events.count(QStringLiteral("pause 4000")), c.escapeAfter > 0 ? lists : lists - 1);
    if (c.escapeAfter > 0) {
        EXPECT_EQ(lists, c.escapeAfter);
        EXPECT_EQ(orders, 0);
        EXPECT_EQ(view.boxes, QStringList{QStringLiteral(
                                  "Verificação de pagamento anterior interrompida pelo operador; nada foi enviado.")});
        EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
    } else if (c.appearsAt > 0) {
        // The late payment shows on the third list, which adopts it; no order follows.
        EXPECT_EQ(lists, c.appearsAt);
        EXPECT_EQ(orders, 0);
        EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("700"));
    } else {
        // 16 s were left of the window: lists at 0, 4, 8, 12 and 16 s.
        EXPECT_EQ(lists, 5);
        EXPECT_EQ(orders, 1);
        EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("900"));
    }
    EXPECT_TRUE(view.events.contains(QStringLiteral("esc allowed")));
    EXPECT_TRUE(rowLockIsFree(3));
}

INSTANTIATE_TEST_SUITE_P(Cases, LateCreation,
                         ::testing::Values(LateCase{"AppearsAndIsAdopted", 3, 0}, LateCase{"NeverComes", 0, 0},
                                           LateCase{"OperatorGivesUp", 0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The look-up's connection stays open, and the platform cuts the order's connection once it has
// acted: the order must not go out a second time by the transport's own doing.
TEST_F(Guard, AnOrderWhoseConnectionIsCutAfterTheLookupGoesOutOnce)
{
    earlierIntent();
    api::testing::ScriptedServer platform([](const api::testing::ScriptedServer::Received& r) {
        // POST gets no answer and GET gets an empty page; per the comment above, the server cuts
        // the connection once it has acted.
        return r.method == "POST" ? std::nullopt : std::optional(api::testing::ScriptedServer::jsonAnswer(pageOf({})));
    });
    api.setBaseURL(platform.baseUrl());
    api.setTimeouts(1000, 2000);
    launch(3);

    workflow->sendLaunchMovement();

    std::vector<std::string> methods;
    for (const auto& r : platform.requests()) {
        methods.push_back(r.method);
    }
    // Exactly one POST: the cut connection must not make the client send the order again.
    EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST"}));
    EXPECT_EQ(column(3, tefmov::UNIQUEID), QStringLiteral("0"));
    EXPECT_TRUE(journalEvents(3).contains(QStringLiteral("create-failed")));
}

TEST_F(Guard, ARefusedOrderIsJournaledWithTheReasonAndCountsAsNoPayment)
{
    // 422 refusal with a JSON-escaped message. The workflow still asks for the detail of id 0,
    // which answers 404.
    answer("/api/pagamentos", 422, R"({"message":"O POS informado n\u00e3o existe."})");
    answer("/api/pagamentos/by-uniqueid/0", 404, R"({"message":"Not found."})");
    launch(3);

    workflow->sendLaunchMovement();

    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/0"}));
    // The log ends with a blank line, the refusal heading with its HTTP code, and the message with
    // its escape decoded.
    EXPECT_EQ(view.log.mid(view.log.size() - 3),
              (QStringList{QString(), QStringLiteral("PAGAMENTO RECUSADO PELA PLATAFORMA (HTTP 422):"),
                           QStringLiteral("O POS informado não existe.")}));
    const std::vector<api::JsonValue> events = PaymentJournal(folder).eventsOf(3);
    QStringList names;
    for (const api::JsonValue& e : events) {
        names.append(e.valueAt(QStringLiteral("event")));
        if (names.last() == u"refused") {
            EXPECT_EQ(e.valueAt(QStringLiteral("http_status")), QStringLiteral("422"));
            EXPECT_EQ(e.valueAt(QStringLiteral("message")), QStringLiteral("O POS informado não existe."));
        }
    }
    EXPECT_TRUE(names.contains(QStringLiteral("refused")));
    EXPECT_FALSE(names.contains(QStringLiteral("created")));

    // Nothing was created: the next send asks no list.
    server.clear();
    platformHolds({});
    workflow->sendLaunchMovement();
    EXPECT_EQ(methodsAndPaths(),
              (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/900"}));
}

namespace {

/// The ERP's engine holding TEFMOV.CDX's lock byte with a classic POSIX lock, as it does for a
/// whole re-index; our engine's own locks conflict with it even inside this process.
class ErpIndexLock
{
public:
    explicit ErpIndexLock(const QString& cdxPath)
    {
        // F_SETLK does not wait: if the file cannot be opened or the byte is already locked,
        // held() is false. Closing the descriptor drops the POSIX lock.
        m_fd = ::open(QFile::encodeName(cdxPath).constData(), O_RDWR | O_CLOEXEC);
        struct flock l
        {
        };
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
        // Closing the descriptor is what lets go of the lock, which is why release also runs from
        // the destructor.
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
    // Shared between the test and the handler's copy, so the lock taken inside the handler
    // outlives the call and the test can release it.
    auto erp = std::make_shared<std::unique_ptr<ErpIndexLock>>();
    server.route("/api/pagamentos/by-uniqueid/4711", [erp, this](const httplib::Request&, httplib::Response& r) {
        // The ERP starts its re-index while our request is out.
        *erp = std::make_unique<ErpIndexLock>(folder + QStringLiteral("/TEFMOV.CDX"));
        r.set_content(paymentJson(pending(4711)), "application/json");
    });
    int asked = 0;
    view.cancelled = [&] {
        // On the fifth ESC check the operator either gives up or the ERP lets go; earlier checks
        // wait on.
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

    // Confirms the detail handler ran and took the lock before anything else is checked.
    ASSERT_TRUE(*erp);
    EXPECT_EQ(view.events.count(QStringLiteral("wait Aguardando o ERP liberar o índice dos movimentos")), 1);
    EXPECT_TRUE(view.events.contains(QStringLiteral("esc allowed")));
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/pagamentos", "GET /api/pagamentos/by-uniqueid/4711"}));
    if (c.operatorGivesUp) {
        // The loop that follows in a send-and-confirm launch still finds the movement while the
        // ERP keeps its index, and ends instead of sending again.
        view.boxes.clear();
        // The lock is still held here; the loop finds the unsent movement and stops with a box,
        // making no request.
        workflow->sendAndConfirm(workflow->paymentOrdered());
        EXPECT_EQ(view.boxes, QStringList{QStringLiteral("Registro não enviado")});
        EXPECT_EQ(server.requests().size(), 2u);
        (*erp)->release();
        // The boxes were cleared before the loop, so the give-up box is taken back from the
        // events, with its "box " prefix removed.
        view.boxes = QStringList{view.events.filter(QStringLiteral("box ")).first().mid(4)};
        EXPECT_EQ(column(1, tefmov::UNIQUEID), QStringLiteral("0"));
        ASSERT_EQ(view.boxes.size(), 1);
        EXPECT_TRUE(view.boxes.first().endsWith(QStringLiteral("\rEnviado Id: 4711")))
            << view.boxes.first().toStdString();
        bool created = false;
        for (const api::JsonValue& e : PaymentJournal(folder).eventsOf(1)) {
            created = created || (e.valueAt(QStringLiteral("event")) == u"created" &&
                                  e.valueAt(QStringLiteral("payment")) == u"4711");
        }
        EXPECT_TRUE(created) << "the journal keeps the payment's id";
    } else {
        // Once the ERP lets go, the row gets "E" and 4711, and no box is shown.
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
