#pragma once

#include <QDialog>

class QLabel;

namespace kaorvalis::ui {

/// The small modeless wait dialog: one large line telling the operator what the program does,
/// and, where a caller allows it, ESC to ask the running loop to stop. At most one exists; callers
/// reach it through the class-level operations. The operator cannot close it: only FecharAguardar
/// removes it.
class TfrmeAguarde : public QDialog
{
    Q_OBJECT
public:
    static void ShowAguardar(const QString& AMensagem);
    static void FecharAguardar();
    static bool GetUsuarioCancelou();

    /// The single instance, or nullptr when there is none.
    static TfrmeAguarde* instance();

    void SetMensagem(const QString& AMensagem);
    void SetPermiteCancelar(bool APermiteCancelar);
    bool GetPermiteCancelar() const { return FPermiteCancelar; }

    void FormKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void FormCloseQuery(QObject* Sender, bool& CanClose);

    QLabel* lblCancelar;
    QLabel* lblMensagem;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TfrmeAguarde();

    bool FPermiteCancelar = false;
    bool FUsuarioCancelou = false;
};

} // namespace kaorvalis::ui
