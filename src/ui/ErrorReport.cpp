/*
 * Builds and shows the modal error report, and turns any exception into the type name and message
 * it shows. currentException rethrows the exception being handled to sort it, so it and
 * reportCurrentException work only inside a catch block. report hands the details to an installed
 * handler when there is one, and otherwise opens a dialog that blocks until the operator goes on.
 * guard runs a function and reports whatever it throws, so its caller carries on; setHandler and
 * report share one stored handler.
 */
#include "ui/ErrorReport.h"

#include "core/Error.h"
#include "core/Seams.h"
#include "core/eFuncoes2019.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kaorvalis::ui {

namespace {
// A function-local static, built on first use: setHandler writes it and report reads it.
std::function<void(const ErrorDetails&)>& handler()
{
    static std::function<void(const ErrorDetails&)> h;
    return h;
}
} // namespace

ErrorReport::ErrorReport(const ErrorDetails& details, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ErrorReport"));
    setWindowTitle(QStringLiteral("%1 - relatório de erro").arg(QApplication::applicationName()));
    // The copied text joins type, message, executable version and the current time from
    // seams::now() in ISO form, one per line.
    m_detailsText = QStringLiteral("Tipo: %1\nMensagem: %2\nVersão: %3\nData: %4")
                        .arg(details.typeName, details.message, VersaoExe(), seams::now().toString(Qt::ISODate));

    auto* message = new QLabel(details.message, this);
    message->setObjectName(QStringLiteral("lblMensagem"));
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* detailBox = new QPlainTextEdit(m_detailsText, this);
    detailBox->setObjectName(QStringLiteral("memDetalhes"));
    detailBox->setReadOnly(true);
    // Hidden until "Detalhes" is pressed; each press flips its visibility.
    detailBox->setVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    auto* more = buttons->addButton(QStringLiteral("Detalhes"), QDialogButtonBox::ActionRole);
    auto* copy = buttons->addButton(QStringLiteral("Copiar"), QDialogButtonBox::ActionRole);
    auto* goOn = buttons->addButton(QStringLiteral("Continuar"), QDialogButtonBox::AcceptRole);
    goOn->setDefault(true);
    connect(more, &QPushButton::clicked, detailBox, [detailBox] { detailBox->setVisible(!detailBox->isVisible()); });
    connect(copy, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setText(m_detailsText); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message);
    layout->addWidget(detailBox);
    layout->addWidget(buttons);
    resize(480, 160);
}

ErrorDetails ErrorReport::describe(const std::exception& e)
{
    // kaorvalis::Error supplies its own message(); any other std::exception falls back to what(),
    // read as UTF-8.
    if (const auto* own = dynamic_cast<const kaorvalis::Error*>(&e)) {
        return {exceptionTypeName(e), own->message()};
    }
    return {exceptionTypeName(e), QString::fromUtf8(e.what())};
}

ErrorDetails ErrorReport::currentException()
{
    try {
        // Rethrows the active exception to sort it by type; with none active, `throw;` ends the
        // program.
        throw;
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        // Anything not derived from std::exception gets the fixed type "unknown".
        return {QStringLiteral("unknown"), QStringLiteral("Erro desconhecido")};
    }
}

void ErrorReport::reportCurrentException()
{
    report(currentException());
}

void ErrorReport::report(const ErrorDetails& details)
{
    if (handler()) {
        handler()(details);
        return;
    }
    // Parented to the active window, which may be null; exec returns on "Continuar" or a close.
    ErrorReport dialog(details, QApplication::activeWindow());
    dialog.exec();
}

void ErrorReport::guard(const std::function<void()>& body)
{
    try {
        body();
    } catch (...) {
        // Also catches non-standard exceptions; report returns normally, so guard never rethrows.
        reportCurrentException();
    }
}

void ErrorReport::setHandler(std::function<void(const ErrorDetails&)> h)
{
    handler() = std::move(h);
}

} // namespace kaorvalis::ui
