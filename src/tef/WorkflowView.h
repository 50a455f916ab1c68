#pragma once

#include <QString>

#include <functional>

namespace kaorvalis::tef {

/// All the movement workflow needs from whoever shows it to the operator: the window in a run,
/// a recorder in tests. Every call happens on the caller's thread, in the workflow's order.
class WorkflowView
{
public:
    virtual ~WorkflowView() = default;

    /// A step on a movement starts or ends: the window brings its wait panel over the log.
    virtual void beginWait() = 0;
    virtual void endWait() = 0;
    /// The progress of a step, in the wait panel and the wait dialog.
    virtual void showWaitText(const QString& text) = 0;
    /// The wait dialog's own caption, which the send-and-confirm loop counts its attempts in.
    virtual void showAttempt(const QString& text) = 0;

    virtual void clearLog() = 0;
    virtual void addLog(const QString& line) = 0;

    /// A modal box with one OK button; returns once the operator has answered it.
    virtual void showMessage(const QString& text) = 0;
    /// A modal box with Yes and No, No the default; true only on an explicit Yes.
    virtual bool askYesNo(const QString& text) = 0;
    /// True once the operator has given up the running wait (ESC in the wait dialog).
    virtual bool operatorCancelled() = 0;
    /// From now on ESC gives up the running wait, even where the step started without that choice.
    virtual void allowCancel() = 0;
    /// One of the workflow's fixed pauses.
    virtual void pause(int milliseconds) = 0;
    /// Runs one call to the platform (which may take up to a time-out) on ANOTHER thread and
    /// returns when it has ended, raising what it raised; the window stays alive meanwhile. The
    /// call may touch only the API client and its own locals: never a table, the journal or the
    /// view, which belong to the caller's thread.
    virtual void awaitPlatform(const std::function<void()>& call) = 0;

    /// The installment type a payment order carries: "1" unless a developer changed it.
    virtual QString installmentType() = 0;
};

} // namespace kaorvalis::tef
