// The window's controls, placed as the operators know them from the ERP's own screens.
#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableModel.h"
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

QFont pixelFont(const QString& family, int pixels, bool bold = false)
{
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

struct GridColumn
{
    const QString* field;
    int width; // 0: the field's default display width
};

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

void TfrmOrvalis::buildLayout()
{
    setObjectName(QStringLiteral("frmOrvalis"));
    setWindowTitle(QStringLiteral("Ka Orvalis"));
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
    column->addWidget(PageControlexemplo);
    column->addWidget(Panel1);
    column->addWidget(DBGrid1);
    column->addWidget(MemoLog->parentWidget(), 1);
    buildStatusBar();
    wireTestPage();
}

void TfrmOrvalis::buildTestPage()
{
    PageControlexemplo = new QTabWidget(this);
    PageControlexemplo->setObjectName(QStringLiteral("PageControlexemplo"));
    PageControlexemplo->setFixedHeight(kPageControlHeight);
    tsPagamentos = new QWidget(PageControlexemplo);
    tsPagamentos->setObjectName(QStringLiteral("tsPagamentos"));
    PageControlexemplo->addTab(tsPagamentos, QStringLiteral("Pagamentos"));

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
        {&edtPayChaveCliente, "edtPayChaveCliente", u"Chave Cliente", {16, 16}, {16, 0}, u"4f1c9a2b7d03e"},
        {&edtPayPOSId, "edtPayPOSId", u"POS ID", {16, 56}, {16, 40}, u"106"},
        {&edtPayTransType, "edtPayTransType", u"Transaction Type", {16, 91}, {16, 80}, u"1"},
        {&edtPayParcelas, "edtPayParcelas", u"Parcelas", {244, 77}, {244, 61}, u"1"},
        {&edtPayParceladoTipo, "edtPayParceladoTipo", u"Parcelado Tipo", {16, 134}, {16, 118}, u"1"},
        {&edtPayValor, "edtPayValor", u"Valor", {244, 134}, {244, 118}, u"10"},
        {&edtPayOrderID, "edtPayOrderID", u"Order ID", {624, 117}, {624, 96}, u"ORD123"},
        {&edtPayDescricao, "edtPayDescricao", u"Descrição", {842, 117}, {842, 101}, u"Pagamento de teste"},
        {&edtPayUniqueID, "edtPayUniqueID", u"Unique ID", {240, 19}, {240, 0}, u"0"},
    };
    QWidget* previous = nullptr;
    for (const LabelledEdit& e : edits) {
        auto* label = new QLabel(QString::fromUtf16(e.label), tsPagamentos);
        label->setObjectName(QStringLiteral("lbl%1").arg(QString::fromLatin1(e.name).mid(3)));
        label->move(e.labelAt);
        auto* edit = new QLineEdit(QString::fromUtf16(e.text), tsPagamentos);
        edit->setObjectName(QString::fromLatin1(e.name));
        edit->setGeometry(QRect(e.editAt, QSize(200, 23)));
        *e.edit = edit;
        if (previous) {
            setTabOrder(previous, edit);
        }
        previous = edit;
    }
    btnCriarPagamento =
        addButton(tsPagamentos, "btnCriarPagamento", QStringLiteral("Criar Pagamento"), {450, 18, 120, 25}, false);
    btnListarPagamentos =
        addButton(tsPagamentos, "btnListarPagamentos", QStringLiteral("Listar Pagamentos"), {450, 49, 120, 25}, false);
    btnDetalharPagamento = addButton(tsPagamentos, "btnDetalharPagamento", QStringLiteral("Detalhar Pagamento"),
                                     {450, 80, 120, 25}, false);
    Button1 = addButton(tsPagamentos, "Button1", QStringLiteral("Gera e cosnulta"), {576, 13, 147, 56}, false);
    Button2 = addButton(tsPagamentos, "Button2", QStringLiteral("Pesquisa Pagamento"), {729, 13, 147, 56}, false);
    Button3 = addButton(tsPagamentos, "Button3", QStringLiteral("processa retorno"), {882, 13, 147, 56}, false);
    for (QWidget* w : {static_cast<QWidget*>(btnCriarPagamento), static_cast<QWidget*>(btnListarPagamentos),
                       static_cast<QWidget*>(btnDetalharPagamento), static_cast<QWidget*>(Button1),
                       static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button3)}) {
        setTabOrder(previous, w);
        previous = w;
    }
}

