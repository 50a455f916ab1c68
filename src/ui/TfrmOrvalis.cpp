#include "ui/TfrmOrvalis.h"

#include "api/TDTOrvalis.h"
#include "core/Conversions.h"
#include "core/Seams.h"
#include "core/eFuncoes2019.h"
#include "table/Connection.h"
#include "table/Table.h"
#include "ui/TableModel.h"
#include "tef/MovementWorkflow.h"
#include "tef/Reports.h"
#include "ui/ErrorReport.h"
#include "ui/MessageBox.h"
#include "ui/TDataSource.h"
#include "ui/TfrmeAguarde.h"
#include "ui/WindowView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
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

using tef::LaunchOption;

constexpr int kWindowFontPoints = 10;
const QSize kUnattendedOuterSize(900, 600);

QString& markerPath()
{
    // A project file that exists only on the maker's development machine.
    static QString path = QStringLiteral("/opt/kaorvalis/desenvolvimento/KaOrvalis.dproj");
    return path;
}

} // namespace

TfrmOrvalis::TfrmOrvalis(const LaunchParameters& launch, QWidget* parent)
    : QMainWindow(parent), m_launchComplete(launch.complete), m_launchFault(launch.fault), m_run(launch.run)
{
    buildLayout();
    m_platform = new api::TDTOrvalis(this);
    m_platform->setObjectName(QStringLiteral("DTOrvalis1"));
    m_view = std::make_unique<WindowView>(*this);
    m_workflow = std::make_unique<tef::MovementWorkflow>(
        m_run, tef::CompanyTables{*m_connection, *m_movements, *m_pixConfig, *m_providers}, *m_platform, *m_view);
    // A failure in the creation event is reported and the window is still created, in whatever
    // state the event reached.
    ErrorReport::guard([this] { FormCreate(this); });
}

TfrmOrvalis::~TfrmOrvalis() = default;

void TfrmOrvalis::setDeveloperMarkerPath(const QString& path)
{
    markerPath() = path;
}

void TfrmOrvalis::FormCreate(QObject* /*Sender*/)
{
    m_run.bPrimeira = true;
    if (!m_launchComplete) {
        MessageBox::show(QStringLiteral("Não disponivel"));
        FinalizarAplicacao(1);
        return;
    }
    // The toolkit's system task dialogs have no counterpart here: every box is our own.
    m_platform->SetToken(api::TDTOrvalis::builtInToken());
    // A sandbox or staging platform is reached by the environment, never by the command line.
    m_platform->applyEnvironment();
    m_developerPages->setVisible(false);
    m_gridSource->setDataSet(nullptr);
    // A parameter that is not a number stops the creation here, leaving the designed layout.
    if (m_launchFault) {
        std::rethrow_exception(m_launchFault);
    }

    for (QWidget* w : {static_cast<QWidget*>(m_generateButton), static_cast<QWidget*>(m_grid), m_buttonBar,
                       static_cast<QWidget*>(m_log), static_cast<QWidget*>(m_consultLaunchButton),
                       static_cast<QWidget*>(m_sendLaunchButton)}) {
        w->setVisible(false);
    }

    const LaunchOption option = m_run.iOpcao_atalho;
    if (option == LaunchOption::None) {
        if (QFileInfo::exists(markerPath())) {
            m_generateButton->setVisible(true);
            m_waitPanel->setVisible(false);
            m_grid->setVisible(true);
            m_buttonBar->setVisible(true);
            m_log->setVisible(true);
        }
    } else if (option == LaunchOption::Interactive) {
        m_waitPanel->setVisible(false);
        m_grid->setVisible(true);
        m_buttonBar->setVisible(true);
        m_log->setVisible(true);
        // The grid shows the movements as soon as an operation opens the tables.
        m_gridSource->setDataSet(m_gridModel);
    } else if (option == LaunchOption::ConsultShowingLog) {
        m_buttonBar->setVisible(false);
        m_log->setVisible(true);
    } else if (static_cast<std::int32_t>(option) > 0) {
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
    // would take the tables from under the operation, between the payment and its row: it waits
    // for the operation's end.
    if (operationRunning()) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    m_closeRequested = false;
    ErrorReport::guard([this] { FormClose(this); });
    QMainWindow::closeEvent(event);
}

TfrmOrvalis::OperationScope::OperationScope(TfrmOrvalis& window) : m_window(window)
{
    if (m_window.m_operationDepth++ == 0) {
        m_window.setOperationControlsEnabled(false);
    }
}

TfrmOrvalis::OperationScope::~OperationScope()
{
    if (--m_window.m_operationDepth == 0) {
        m_window.setOperationControlsEnabled(true);
        if (m_window.m_closeRequested) {
            // Queued: the handler that ran the operation finishes first.
            QTimer::singleShot(0, &m_window, guarded([window = &m_window] { window->close(); }));
        }
    }
}

void TfrmOrvalis::setOperationControlsEnabled(bool enabled)
{
    m_buttonBar->setEnabled(enabled);
    m_grid->setEnabled(enabled);
    m_developerPages->setEnabled(enabled);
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
    m_statusPanels[0]->setText(QStringLiteral("Empresa: ") + SoNumeros(m_run.sDiretorioEmpresa));
    m_statusPanels[1]->setText(QLocale::system().toString(seams::today(), QLocale::ShortFormat));
    m_statusPanels[2]->setText(QStringLiteral("OP:") + QString::number(static_cast<std::int32_t>(m_run.iOpcao_atalho)));
    m_statusPanels[3]->setText(m_run.sCopia);
    m_statusPanels[4]->setText(VersaoExe());
    m_statusPanels[5]->setText(m_run.sUsuario);
}

// The log holds a list of lines, each ended by a line break, as the ERP's memo boxes do: an
// empty document has no line, and adding an empty text adds one blank line.
void TfrmOrvalis::LimparLog()
{
    m_log->clear();
}

void TfrmOrvalis::AddLog(const QString& texto)
{
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::End);
    const QString current = m_log->document()->lastBlock().text();
    QString insert;
    // Text the operator typed after the last line ends its own line first.
    if (!current.isEmpty()) {
        insert += QLatin1Char('\n');
    }
    insert += texto;
    insert += QLatin1Char('\n');
    cursor.insertText(insert);
}

void TfrmOrvalis::MostrarAguarde(const QString& texto)
{
    m_waitPanel->setText(texto);
    Q_EMIT waitTextShown(texto);
    TfrmeAguarde::ShowAguardar(texto);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmOrvalis::showWaitPanel()
{
    m_waitPanel->raise();
    m_waitPanel->setVisible(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmOrvalis::hideWaitPanel()
{
    m_waitPanel->setVisible(false);
}

QString TfrmOrvalis::parceladoTipo() const
{
    return m_installmentTypeEdit->text();
}

void TfrmOrvalis::showLogTop()
{
    QTextCursor cursor(m_log->document());
    cursor.movePosition(QTextCursor::Start);
    m_log->setTextCursor(cursor);
    m_log->ensureCursorVisible();
}

} // namespace kaorvalis::ui
