#pragma once

#include <QDialog>
#include <QString>

#include <exception>
#include <functional>

namespace kaorvalis::ui {

/// What the error report shows: the exception's readable type and its message.
struct ErrorDetails
{
    QString typeName;
    QString message;
};

/// The application-wide report of an error that escaped an event handler. It shows the message,
/// offers the details (exception type, version, time) to copy for the ERP's support, and lets the
/// program go on.
class ErrorReport : public QDialog
{
    Q_OBJECT
public:
    explicit ErrorReport(const ErrorDetails& details, QWidget* parent = nullptr);

    static ErrorDetails describe(const std::exception& e);

    /// Shows the report for the exception being handled (call inside a catch block).
    static void reportCurrentException();
    static void report(const ErrorDetails& details);

    /// What the exception being handled is (call inside a catch block).
    static ErrorDetails currentException();

    /// Runs the function and reports anything it throws; the program goes on.
    static void guard(const std::function<void()>& body);

    /// Installs a handler that replaces the dialog (tests); an empty function restores it.
    static void setHandler(std::function<void(const ErrorDetails&)> handler);

    QString detailsText() const { return m_detailsText; }

private:
    QString m_detailsText;
};

/// A handler for a signal or a timer that reports whatever it throws through the error report:
/// no exception may travel through the toolkit's dispatch.
template <typename Handler> auto guarded(Handler handler)
{
    return [handler = std::move(handler)] { ErrorReport::guard(handler); };
}

} // namespace kaorvalis::ui
