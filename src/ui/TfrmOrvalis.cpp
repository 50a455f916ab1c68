#include "ui/TfrmOrvalis.h"

#include "api/TDTOrvalis.h"
#include "core/CommandLine.h"
#include "core/Conversions.h"
#include "core/Seams.h"
#include "core/eFuncoes2019.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "table/TableModel.h"
#include "tef/MovementWorkflow.h"
#include "tef/Reports.h"
#include "ui/ErrorReport.h"
#include "ui/MessageBox.h"
#include "ui/TDataSource.h"
#include "ui/TfrmeAguarde.h"
#include "ui/WindowView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTimer>

namespace kaorvalis::ui {

namespace {

constexpr int kMinimumParameters = 6;
constexpr int kOptionInteractive = 11;
constexpr int kOptionLogOnly = 3;
constexpr int kOptionDefault = 99;
constexpr int kWindowFontPoints = 10;
const QSize kUnattendedOuterSize(900, 600);

QString& markerPath()
{
    // A project file that exists only on the maker's development machine.
    static QString path = QStringLiteral("/opt/kaorvalis/desenvolvimento/KaOrvalis.dproj");
    return path;
}

} // namespace

TfrmOrvalis::TfrmOrvalis(QWidget* parent) : QMainWindow(parent)
{
    buildLayout();
    DTOrvalis1 = new api::TDTOrvalis(this);
    DTOrvalis1->setObjectName(QStringLiteral("DTOrvalis1"));
    m_view = std::make_unique<WindowView>(*this);
    m_workflow = std::make_unique<tef::MovementWorkflow>(
        m_run, tef::CompanyTables{*AdsConnection1, *adtTEFMOV, *adtPIXCONF, *adtPIXPSP}, *DTOrvalis1, *m_view);
    // A failure in the creation event is reported and the window is still created, in whatever
    // state the event reached.
    ErrorReport::guard([this] { FormCreate(this); });
}

TfrmOrvalis::~TfrmOrvalis() = default;

QString TfrmOrvalis::developerMarkerPath()
{
    return markerPath();
}

void TfrmOrvalis::setDeveloperMarkerPath(const QString& path)
{
    markerPath() = path;
}

void TfrmOrvalis::FormCreate(QObject* /*Sender*/)
{
    m_run.bPrimeira = true;
    if (ParamCount() < kMinimumParameters) {
        MessageBox::show(QStringLiteral("Não disponivel"));
        FinalizarAplicacao(1);
        return;
    }
    // The toolkit's system task dialogs have no counterpart here: every box is our own.
    DTOrvalis1->SetToken(api::TDTOrvalis::builtInToken());
    // A sandbox or staging platform is reached by the environment, never by the command line.
    DTOrvalis1->applyEnvironment();
    PageControlexemplo->setVisible(false);

    const QFileInfo exe(ParamStr(0));
    m_run.diretorioExe = exe.absolutePath() + QLatin1Char('/');
    m_run.iOpcao_atalho = kOptionDefault;
    m_run.sCopia = QStringLiteral("SA-000");
    m_run.iCodigoLan = 0;
    m_run.iNivelAcesso = 1;
    DataSource1->setDataSet(nullptr);
    const QString base = exe.fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    m_run.NomeArquivoConfiguracao = m_run.diretorioExe + (dot > 0 ? base.left(dot) : base) + QStringLiteral(".ini");

    m_run.sDiretorioEmpresa = ParamStr(1);
    if (!ParamStr(2).isEmpty()) {
        m_run.iOpcao_atalho = StrToInt(ParamStr(2));
    }
    if (!ParamStr(3).isEmpty()) {
        m_run.sCopia = ParamStr(3);
    }
    if (!ParamStr(4).isEmpty()) {
        m_run.sUsuario = ParamStr(4);
    }
    if (!ParamStr(5).isEmpty()) {
        m_run.iCodigoLan = StrToInt(ParamStr(5));
    }
    if (!ParamStr(6).isEmpty()) {
        m_run.iNivelAcesso = StrToInt(ParamStr(6));
    }

    for (QWidget* w :
         {static_cast<QWidget*>(btnGera), static_cast<QWidget*>(DBGrid1), Panel1, static_cast<QWidget*>(MemoLog),
          static_cast<QWidget*>(btnConsultaparametro), static_cast<QWidget*>(btnEnviaParametro)}) {
        w->setVisible(false);
    }

    const int option = m_run.iOpcao_atalho;
    if (option == kOptionDefault) {
        if (QFileInfo::exists(markerPath())) {
            btnGera->setVisible(true);
            pAguarde->setVisible(false);
            DBGrid1->setVisible(true);
            Panel1->setVisible(true);
            MemoLog->setVisible(true);
        }
    } else if (option == kOptionInteractive) {
        pAguarde->setVisible(false);
        DBGrid1->setVisible(true);
        Panel1->setVisible(true);
        MemoLog->setVisible(true);
        // The grid shows the movements as soon as an operation opens the tables.
        DataSource1->setDataSet(movementGridModel());
    } else if (option == kOptionLogOnly) {
        Panel1->setVisible(false);
        MemoLog->setVisible(true);
    } else if (option > 0) {
        setOuterSize(kUnattendedOuterSize);
    }

    QFont windowFont = font();
    windowFont.setPointSize(kWindowFontPoints);
    setFont(windowFont);

    AtualizarStatusBar();
}

void TfrmOrvalis::Button9Click(QObject* /*Sender*/)
{
    close();
}

void TfrmOrvalis::FormClose(QObject* /*Sender*/)
{
    FecharTabelas();
}

void TfrmOrvalis::closeEvent(QCloseEvent* event)
{
    // A close that arrives while a request or a pause of an operation keeps the window alive
    // would take the tables from under the operation, between the payment and its row.
    if (operationRunning()) {
        event->ignore();
        return;
    }
    ErrorReport::guard([this] { FormClose(this); });
    QMainWindow::closeEvent(event);
}

TfrmOrvalis::OperationScope::OperationScope(TfrmOrvalis& window) : m_window(window)
{
    if (m_window.m_operationDepth++ == 0) {
        m_window.Panel1->setEnabled(false);
        m_window.DBGrid1->setEnabled(false);
    }
}

TfrmOrvalis::OperationScope::~OperationScope()
{
    if (--m_window.m_operationDepth == 0) {
        m_window.Panel1->setEnabled(true);
        m_window.DBGrid1->setEnabled(true);
    }
}

void TfrmOrvalis::setOuterSize(const QSize& size)
{
    m_outerSize = size;
    resize(size);
    if (m_shownOnce) {
        const QSize frameExtra = frameGeometry().size() - geometry().size();
        resize(size - frameExtra);
    }
}

void TfrmOrvalis::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce) {
        return;
    }
    m_shownOnce = true;
    // The frame is known only once the window manager has decorated the window: the outer size
    // and the centring are settled right after the first showing.
    QTimer::singleShot(0, this, guarded([this] {
                           if (m_outerSize.isValid()) {
                               setOuterSize(m_outerSize);
                           }
                           if (const QScreen* s = screen()) {
                               const QRect area = s->availableGeometry();
                               move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
                           }
                       }));
    // A shop's desktop may keep the focus from a program the ERP starts, and a bare X server gives
    // it to no one: the first showing counts as the first activation once the event loop runs.
    QTimer::singleShot(0, this, guarded([this] { FormActivate(this); }));
}

