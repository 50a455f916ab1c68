#pragma once

#include "tef/RunValues.h"

#include <QMainWindow>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableView;
class QWidget;
class QStandardItemModel;

namespace kaorvalis::api {
class JsonValue;
class TDTOrvalis;
class TPagamento;
class TPaymentData;
class TPaymentOrder;
class TRejeitarPagamentoResponse;
} // namespace kaorvalis::api

namespace kaorvalis::tef {
class MovementWorkflow;
}

namespace kaorvalis::table {
class Connection;
class Table;
class TableModel;
} // namespace kaorvalis::table

namespace kaorvalis::ui {

class TDataSource;

using RunValues = tef::RunValues;

class WindowView;

/// The program's only main window: the movement grid, the button bar, the operator log, the
/// large wait panel, the status bar and the hidden developer page.
class TfrmOrvalis : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmOrvalis(QWidget* parent = nullptr);
    ~TfrmOrvalis() override;

    const RunValues& runValues() const { return m_run; }

    // Operator log.
    void LimparLog();
    void AddLog(const QString& texto);
    void LogSeparador();
    /// The log's lines, as the operator reads them.
    QStringList logLines() const;

    void AtualizarStatusBar();
    QString statusPanelText(int panel) const;

    /// Writes a progress text into the wait panel and the wait dialog.
    void MostrarAguarde(const QString& texto);

    /// Brings the wait panel over the log, shows it and lets it paint before the work starts.
    void showWaitPanel();
    void hideWaitPanel();
    /// Puts the log's caret on its first character and scrolls there, so a report reads from the top.
    void showLogTop();

    /// The developer workstation's marker file; tests point it elsewhere.
    static QString developerMarkerPath();
    static void setDeveloperMarkerPath(const QString& path);

    // The ERP's tables and the provider of a movement.
    bool AbreTabelas();
    void FecharTabelas();
    bool CarregarPSP(std::int32_t codigoPSP);

    // Sending and consulting movements.
    void EnviarRegistro(bool avisar);
    void TEFEnviar();
    void EnviarPorParametro();
    void ConsultarRegistro();
    void TEFConsulta();
    void ConsultarPorParametro();
    void EnviarEConsultar();
    void RejeitarPagamentoAtual();
    void RejeitarPorParametro();

    // Payment reports in the log.
    void ExibirPagamento(const api::TPagamento& pagamento, const QString& titulo);
    void ExibirPaymentOrder(const api::TPaymentOrder& order, const QString& prefixo);
    void ExibirPaymentData(const api::TPaymentData& data, const QString& prefixo);
    void ExibirRejeicao(const api::TRejeitarPagamentoResponse& resposta);
    void ProcessarResposta(const api::JsonValue& Response);

    // The developer page and the test movements of "Gera".
    void btnCriarPagamentoClick(QObject* Sender);
    void btnListarPagamentosClick(QObject* Sender);
    void btnDetalharPagamentoClick(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void btnGeraClick(QObject* Sender);
    /// Appends one test movement of the type (1 debit, 2 credit, 3 Pix) after the last code.
    void GerarMovimentoTeste(std::int32_t tipo);

    // Event handlers.
    void FormCreate(QObject* Sender);
    void FormClose(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void btnEnviaParametroClick(QObject* Sender);
    void btnConsultaparametroClick(QObject* Sender);
    void Button6Click(QObject* Sender);
    void btnRejeitarClick(QObject* Sender);
    /// The launch's action: runs once, at the first activation or the first showing after the
    /// event loop starts, whichever comes first.
    void FormActivate(QObject* Sender);

    /// True while an operation on a movement runs (the button bar and the grid take no clicks).
    bool operationRunning() const { return m_operationDepth > 0; }

    // Controls, named as the operator's world names them.
    QTabWidget* PageControlexemplo = nullptr;
    QWidget* tsPagamentos = nullptr;
    QWidget* Panel1 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    QLabel* pAguarde = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    TDataSource* DataSource1 = nullptr;
    api::TDTOrvalis* DTOrvalis1 = nullptr;

    // The ERP's tables in the company folder, and the grid's view of the movements.
    std::unique_ptr<table::Connection> AdsConnection1;
    table::Table* adtTEFMOV = nullptr;
    table::Table* adtPIXCONF = nullptr;
    table::Table* adtPIXPSP = nullptr;
    table::TableModel* movementGridModel() const { return m_gridModel; }

    QPushButton* Button7 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* btnRejeitar = nullptr;
    QPushButton* btnConsultaparametro = nullptr;
    QPushButton* btnEnviaParametro = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* btnGera = nullptr;
    QPushButton* Button9 = nullptr;

    QLineEdit* edtPayChaveCliente = nullptr;
    QLineEdit* edtPayPOSId = nullptr;
    QLineEdit* edtPayTransType = nullptr;
    QLineEdit* edtPayParcelas = nullptr;
    QLineEdit* edtPayParceladoTipo = nullptr;
    QLineEdit* edtPayValor = nullptr;
    QLineEdit* edtPayOrderID = nullptr;
    QLineEdit* edtPayDescricao = nullptr;
    QLineEdit* edtPayUniqueID = nullptr;
    QPushButton* btnCriarPagamento = nullptr;
    QPushButton* btnListarPagamentos = nullptr;
    QPushButton* btnDetalharPagamento = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;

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

    /// Keeps the button bar and the grid from taking clicks while an operation runs, so nothing
    /// moves the current movement under it; nested operations count, every way out releases.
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

    RunValues m_run;
    QList<QLabel*> m_statusPanels;
    QStandardItemModel* m_emptyGridModel = nullptr;
    table::TableModel* m_gridModel = nullptr;
    bool m_followingTable = false;
    QSize m_outerSize;
    bool m_shownOnce = false;
    int m_operationDepth = 0;
    /// What the movement workflow shows goes through this view into the window's widgets.
    std::unique_ptr<WindowView> m_view;
    std::unique_ptr<tef::MovementWorkflow> m_workflow;
};

} // namespace kaorvalis::ui
