#include "ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace kaorvalis::ui {

namespace {
std::function<void(const QString&, MessageBox::Kind)>& handler()
{
    static std::function<void(const QString&, MessageBox::Kind)> h;
    return h;
}
} // namespace

void MessageBox::show(const QString& text, Kind kind)
{
    if (handler()) {
        handler()(text, kind);
        return;
    }
    QMessageBox box(kind == Kind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, QApplication::applicationName(),
                    text, QMessageBox::Ok, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

void MessageBox::setHandler(std::function<void(const QString&, Kind)> h)
{
    handler() = std::move(h);
}

} // namespace kaorvalis::ui
