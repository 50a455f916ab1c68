#pragma once

#include "tef/RunValues.h"
#include "ui/LaunchParameters.h"

#include <QMainWindow>
#include <QSize>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableView;
class QWidget;
class QStandardItemModel;

namespace kaorvalis::tef {
struct PaymentRequest;
}

namespace kaorvalis::api {
class TDTOrvalis;
class TPagamento;
} // namespace kaorvalis::api

namespace kaorvalis::tef {
class MovementWorkflow;
}

namespace kaorvalis::table {
class Connection;
class Table;
} // namespace kaorvalis::table

namespace kaorvalis::ui {

class TDataSource;
class TableModel;

using RunValues = tef::RunValues;

class WindowView;

/// The program's only main window: the movement grid, the button bar, the operator log, the
/// large wait panel, the status bar and the hidden developer page. Its controls, tables and API
/// client are reached from outside by their object names only (the names the ERP's support
/// knows: "Button4", "MemoLog", "adtTEFMOV", "DTOrvalis1", ...).
class TfrmOrvalis : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmOrvalis(const LaunchParameters& launch, QWidget* parent = nullptr);
    ~TfrmOrvalis() override;

    const RunValues& runValues() const { return m_run; }

    // Operator log.
    void LimparLog();
    void AddLog(const QString& texto);

    /// Writes a progress text into the wait panel and the wait dialog.
    void MostrarAguarde(const QString& texto);

    /// Brings the wait panel over the log, shows it and lets it paint before the work starts.
    void showWaitPanel();
    void hideWaitPanel();
    /// Puts the log's caret on its first character and scrolls there, so a report reads from the top.
    void showLogTop();

    /// The developer page's installment type ("Parcelado Tipo"), which every send uses.
    QString parceladoTipo() const;

    /// The developer workstation's marker file; tests point it elsewhere.
    static void setDeveloperMarkerPath(const QString& path);

    // The ERP's tables and the provider of a movement.
    bool AbreTabelas();
    void FecharTabelas();
    bool CarregarPSP(std::int32_t codigoPSP);

    // Operations on movements, as the buttons and the launch's action run them.
    void EnviarRegistro(bool avisar);
    void EnviarPorParametro();
    void ConsultarPorParametro();
    void EnviarEConsultar();
    void RejeitarPagamentoAtual();
    void RejeitarPorParametro();

    /// The launch's action: runs once, at the first activation or the first showing after the
    /// event loop starts, whichever comes first.
    void FormActivate(QObject* Sender);

    /// True while an operation on a movement runs (the button bar and the grid take no clicks).
    bool operationRunning() const { return m_operationDepth > 0; }

Q_SIGNALS:
    /// Every progress text MostrarAguarde shows, in order.
    void waitTextShown(const QString& texto);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildLayout();
    void buildTestPage();
    void buildButtonBar();
    void buildGrid();
    void buildLogArea();
    void buildStatusBar();
    void setOuterSize(const QSize& size);
    void bindGrid();
    void buildTables();
    void followTableInGrid(int row);
    void wireTestPage();
    void setOperationControlsEnabled(bool enabled);

    void FormCreate(QObject* Sender);
    void FormClose(QObject* Sender);
    void AtualizarStatusBar();
    void ConsultarRegistro();
    void ExibirPagamento(const api::TPagamento& pagamento, const QString& titulo);

    // The button bar.
    void Button9Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void btnEnviaParametroClick(QObject* Sender);
    void btnConsultaparametroClick(QObject* Sender);
    void Button6Click(QObject* Sender);
    void btnRejeitarClick(QObject* Sender);
    void btnGeraClick(QObject* Sender);

    // The developer page.
    void btnCriarPagamentoClick(QObject* Sender);
    void btnListarPagamentosClick(QObject* Sender);
    void btnDetalharPagamentoClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    /// The developer page's boxes as a payment order, or nothing when the amount is not a number.
    std::optional<tef::PaymentRequest> typedPaymentRequest() const;
    std::unique_ptr<api::TPagamento> createTypedPayment(const tef::PaymentRequest& request);
    void detailTypedPaymentIntoLog();

    /// Keeps the button bar, the grid and the developer page from taking clicks while an operation
    /// runs, so nothing moves the current movement under it; nested operations count, every way
    /// out releases, and a close refused meanwhile is carried out once the last one has ended.
    class OperationScope
    {
    public:
        explicit OperationScope(TfrmOrvalis& window);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

    private:
        TfrmOrvalis& m_window;
    };

    /// The loop; `ordemEnviada` tells that this launch has already sent the movement's payment
    /// order, so a movement still unsent is not sent again.
    void EnviarEConsultar(bool ordemEnviada);

    bool m_launchComplete = false;
    std::exception_ptr m_launchFault;
    RunValues m_run;

    // The developer page.
    QTabWidget* m_developerPages = nullptr;
    QLineEdit* m_clientKeyEdit = nullptr;
    QLineEdit* m_posIdEdit = nullptr;
    QLineEdit* m_transactionTypeEdit = nullptr;
    QLineEdit* m_installmentsEdit = nullptr;
    QLineEdit* m_installmentTypeEdit = nullptr;
    QLineEdit* m_amountEdit = nullptr;
    QLineEdit* m_orderIdEdit = nullptr;
    QLineEdit* m_descriptionEdit = nullptr;
    QLineEdit* m_uniqueIdEdit = nullptr;
    QPushButton* m_createPaymentButton = nullptr;
    QPushButton* m_listPaymentsButton = nullptr;
    QPushButton* m_detailPaymentButton = nullptr;
    QPushButton* m_createAndConsultButton = nullptr;
    QPushButton* m_searchPaymentButton = nullptr;
    QPushButton* m_processAnswerButton = nullptr;

    // The button bar.
    QWidget* m_buttonBar = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_consultButton = nullptr;
    QPushButton* m_rejectButton = nullptr;
    QPushButton* m_consultLaunchButton = nullptr;
    QPushButton* m_sendLaunchButton = nullptr;
    QPushButton* m_sendAndConfirmButton = nullptr;
    QPushButton* m_generateButton = nullptr;
    QPushButton* m_closeButton = nullptr;

    // The grid, the log with the wait panel over it, the status bar.
    QTableView* m_grid = nullptr;
    TDataSource* m_gridSource = nullptr;
    QStandardItemModel* m_emptyGridModel = nullptr;
    TableModel* m_gridModel = nullptr;
    bool m_followingTable = false;
    QPlainTextEdit* m_log = nullptr;
    QLabel* m_waitPanel = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QList<QLabel*> m_statusPanels;

    // The platform and the ERP's tables in the company folder.
    api::TDTOrvalis* m_platform = nullptr;
    std::unique_ptr<table::Connection> m_connection;
    table::Table* m_movements = nullptr;
    table::Table* m_pixConfig = nullptr;
    table::Table* m_providers = nullptr;

    QSize m_outerSize;
    bool m_shownOnce = false;
    int m_operationDepth = 0;
    bool m_closeRequested = false;
    /// What the movement workflow shows goes through this view into the window's widgets.
    std::unique_ptr<WindowView> m_view;
    std::unique_ptr<tef::MovementWorkflow> m_workflow;
};

} // namespace kaorvalis::ui
