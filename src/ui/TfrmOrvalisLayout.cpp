// The window's controls, placed as the operators know them from the ERP's own screens.
#include "table/Connection.h"
#include "table/Table.h"
#include "ui/TableModel.h"
#include "tef/ErpTables.h"
#include "ui/ErrorReport.h"
#include "ui/TDataSource.h"
#include "ui/TfrmOrvalis.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <array>

namespace kaorvalis::ui {

namespace {

// Design sizes in pixels. With the window at 687 high and the status bar at 19, the central area
// is 668 high. The page control, button bar and grid take 233 + 57 + 295 = 585 of that, which
// leaves about 83 for the log area, since only it stretches.
constexpr int kDesignWidth = 1060;
constexpr int kDesignHeight = 687;
constexpr int kPageControlHeight = 233;
constexpr int kButtonBarHeight = 57;
constexpr int kGridHeight = 295;
constexpr int kStatusBarHeight = 19;

/// Lays every child over the whole area; the stacking order decides which one is seen.
class OverlayArea : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // Each resize gives every child widget the whole area. The child raised last is the one seen:
    // buildLogArea raises the log over the wait panel, and showWaitPanel raises the panel back on
    // top.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (QObject* child : children()) {
            if (auto* w = qobject_cast<QWidget*>(child)) {
                w->setGeometry(rect());
            }
        }
    }
};

// The size is set in pixels rather than points, so these controls keep the pixel heights of the
// design.
QFont pixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// One grid column: a pointer to the field-name constant and a width. bindGrid applies only widths
// above zero.
struct GridColumn
{
    const QString* field;
    int width; // 0: the field's default display width
};

// The grid's column order. The same names become the TableModel's columns and the empty model's
// headers, so the two models line up column for column.
const std::array<GridColumn, 22> kGridColumns{{
    {&tef::tefmov::CODIGO_LAN, 50},
    {&tef::tefmov::UNIQUEID, 80},
    {&tef::tefmov::DATA_REG, 0},
    {&tef::tefmov::VALOROP, 0},
    {&tef::tefmov::STATUS, 0},
    {&tef::tefmov::DOC_NO, 100},
    {&tef::tefmov::TRAN_TIPO, 0},
    {&tef::tefmov::NOPARCELAS, 0},
    {&tef::tefmov::P_BAND, 100},
    {&tef::tefmov::P_NSU, 100},
    {&tef::tefmov::P_CODAUTH, 100},
    {&tef::tefmov::P_AUT_DT, 0},
    {&tef::tefmov::P_AUT_HR, 0},
    {&tef::tefmov::P_HOLD, 0},
    {&tef::tefmov::POS_ID, 0},
    {&tef::tefmov::OPERADOR, 0},
    {&tef::tefmov::P_ID, 0},
    {&tef::tefmov::DOC_SERIE, 0},
    {&tef::tefmov::DESCRICAO, 0},
    {&tef::tefmov::COD_PSP, 0},
    {&tef::tefmov::DOC_MODELO, 0},
    {&tef::tefmov::USUARIO, 0},
}};

// The object name is the one looked up from outside. With tahoma false, the button keeps the font
// it inherits from its parent.
QPushButton* addButton(QWidget* parent, const char* name, const QString& caption, QRect geometry, bool tahoma = true)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    if (tahoma) {
        b->setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    }
    return b;
}

} // namespace

