#pragma once

#include "tef/RunValues.h"
#include "tef/WorkflowJournal.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kaorvalis::api {
class TDTOrvalis;
class TPagamento;
} // namespace kaorvalis::api

namespace kaorvalis::table {
class Connection;
class Table;
} // namespace kaorvalis::table

namespace kaorvalis::tef {

class PendingConflict;
class SendGuard;
class WorkflowView;
struct PaymentRequest;

/// The ERP's tables in the company folder, as the window holds them for its grid.
struct CompanyTables
{
    table::Connection& connection;
    table::Table& tefmov;
    table::Table& pixconf;
    table::Table& pixpsp;
};

/// Everything done to a movement: opening the tables, finding the launch's movement, sending it,
/// consulting it, the send-and-confirm loop, rejecting it, and the test movements. It owns every
/// edit of a TEFMOV row (each one ends in a post, or in a cancel before the operator is told of
/// a failure, so the ERP never waits on our lock behind a modal box), every STATUS change and
/// every call to the platform a movement makes. What the operator sees goes through the view.
class MovementWorkflow
{
public:
    MovementWorkflow(RunValues& run, CompanyTables tables, api::TDTOrvalis& api, WorkflowView& view);
    MovementWorkflow(const MovementWorkflow&) = delete;
    MovementWorkflow& operator=(const MovementWorkflow&) = delete;

    // The tables and the provider of a movement.
    /// Connects to the company folder and opens the three tables on their first rows; a failure
    /// is shown naming the step, and answers false.
    bool openTables();
    void closeTables();
    /// Resolves a provider into the run values (code 0: the default one). False when there is
    /// none or the lookup failed (the operator is told).
    bool loadProvider(std::int32_t code);
    /// Opens the tables unless TEFMOV is open already.
    bool ensureOpen();
    /// The same, and on opening checks that a default provider exists.
    bool ensureOpenWithProvider();
    /// Makes the movement of the launch code current; shows "Pagamento não encontrado" otherwise.
    bool locateLaunchMovement();
    /// The launch code of the current movement.
    std::int32_t currentLaunchCode();

    // Sending.
    /// Sends the current movement unless it was sent already (then, when asked, warns).
    void send(bool warnWhenSent);
    /// The payment order of the current movement, which must be in an edit: sends it, logs the
    /// report, and marks the row sent when the platform confirms the payment.
    void sendCurrentRow();
    /// Finds the launch's movement and sends it, warning when it was sent already.
    void sendLaunchMovement();

    // Consulting.
    /// Consults the current movement's payment and writes its status into the row.
    void consult();
    /// The consult of the current movement, which must be in an edit.
    void consultCurrentRow();
    /// Finds the launch's movement and consults it.
    void consultLaunchMovement();

    /// Sends the launch's movement and consults it every 4 s until its payment settles or the
    /// operator gives up. `orderAlreadySent`: this run has sent the movement's payment order
    /// already, so a movement still unsent is not sent again.
    void sendAndConfirm(bool orderAlreadySent);

    // Rejecting.
    /// Rejects the current movement's pending payment and consults it; false when the movement
    /// was refused before anything was asked of the platform.
    bool rejectCurrent();
    /// Finds the launch's movement for a rejection; false when it is not there.
    bool reachMovementToReject();
    /// After the rejection of the launch's movement: a movement now "R" is shown rejected for a
    /// moment. True when it was.
    bool confirmRejected();

    // Test movements.
    /// Opens the tables and appends a debit, a credit and a Pix test movement.
    void generateTestMovements();
    /// Appends one test movement of the type (1 debit, 2 credit, 3 Pix) after the last code.
    void appendTestMovement(std::int32_t tipo);

    /// What one launch remembers: whether a payment order went out in it.
    void beginLaunch();
    bool paymentOrdered() const { return m_paymentOrdered; }

private:
    /// Opens with the provider check and makes the launch's movement current, with the wait texts
    /// of a search: "Buscando Registro:", then `foundText`, each followed by the code.
    bool reachLaunchMovement(const QString& foundText);
    /// Cancels the movement's edit, if one is open, releasing the row's lock.
    void cancelEdit();
    void showOpeningError(const std::exception& e);
    bool movementUnsent();
    /// The current movement's code for a journal line; the launch's when no row can be read.
    std::int32_t codeForJournal() noexcept;
    /// One send of the current movement under its row's lock; true when it must be tried again
    /// because the operator had the movement's earlier payments cancelled.
    bool sendOnce(bool warnWhenSent);
    /// Asks the operator about pending payments the guard cannot adopt, and cancels them on the
    /// platform on an explicit Yes; true when the send may be tried again.
    bool settlePendingConflict(const PendingConflict& conflict);
    SendGuard guardFor(std::int32_t code);
    bool heldByAnotherMovement(std::int32_t paymentId, std::int32_t code);
    /// Posts the send's edit. Once the platform holds a payment for it, the post does not give up
    /// on another program's index lock until the operator does.
    void postSend();
    /// Marks the row sent with the earlier payment, as a confirmed send would.
    void adopt(std::int32_t code, const api::TPagamento& payment);

    RunValues& m_run;
    CompanyTables m_tables;
    api::TDTOrvalis& m_api;
    WorkflowView& m_view;
    WorkflowJournal m_journal;
    /// The id of the payment the running send created, kept so a failed write still names it.
    QString m_createdPaymentId;
    /// Set once a payment order has gone to the platform in this launch.
    bool m_paymentOrdered = false;
    /// The running send had the movement's earlier payments cancelled by the operator's choice.
    bool m_cancelledEarlier = false;
};

} // namespace kaorvalis::tef