void TfrmOrvalis::buildButtonBar()
{
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kButtonBarHeight);
    Button7 = addButton(Panel1, "Button7", QStringLiteral("Abre"), {10, 14, 106, 35});
    Button4 = addButton(Panel1, "Button4", QStringLiteral("Enviar"), {119, 14, 106, 35});
    Button5 = addButton(Panel1, "Button5", QStringLiteral("Consultar"), {234, 16, 106, 35});
    btnRejeitar = addButton(Panel1, "btnRejeitar", QStringLiteral("Rejeitar"), {346, 16, 106, 35}, false);
    btnConsultaparametro =
        addButton(Panel1, "btnConsultaparametro", QStringLiteral("Consulta Parametro"), {455, 14, 119, 34});
    btnEnviaParametro = addButton(Panel1, "btnEnviaParametro", QStringLiteral("Enviar Parametro"), {580, 14, 104, 34});
    Button6 = addButton(Panel1, "Button6", QStringLiteral("Enviar /Consultar"), {688, 14, 121, 35});
    btnGera = addButton(Panel1, "btnGera", QStringLiteral("Gera"), {821, 14, 110, 34});
    Button9 = addButton(Panel1, "Button9", QStringLiteral("Fechar"), {937, 14, 106, 35});

    // Tab order of the bar: Enviar, Consultar, Gera, Abre, Consulta Parametro, Enviar Parametro,
    // Fechar, Enviar /Consultar, Rejeitar.
    QWidget* const order[] = {Button4,           Button5, btnGera, Button7,    btnConsultaparametro,
                              btnEnviaParametro, Button9, Button6, btnRejeitar};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    connect(Button7, &QPushButton::clicked, this, guarded([this] { Button7Click(Button7); }));
    connect(Button4, &QPushButton::clicked, this, guarded([this] { Button4Click(Button4); }));
    connect(Button5, &QPushButton::clicked, this, guarded([this] { Button5Click(Button5); }));
    connect(btnConsultaparametro, &QPushButton::clicked, this,
            guarded([this] { btnConsultaparametroClick(btnConsultaparametro); }));
    connect(btnEnviaParametro, &QPushButton::clicked, this,
            guarded([this] { btnEnviaParametroClick(btnEnviaParametro); }));
    connect(Button9, &QPushButton::clicked, this, guarded([this] { Button9Click(Button9); }));
    connect(Button6, &QPushButton::clicked, this, guarded([this] { Button6Click(Button6); }));
    connect(btnRejeitar, &QPushButton::clicked, this, guarded([this] { btnRejeitarClick(btnRejeitar); }));
}

void TfrmOrvalis::buildTables()
{
    AdsConnection1 = std::make_unique<table::Connection>();
    // The names are passed exactly as the ERP spells them; the engine finds the files by them.
    const struct
    {
        table::Table** table;
        const char* objectName;
        const QString& fileName;
    } tables[] = {{&adtTEFMOV, "adtTEFMOV", tef::tefmov::kFileName},
                  {&adtPIXCONF, "adtPIXCONF", tef::pixconf::kFileName},
                  {&adtPIXPSP, "adtPIXPSP", tef::pixpsp::kFileName}};
    for (const auto& t : tables) {
        *t.table = new table::Table(this);
        (*t.table)->setObjectName(QString::fromLatin1(t.objectName));
        (*t.table)->setConnection(AdsConnection1.get());
        (*t.table)->setTableName(t.fileName);
    }
    QStringList columns;
    for (const GridColumn& c : kGridColumns) {
        columns.append(*c.field);
    }
    m_gridModel = new table::TableModel(adtTEFMOV, columns, this);
    m_gridModel->setObjectName(QStringLiteral("adtTEFMOVModel"));
}

