#pragma once

#include "tef/WorkflowView.h"

namespace kaorvalis::ui {

class TfrmOrvalis;

/// The movement workflow's view in a run: the main window's wait panel and log, the wait
/// dialog, the message box and the pause seams.
class WindowView final : public tef::WorkflowView
{
public:
    explicit WindowView(TfrmOrvalis& window) : m_window(window) {}

    void beginWait() override;
    void endWait() override;
    void showWaitText(const QString& text) override;
    void showAttempt(const QString& text) override;
    void clearLog() override;
    void addLog(const QString& line) override;
    void showMessage(const QString& text) override;
    bool askYesNo(const QString& text) override;
    bool operatorCancelled() override;
    void allowCancel() override;
    void pause(int milliseconds) override;
    void awaitPlatform(const std::function<void()>& call) override;
    QString installmentType() override;

private:
    TfrmOrvalis& m_window;
};

} // namespace kaorvalis::ui