// The build steps must run before the column is filled, because they create the members it adds.
// buildGrid creates the tables the constructor dereferences next, and wireTestPage comes last
// because it needs the page's edits and buttons.
void TfrmOrvalis::buildLayout()
{
    setObjectName(QStringLiteral("frmOrvalis"));
    setWindowTitle(QStringLiteral("Ka Orvalis"));
    // CustomizeWindowHint shows only the hints listed here: title, system menu, maximize and
    // close, with no minimize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(pixelFont(QStringLiteral("Segoe UI"), 12));
    resize(kDesignWidth, kDesignHeight);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("clientArea"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    buildTestPage();
    buildButtonBar();
    buildGrid();
    buildLogArea();
    // Top to bottom: developer page, button bar, grid, then the log's overlay area (the log's
    // parent). The overlay area's stretch of 1 gives it all the height the fixed-height widgets
    // leave.
    column->addWidget(m_developerPages);
    column->addWidget(m_buttonBar);
    column->addWidget(m_grid);
    column->addWidget(m_log->parentWidget(), 1);
    buildStatusBar();
    wireTestPage();
}

void TfrmOrvalis::buildTestPage()
{
    m_developerPages = new QTabWidget(this);
    m_developerPages->setObjectName(QStringLiteral("PageControlexemplo"));
    m_developerPages->setFixedHeight(kPageControlHeight);
    auto* tsPagamentos = new QWidget(m_developerPages);
    tsPagamentos->setObjectName(QStringLiteral("tsPagamentos"));
    m_developerPages->addTab(tsPagamentos, QStringLiteral("Pagamentos"));

    // One edit with its label. `edit` is the member to fill, `editAt` and `labelAt` are positions
    // on the page, and `text` is the edit's initial content.
    struct LabelledEdit
    {
        QLineEdit** edit;
        const char* name;
        const char16_t* label;
        QPoint editAt;
        QPoint labelAt;
        const char16_t* text;
    };
    // A client key of the platform's form, for the maker's own tests only.
    const LabelledEdit edits[] = {
        {&m_clientKeyEdit, "edtPayChaveCliente", u"Chave Cliente", {16, 16}, {16, 0}, u"4f1c9a2b7d03e"},
        {&m_posIdEdit, "edtPayPOSId", u"POS ID", {16, 56}, {16, 40}, u"106"},
        {&m_transactionTypeEdit, "edtPayTransType", u"Transaction Type", {16, 91}, {16, 80}, u"1"},
        {&m_installmentsEdit, "edtPayParcelas", u"Parcelas", {244, 77}, {244, 61}, u"1"},
        {&m_installmentTypeEdit, "edtPayParceladoTipo", u"Parcelado Tipo", {16, 134}, {16, 118}, u"1"},
        {&m_amountEdit, "edtPayValor", u"Valor", {244, 134}, {244, 118}, u"10"},
        {&m_orderIdEdit, "edtPayOrderID", u"Order ID", {624, 117}, {624, 96}, u"ORD123"},
        {&m_descriptionEdit, "edtPayDescricao", u"Descrição", {842, 117}, {842, 101}, u"Pagamento de teste"},
        {&m_uniqueIdEdit, "edtPayUniqueID", u"Unique ID", {240, 19}, {240, 0}, u"0"},
    };
    QWidget* previous = nullptr;
    for (const LabelledEdit& e : edits) {
        auto* label = new QLabel(QString::fromUtf16(e.label), tsPagamentos);
        // The label's name swaps the edit name's first three characters for "lbl", so
        // "edtPayValor" gives "lblPayValor".
        label->setObjectName(QStringLiteral("lbl%1").arg(QString::fromLatin1(e.name).mid(3)));
        label->move(e.labelAt);
        auto* edit = new QLineEdit(QString::fromUtf16(e.text), tsPagamentos);
        edit->setObjectName(QString::fromLatin1(e.name));
        edit->setGeometry(QRect(e.editAt, QSize(200, 23)));
        *e.edit = edit;
        // Tab order follows the array. The first edit has no predecessor, so chaining starts at
        // the second.
        if (previous) {
            setTabOrder(previous, edit);
        }
        previous = edit;
    }
    m_createPaymentButton =
        addButton(tsPagamentos, "btnCriarPagamento", QStringLiteral("Criar Pagamento"), {450, 18, 120, 25}, false);
    m_listPaymentsButton =
        addButton(tsPagamentos, "btnListarPagamentos", QStringLiteral("Listar Pagamentos"), {450, 49, 120, 25}, false);
    m_detailPaymentButton = addButton(tsPagamentos, "btnDetalharPagamento", QStringLiteral("Detalhar Pagamento"),
                                      {450, 80, 120, 25}, false);
    m_createAndConsultButton =
        addButton(tsPagamentos, "Button1", QStringLiteral("Gera e cosnulta"), {576, 13, 147, 56}, false);
    m_searchPaymentButton =
        addButton(tsPagamentos, "Button2", QStringLiteral("Pesquisa Pagamento"), {729, 13, 147, 56}, false);
    m_processAnswerButton =
        addButton(tsPagamentos, "Button3", QStringLiteral("processa retorno"), {882, 13, 147, 56}, false);
    // The page's six buttons continue the tab chain from the last edit, the Unique ID box.
    for (QWidget* w : {static_cast<QWidget*>(m_createPaymentButton), static_cast<QWidget*>(m_listPaymentsButton),
                       static_cast<QWidget*>(m_detailPaymentButton), static_cast<QWidget*>(m_createAndConsultButton),
                       static_cast<QWidget*>(m_searchPaymentButton), static_cast<QWidget*>(m_processAnswerButton)}) {
        setTabOrder(previous, w);
        previous = w;
    }
}

void TfrmOrvalis::buildButtonBar()
{
    m_buttonBar = new QWidget(this);
    m_buttonBar->setObjectName(QStringLiteral("Panel1"));
    m_buttonBar->setFixedHeight(kButtonBarHeight);
    m_openButton = addButton(m_buttonBar, "Button7", QStringLiteral("Abre"), {10, 14, 106, 35});
    m_sendButton = addButton(m_buttonBar, "Button4", QStringLiteral("Enviar"), {119, 14, 106, 35});
    m_consultButton = addButton(m_buttonBar, "Button5", QStringLiteral("Consultar"), {234, 16, 106, 35});
    m_rejectButton = addButton(m_buttonBar, "btnRejeitar", QStringLiteral("Rejeitar"), {346, 16, 106, 35}, false);
    m_consultLaunchButton =
        addButton(m_buttonBar, "btnConsultaparametro", QStringLiteral("Consulta Parametro"), {455, 14, 119, 34});
    m_sendLaunchButton =
        addButton(m_buttonBar, "btnEnviaParametro", QStringLiteral("Enviar Parametro"), {580, 14, 104, 34});
    m_sendAndConfirmButton = addButton(m_buttonBar, "Button6", QStringLiteral("Enviar /Consultar"), {688, 14, 121, 35});
    m_generateButton = addButton(m_buttonBar, "btnGera", QStringLiteral("Gera"), {821, 14, 110, 34});
    m_closeButton = addButton(m_buttonBar, "Button9", QStringLiteral("Fechar"), {937, 14, 106, 35});

    // Tab order of the bar: Enviar, Consultar, Gera, Abre, Consulta Parametro, Enviar Parametro,
    // Fechar, Enviar /Consultar, Rejeitar.
    QWidget* const order[] = {m_sendButton,  m_consultButton,        m_generateButton,
                              m_openButton,  m_consultLaunchButton,  m_sendLaunchButton,
                              m_closeButton, m_sendAndConfirmButton, m_rejectButton};
    // Each pass links one button to the next, so nine buttons take eight setTabOrder calls.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    // Each connection uses the window as context, so it ends when the window is destroyed. Each
    // handler receives its own button as Sender.
    connect(m_openButton, &QPushButton::clicked, this, guarded([this] { Button7Click(m_openButton); }));
    connect(m_sendButton, &QPushButton::clicked, this, guarded([this] { Button4Click(m_sendButton); }));
    connect(m_consultButton, &QPushButton::clicked, this, guarded([this] { Button5Click(m_consultButton); }));
    connect(m_consultLaunchButton, &QPushButton::clicked, this,
            guarded([this] { btnConsultaparametroClick(m_consultLaunchButton); }));
    connect(m_sendLaunchButton, &QPushButton::clicked, this,
            guarded([this] { btnEnviaParametroClick(m_sendLaunchButton); }));
    connect(m_closeButton, &QPushButton::clicked, this, guarded([this] { Button9Click(m_closeButton); }));
    connect(m_sendAndConfirmButton, &QPushButton::clicked, this,
            guarded([this] { Button6Click(m_sendAndConfirmButton); }));
    connect(m_rejectButton, &QPushButton::clicked, this, guarded([this] { btnRejeitarClick(m_rejectButton); }));
}

// The three tables are children of the window and share the one Connection, which the window owns
// through m_connection.
void TfrmOrvalis::buildTables()
{
    m_connection = std::make_unique<table::Connection>();
    // The names are passed exactly as the ERP spells them; the engine finds the files by them.
    const struct
    {
        table::Table** table;
        const char* objectName;
        // A reference to the file-name constant, bound for this array's lifetime only.
        const QString& fileName;
    } tables[] = {{&m_movements, "adtTEFMOV", tef::tefmov::kFileName},
                  {&m_pixConfig, "adtPIXCONF", tef::pixconf::kFileName},
                  {&m_providers, "adtPIXPSP", tef::pixpsp::kFileName}};
    // Each table gets its object name, the shared connection and its file name. No table is opened
    // here.
    for (const auto& t : tables) {
        *t.table = new table::Table(this);
        (*t.table)->setObjectName(QString::fromLatin1(t.objectName));
        (*t.table)->setConnection(m_connection.get());
        (*t.table)->setTableName(t.fileName);
    }
    QStringList columns;
    for (const GridColumn& c : kGridColumns) {
        columns.append(*c.field);
    }
    // The grid model is made here, before buildGrid connects to its currentRowChanged signal.
    m_gridModel = new TableModel(m_movements, columns, this);
    m_gridModel->setObjectName(QStringLiteral("adtTEFMOVModel"));
}

void TfrmOrvalis::buildGrid()
{
    // The tables and m_gridModel must exist before the connections below.
    buildTables();

    m_gridSource = new TDataSource(this);
    m_gridSource->setObjectName(QStringLiteral("DataSource1"));

    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setFixedHeight(kGridHeight);
    // Read-only grid with whole-row single selection: a click picks one movement and never edits
    // it.
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setFont(pixelFont(QStringLiteral("Segoe UI"), 20));
    m_grid->horizontalHeader()->setFont(pixelFont(QStringLiteral("Segoe UI"), 12));
    m_grid->verticalHeader()->setDefaultSectionSize(28);

    // No rows and 22 columns carrying the same headers. It is shown while the data source has no
    // data set, so the grid still shows its column titles.
    m_emptyGridModel = new QStandardItemModel(0, static_cast<int>(kGridColumns.size()), this);
    for (int i = 0; i < static_cast<int>(kGridColumns.size()); ++i) {
        m_emptyGridModel->setHeaderData(i, Qt::Horizontal, *kGridColumns[std::size_t(i)].field);
    }
    connect(m_gridSource, &TDataSource::dataSetChanged, this, guarded([this] { bindGrid(); }));
    // Table moves reach the grid through followTableInGrid. Errors are reported through
    // ErrorReport::guard.
    connect(m_gridModel, &TableModel::currentRowChanged, this,
            [this](int row) { ErrorReport::guard([this, row] { followTableInGrid(row); }); });
    bindGrid();
}

void TfrmOrvalis::followTableInGrid(int row)
{
    // Nothing to follow while the grid shows the empty model or has no selection model.
    if (m_grid->model() != m_gridModel || !m_grid->selectionModel()) {
        return;
    }
    // The flag stops the selection model's currentRowChanged handler in bindGrid from sending this
    // same move back to the table.
    m_followingTable = true;
    if (row < 0) {
        m_grid->selectionModel()->clearCurrentIndex();
    } else {
        // The grid keeps its current column. When there is no current index (column -1), it uses
        // column 0.
        const int column = std::max(m_grid->currentIndex().column(), 0);
        const QModelIndex index = m_gridModel->index(row, column);
        m_grid->selectionModel()->setCurrentIndex(index,
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_grid->scrollTo(index);
    }
    m_followingTable = false;
}

// Called at build time and on each dataSetChanged. It swaps the model, then restores the follow-up
// and the column widths.
void TfrmOrvalis::bindGrid()
{
    QAbstractItemModel* model = m_gridSource->dataSet();
    QItemSelectionModel* previousSelection = m_grid->selectionModel();
    m_grid->setModel(model ? model : m_emptyGridModel);
    // setModel gives the view a fresh selection model. The old one is freed here, and the
    // connection made on it goes with it.
    delete previousSelection; // the view makes a new one and leaves the old to us
    // Only the table model is followed both ways. The empty model has no current record.
    if (model == m_gridModel) {
        // The operator's click moves the table; the table's moves move the grid's cursor.
        connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) {
                    if (!m_followingTable && current.isValid()) {
                        ErrorReport::guard([this, row = current.row()] { m_gridModel->setCurrentRow(row); });
                    }
                });
        // The grid starts on the table's current record, or with no current index when the record
        // is -1.
        followTableInGrid(m_gridModel->currentRow());
    }
    // Widths are set again after every setModel. A width of 0 leaves the view's default for that
    // column.
    for (int i = 0; i < static_cast<int>(kGridColumns.size()); ++i) {
        if (const int w = kGridColumns[std::size_t(i)].width; w > 0) {
            m_grid->setColumnWidth(i, w);
        }
    }
}