void TfrmOrvalis::buildGrid()
{
    buildTables();

    DataSource1 = new TDataSource(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));

    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setFixedHeight(kGridHeight);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setFont(pixelFont(QStringLiteral("Segoe UI"), 20));
    DBGrid1->horizontalHeader()->setFont(pixelFont(QStringLiteral("Segoe UI"), 12));
    DBGrid1->verticalHeader()->setDefaultSectionSize(28);

    m_emptyGridModel = new QStandardItemModel(0, static_cast<int>(kGridColumns.size()), this);
    for (int i = 0; i < static_cast<int>(kGridColumns.size()); ++i) {
        m_emptyGridModel->setHeaderData(i, Qt::Horizontal, *kGridColumns[std::size_t(i)].field);
    }
    connect(DataSource1, &TDataSource::dataSetChanged, this, guarded([this] { bindGrid(); }));
    connect(m_gridModel, &table::TableModel::currentRowChanged, this,
            [this](int row) { ErrorReport::guard([this, row] { followTableInGrid(row); }); });
    bindGrid();
}

void TfrmOrvalis::followTableInGrid(int row)
{
    if (DBGrid1->model() != m_gridModel || !DBGrid1->selectionModel()) {
        return;
    }
    m_followingTable = true;
    if (row < 0) {
        DBGrid1->selectionModel()->clearCurrentIndex();
    } else {
        const int column = std::max(DBGrid1->currentIndex().column(), 0);
        const QModelIndex index = m_gridModel->index(row, column);
        DBGrid1->selectionModel()->setCurrentIndex(index,
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        DBGrid1->scrollTo(index);
    }
    m_followingTable = false;
}

void TfrmOrvalis::bindGrid()
{
    QAbstractItemModel* model = DataSource1->dataSet();
    QItemSelectionModel* previousSelection = DBGrid1->selectionModel();
    DBGrid1->setModel(model ? model : m_emptyGridModel);
    delete previousSelection; // the view makes a new one and leaves the old to us
    if (model == m_gridModel) {
        // The operator's click moves the table; the table's moves move the grid's cursor.
        connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this](const QModelIndex& current) {
                    if (!m_followingTable && current.isValid()) {
                        ErrorReport::guard([this, row = current.row()] { m_gridModel->setCurrentRow(row); });
                    }
                });
        followTableInGrid(m_gridModel->currentRow());
    }
    for (int i = 0; i < static_cast<int>(kGridColumns.size()); ++i) {
        if (const int w = kGridColumns[std::size_t(i)].width; w > 0) {
            DBGrid1->setColumnWidth(i, w);
        }
    }
}

void TfrmOrvalis::buildLogArea()
{
    auto* area = new OverlayArea(this);
    area->setObjectName(QStringLiteral("logArea"));

    pAguarde = new QLabel(QStringLiteral("Aguarde"), area);
    pAguarde->setObjectName(QStringLiteral("pAguarde"));
    pAguarde->setAlignment(Qt::AlignCenter);
    pAguarde->setFont(pixelFont(QStringLiteral("Segoe UI"), 48, true));
    pAguarde->setAutoFillBackground(true);
    pAguarde->setWordWrap(true);

    MemoLog = new QPlainTextEdit(area);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setFont(pixelFont(QStringLiteral("Courier New"), 13));
    MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = MemoLog->palette();
    p.setColor(QPalette::Base, QColor(75, 75, 75));
    p.setColor(QPalette::Text, Qt::white);
    MemoLog->setPalette(p);
    MemoLog->raise();
}

void TfrmOrvalis::buildStatusBar()
{
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusBar1->setSizeGripEnabled(false);
    setStatusBar(StatusBar1);
    // Panels keep their widths and are cut at the window's edge, so a narrow window (900 pixels
    // under the unattended options) is not widened by them: they sit in a strip without layout.
    auto* strip = new QWidget(StatusBar1);
    strip->setObjectName(QStringLiteral("StatusBar1Panels"));
    strip->setMinimumSize(0, 0);
    StatusBar1->addWidget(strip, 1);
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