void TfrmOrvalis::AtualizarStatusBar()
{
    m_statusPanels[0]->setText(QStringLiteral("Empresa: ") + SoNumeros(ParamStr(1)));
    m_statusPanels[1]->setText(QLocale::system().toString(seams::today(), QLocale::ShortFormat));
    m_statusPanels[2]->setText(QStringLiteral("OP:") + QString::number(m_run.iOpcao_atalho));
    m_statusPanels[3]->setText(m_run.sCopia);
    m_statusPanels[4]->setText(VersaoExe());
    m_statusPanels[5]->setText(m_run.sUsuario);
}

QString TfrmOrvalis::statusPanelText(int panel) const
{
    return panel >= 0 && panel < m_statusPanels.size() ? m_statusPanels[panel]->text() : QString();
}

// The log holds a list of lines, each ended by a line break, as the ERP's memo boxes do: an
// empty document has no line, and adding an empty text adds one blank line.
void TfrmOrvalis::LimparLog()
{
    MemoLog->clear();
}

void TfrmOrvalis::AddLog(const QString& texto)
{
    QTextCursor cursor(MemoLog->document());
    cursor.movePosition(QTextCursor::End);
    const QString current = MemoLog->document()->lastBlock().text();
    QString insert;
    // Text the operator typed after the last line ends its own line first.
    if (!current.isEmpty()) {
        insert += QLatin1Char('\n');
    }
    insert += texto;
    insert += QLatin1Char('\n');
    cursor.insertText(insert);
}

void TfrmOrvalis::LogSeparador()
{
    AddLog(tef::logSeparator());
}

QStringList TfrmOrvalis::logLines() const
{
    QStringList lines;
    for (QTextBlock b = MemoLog->document()->begin(); b.isValid(); b = b.next()) {
        lines.append(b.text());
    }
    // The last block is where the next line will go, unless the operator typed into it.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

void TfrmOrvalis::MostrarAguarde(const QString& texto)
{
    pAguarde->setText(texto);
    Q_EMIT waitTextShown(texto);
    TfrmeAguarde::ShowAguardar(texto);
    QCoreApplication::processEvents();
}

void TfrmOrvalis::showWaitPanel()
{
    pAguarde->raise();
    pAguarde->setVisible(true);
    QCoreApplication::processEvents();
}

void TfrmOrvalis::hideWaitPanel()
{
    pAguarde->setVisible(false);
}

void TfrmOrvalis::showLogTop()
{
    QTextCursor cursor(MemoLog->document());
    cursor.movePosition(QTextCursor::Start);
    MemoLog->setTextCursor(cursor);
    MemoLog->ensureCursorVisible();
}

} // namespace kaorvalis::ui
