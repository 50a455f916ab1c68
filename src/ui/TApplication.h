#pragma once

#include <QApplication>

namespace kaorvalis::ui {

/// The application object. Every event passes its notify(), so this is the one place where an
/// exception escaping an event handler is caught and shown in the error report; Qt's event loop
/// must never see one, and the process goes on.
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

/// Applies the "Luna" look from a stylesheet resource. When it cannot be applied, the error box,
/// then the default look. Answers whether it was applied.
bool applyStyle(const QString& name, const QString& resourcePath);
bool applyLunaStyle();

} // namespace kaorvalis::ui
