#include "ui/TApplication.h"

#include "ui/ErrorReport.h"
#include "ui/MessageBox.h"
#include "ui/WindowFonts.h"

#include <QFile>

// Resources of a static library are registered by the program that links it.
static void registerStyleResources()
{
    Q_INIT_RESOURCE(styles);
}

namespace kaorvalis::ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("KaOrvalis"));
    loadWindowFonts();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Every handler of ours reports its own failures, so one that gets here went through
        // the toolkit's own frames: the log says so, and the operator still reads the message.
        const ErrorDetails details = ErrorReport::currentException();
        qCritical("An exception reached the event dispatch: %s: %s", qUtf8Printable(details.typeName),
                  qUtf8Printable(details.message));
        ErrorReport::report(details);
    }
    return false;
}

bool applyStyle(const QString& name, const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        MessageBox::show(QStringLiteral("Style '%1' not found").arg(name), MessageBox::Kind::Error);
        return false;
    }
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}

bool applyLunaStyle()
{
    registerStyleResources();
    return applyStyle(QStringLiteral("Luna"), QStringLiteral(":/styles/luna.qss"));
}

} // namespace kaorvalis::ui