// The wait panel and the log share one OverlayArea and both fill it. The panel is created first
// and the log raised last, so the log is seen until showWaitPanel raises the panel.
void TfrmOrvalis::buildLogArea()
{
    auto* area = new OverlayArea(this);
    area->setObjectName(QStringLiteral("logArea"));

    m_waitPanel = new QLabel(QStringLiteral("Aguarde"), area);
    m_waitPanel->setObjectName(QStringLiteral("pAguarde"));
    m_waitPanel->setAlignment(Qt::AlignCenter);
    m_waitPanel->setFont(pixelFont(QStringLiteral("Segoe UI"), 48, true));
    m_waitPanel->setAutoFillBackground(true);
    m_waitPanel->setWordWrap(true);

    m_log = new QPlainTextEdit(area);
    m_log->setObjectName(QStringLiteral("MemoLog"));
    m_log->setFont(pixelFont(QStringLiteral("Courier New"), 13));
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log is white text on dark grey.
    QPalette p = m_log->palette();
    p.setColor(QPalette::Base, QColor(75, 75, 75));
    p.setColor(QPalette::Text, Qt::white);
    m_log->setPalette(p);
    m_log->raise();
}

void TfrmOrvalis::buildStatusBar()
{
    m_statusBar = new QStatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("StatusBar1"));
    m_statusBar->setFixedHeight(kStatusBarHeight);
    m_statusBar->setSizeGripEnabled(false);
    setStatusBar(m_statusBar);
    // Panels keep their widths and are cut at the window's edge, so a narrow window (900 pixels
    // under the unattended options) is not widened by them: they sit in a strip without layout.
    auto* strip = new QWidget(m_statusBar);
    strip->setObjectName(QStringLiteral("StatusBar1Panels"));
    strip->setMinimumSize(0, 0);
    m_statusBar->addWidget(strip, 1);
    // Panel i starts at the sum of the widths before it: panel 2 at 300 + 100 = 400, and all nine
    // together span 960 pixels. AtualizarStatusBar fills panels 0 to 5.
    const int widths[] = {300, 100, 50, 60, 100, 100, 100, 100, 50};
    int left = 0;
    for (int i = 0; i < 9; ++i) {
        auto* panel = new QLabel(strip);
        panel->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
        panel->setGeometry(left, 0, widths[i], kStatusBarHeight);
        left += widths[i];
        m_statusPanels.append(panel);
    }
}

} // namespace kaorvalis::ui
