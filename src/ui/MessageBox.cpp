/*
 * Shows notices and yes/no questions, each routed to a test handler when one is installed,
 * otherwise to a real QMessageBox on the active window. The handlers are function-local statics
 * set through setHandler and setQuestionHandler. ask first tries the question handler; failing
 * that it shows the question through the notice handler and answers false.
 */
#include "ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace kaorvalis::ui {

namespace {
std::function<void(const QString&, MessageBox::Kind)>& handler()
{
    static std::function<void(const QString&, MessageBox::Kind)> h;
    return h;
}
std::function<bool(const QString&)>& questionHandler()
{
    static std::function<bool(const QString&)> h;
    return h;
}
} // namespace

void MessageBox::show(const QString& text, Kind kind)
{
    if (handler()) {
        handler()(text, kind);
        return;
    }
    // Error gets the critical icon, Information none; the title is the application's name.
    QMessageBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, QApplication::applicationName(),
                    text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

bool MessageBox::ask(const QString& text)
{
    if (questionHandler()) {
        return questionHandler()(text);
    }
    if (handler()) {
        handler()(text, Kind::Information);
        // A notice handler cannot answer, so the question counts as "Não".
        return false;
    }
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    // With No as both default and escape button, Enter, ESC or closing the box all yield false.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MessageBox::setQuestionHandler(std::function<bool(const QString&)> h)
{
    questionHandler() = std::move(h);
}

void MessageBox::setHandler(std::function<void(const QString&, Kind)> h)
{
    handler() = std::move(h);
}

} // namespace kaorvalis::ui
