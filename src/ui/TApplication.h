#pragma once

#include <QApplication>

namespace kaorvalis::ui {

/// The application object. Every handler of the program catches what it throws (`guarded`,
/// `ErrorReport::guard`); notify() is the last resort for one that escaped anyway: it logs it as
/// a fault, shows it in the error report, and the process goes on.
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
