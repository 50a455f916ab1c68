/*
 * Checks how the main window turns its launch parameters into run values and a layout. For each
 * option it checks which of the wait panel, log, button bar, grid and Gera button are visible and
 * what size the window has, with and without a developer marker file. It also covers how argv
 * becomes the parameter list, the hard end on fewer than six parameters, and the error reports for
 * an option or launch code that is not a number. Further tests cover the controls' fixed captions
 * and geometry, and the API client's base URL and token from built-ins or the environment. Each
 * test stores arguments through uitest::launchWith and builds the window from uitest::launched().
 */
#include "UiTestSupport.h"

#include "api/TDTOrvalis.h"
#include "ui/TfrmOrvalis.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTemporaryFile>

using namespace kaorvalis;
using namespace kaorvalis::ui;

namespace {

// What is visible right after creation: the wait panel, the log, the button bar, the grid and
// the "Gera" button, in that order.
struct Visible
{
    // The fields follow the order of visibleOf, and the defaulted == compares all five.
    bool pAguarde, MemoLog, Panel1, DBGrid1, btnGera;
    bool operator==(const Visible&) const = default;
};

Visible visibleOf(const TfrmOrvalis& w)
{
    // isHidden is used because these windows are never shown: isVisible would be false for every
    // child of an unshown window, whereas isHidden reports only an explicit hide.
    return {!uitest::child<QLabel>(w, "pAguarde")->isHidden(), !uitest::child<QPlainTextEdit>(w, "MemoLog")->isHidden(),
            !uitest::child<QWidget>(w, "Panel1")->isHidden(), !uitest::child<QTableView>(w, "DBGrid1")->isHidden(),
            !uitest::child<QPushButton>(w, "btnGera")->isHidden()};
}

// option is the second launch parameter, marker says whether the developer marker file exists, and
// statusOption is the expected text of status panel 2.
struct LayoutCase
{
    const char* name;
    QString option;
    bool marker;
    Visible visible;
    QSize size;
    QString statusOption;
};

// The designed size, against the smaller size the unattended options 5 and 7 use.
const QSize kDesign(1060, 687);
const QSize kUnattended(900, 600);

class LayoutByOption : public ::testing::TestWithParam<LayoutCase>
{
};

} // namespace

TEST_P(LayoutByOption, ShowsWhatTheOptionAsksFor)
{
    const LayoutCase& c = GetParam();
    uitest::Seams seams;
    // QTemporaryFile creates its file only on open(), so the marker exists only when the case asks
    // for it.
    QTemporaryFile marker;
    if (c.marker) {
        ASSERT_TRUE(marker.open());
        TfrmOrvalis::setDeveloperMarkerPath(marker.fileName());
    } else {
        // The marker path is static, so each case sets it to avoid inheriting the previous case's
        // file.
        TfrmOrvalis::setDeveloperMarkerPath(QStringLiteral("/nonexistent/kaorvalis/marker"));
    }
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), c.option, QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    EXPECT_EQ(visibleOf(w), c.visible);
    EXPECT_EQ(w.size(), c.size);
    // Panel 2 shows OP: followed by the option exactly as given; -1 gives OP:-1.
    EXPECT_EQ(uitest::statusPanelText(w, 2), c.statusOption);
    // Never shown, under any option.
    EXPECT_TRUE(uitest::child<QTabWidget>(w, "PageControlexemplo")->isHidden());
    EXPECT_TRUE(uitest::child<QPushButton>(w, "btnConsultaparametro")->isHidden());
    EXPECT_TRUE(uitest::child<QPushButton>(w, "btnEnviaParametro")->isHidden());
    EXPECT_TRUE(seams.messages.isEmpty());
    EXPECT_TRUE(seams.errors.empty());
    EXPECT_TRUE(seams.hardExits.empty());
}

// Options 5 and 7 show only the wait panel at the smaller size. Options 0, -1 and 99 without a
// marker do the same at the designed size. Option 11 shows the log, bar and grid without the wait
// panel, and 3 adds the log to the wait panel. Option 99 with the marker adds the Gera button,
// while under 11 the marker changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Options, LayoutByOption,
    ::testing::Values(
        LayoutCase{"unattended5",
                   QStringLiteral("5"),
                   false,
                   {true, false, false, false, false},
                   kUnattended,
                   QStringLiteral("OP:5")},
        LayoutCase{"other7",
                   QStringLiteral("7"),
                   false,
                   {true, false, false, false, false},
                   kUnattended,
                   QStringLiteral("OP:7")},
        LayoutCase{
            "zero", QStringLiteral("0"), false, {true, false, false, false, false}, kDesign, QStringLiteral("OP:0")},
        LayoutCase{"negative",
                   QStringLiteral("-1"),
                   false,
                   {true, false, false, false, false},
                   kDesign,
                   QStringLiteral("OP:-1")},
        LayoutCase{"interactive11",
                   QStringLiteral("11"),
                   false,
                   {false, true, true, true, false},
                   kDesign,
                   QStringLiteral("OP:11")},
        LayoutCase{
            "logOnly3", QStringLiteral("3"), false, {true, true, false, false, false}, kDesign, QStringLiteral("OP:3")},
        LayoutCase{"default99",
                   QStringLiteral("99"),
                   false,
                   {true, false, false, false, false},
                   kDesign,
                   QStringLiteral("OP:99")},
        LayoutCase{"developer99",
                   QStringLiteral("99"),
                   true,
                   {false, true, true, true, true},
                   kDesign,
                   QStringLiteral("OP:99")},
        LayoutCase{"developerMarkerIgnoredUnder11",
                   QStringLiteral("11"),
                   true,
                   {false, true, true, true, false},
                   kDesign,
                   QStringLiteral("OP:11")}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(Launch, SixParametersFillTheRunValues)
{
    uitest::Seams seams;
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"), QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    const RunValues& v = w.runValues();
    // bPrimeira is set right after creation.
    EXPECT_TRUE(v.bPrimeira);
    EXPECT_EQ(v.sDiretorioEmpresa, QStringLiteral("C:\\ERP\\FIRMA01"));
    // The option text 5 maps to SendAndConfirm.
    EXPECT_EQ(v.iOpcao_atalho, tef::LaunchOption::SendAndConfirm);
    EXPECT_EQ(v.sCopia, QStringLiteral("SA-123"));
    EXPECT_EQ(v.sUsuario, QStringLiteral("OPERADOR1"));
    EXPECT_EQ(v.iCodigoLan, 321);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Ka Orvalis"));
    EXPECT_EQ(w.font().pointSize(), 10);
}

TEST(Launch, AnEmptyArgumentDoesNotCountAndTheOthersMoveUp)
{
    // Eight argv entries with one empty gives seven: the program name and the six parameters
    // shifted up by one.
    const char* argv[] = {"kaorvalis", "C:\\ERP\\FIRMA01", "", "5", "SA-123", "OPERADOR1", "321", "1"};
    const QStringList args = launchArgumentsFrom(8, argv);
    ASSERT_EQ(args.size(), 7);
    // mid(1) skips the program name.
    EXPECT_EQ(args.mid(1),
              (QStringList{QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"), QStringLiteral("SA-123"),
                           QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")}));

    uitest::Seams seams;
    // setLaunchArguments is used directly so the filtered list reaches the window as it is.
    setLaunchArguments(args);
    TfrmOrvalis w(uitest::launched());
    EXPECT_EQ(w.runValues().iOpcao_atalho, tef::LaunchOption::SendAndConfirm);
    EXPECT_TRUE(seams.hardExits.empty());
}

TEST(Launch, ToolkitLookingArgumentsAreParameters)
{
    // Arguments shaped like toolkit options (-platform, -style, -reverse) stay in the list, in
    // order.
    const char* argv[] = {"kaorvalis", "-platform", "5", "-style", "-reverse", "1", "1"};
    const QStringList args = launchArgumentsFrom(7, argv);
    EXPECT_EQ(args.mid(1), (QStringList{QStringLiteral("-platform"), QStringLiteral("5"), QStringLiteral("-style"),
                                        QStringLiteral("-reverse"), QStringLiteral("1"), QStringLiteral("1")}));
}

TEST(Launch, FewerThanSixParametersSayNaoDisponivelAndTakeTheHardEnd)
{
    // The cases are no parameters at all and the first five of the six.
    for (const QStringList& params :
         {QStringList{}, QStringList{QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"), QStringLiteral("SA-123"),
                                     QStringLiteral("OPERADOR1"), QStringLiteral("321")}}) {
        // A fresh Seams each time keeps each case's messages and exits apart.
        uitest::Seams seams;
        uitest::launchWith(params);
        TfrmOrvalis w(uitest::launched());
        EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Não disponivel")});
        // The hard end happens once, with code 0.
        EXPECT_EQ(seams.hardExits, std::vector<int>{0});
        // Nothing after the hard end ran: the status bar was never filled.
        EXPECT_EQ(uitest::statusPanelText(w, 0), QString());
    }
}

TEST(Launch, AnOptionThatIsNotANumberIsReportedAndLeavesTheDesignedLayout)
{
    uitest::Seams seams;
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("abc"), QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    ASSERT_EQ(seams.errors.size(), 1u);
    // The conversion error carries the offending text in quotes.
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("'abc' is not a valid integer value"));
    EXPECT_TRUE(seams.errors[0].typeName.contains(QStringLiteral("ConvertError")));
    const RunValues& v = w.runValues();
    // Reading stops at the bad option, so the later parameters are never taken: sCopia stays
    // SA-000 although SA-123 was passed, and the user and launch code stay at their defaults.
    EXPECT_EQ(v.iOpcao_atalho, tef::LaunchOption::None);
    EXPECT_EQ(v.sCopia, QStringLiteral("SA-000"));
    EXPECT_EQ(v.sUsuario, QString());
    EXPECT_EQ(v.iCodigoLan, 0);
    // The designed layout: everything of the window but the test page, at the designed size.
    EXPECT_EQ(visibleOf(w), (Visible{true, true, true, true, true}));
    EXPECT_FALSE(uitest::child<QPushButton>(w, "btnConsultaparametro")->isHidden());
    EXPECT_TRUE(uitest::child<QTabWidget>(w, "PageControlexemplo")->isHidden());
    EXPECT_EQ(w.size(), kDesign);
    // None of the nine status panels, 0 to 8, is filled.
    for (int panel = 0; panel < 9; ++panel) {
        EXPECT_EQ(uitest::statusPanelText(w, panel), QString()) << panel;
    }
}

TEST(Launch, ABadLaunchCodeKeepsWhatWasReadBeforeIt)
{
    uitest::Seams seams;
    // The fifth parameter, the launch code, is 32x.
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"), QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("32x"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("'32x' is not a valid integer value"));
    // The option and user read before the bad code are kept, and the code stays 0.
    EXPECT_EQ(w.runValues().iOpcao_atalho, tef::LaunchOption::SendAndConfirm);
    EXPECT_EQ(w.runValues().sUsuario, QStringLiteral("OPERADOR1"));
    EXPECT_EQ(w.runValues().iCodigoLan, 0);
}

TEST(Launch, FecharClosesTheWindow)
{
    uitest::Seams seams;
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("11"), QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    w.show();
    ASSERT_TRUE(w.isVisible());
    // Button9 is the Fechar button, and clicking it hides the window.
    uitest::child<QPushButton>(w, "Button9")->click();
    EXPECT_FALSE(w.isVisible());
}

TEST(Layout, ControlsAreWhereTheOperatorsKnowThem)
{
    uitest::Seams seams;
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("11"), QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    // Each entry pairs a looked-up widget with its object name, its UTF-16 caption and its
    // geometry relative to its parent.
    struct ButtonCase
    {
        QPushButton* button;
        const char* name;
        const char16_t* caption;
        QRect geometry;
    };
    const ButtonCase buttons[] = {
        {uitest::child<QPushButton>(w, "Button7"), "Button7", u"Abre", {10, 14, 106, 35}},
        {uitest::child<QPushButton>(w, "Button4"), "Button4", u"Enviar", {119, 14, 106, 35}},
        {uitest::child<QPushButton>(w, "Button5"), "Button5", u"Consultar", {234, 16, 106, 35}},
        {uitest::child<QPushButton>(w, "btnRejeitar"), "btnRejeitar", u"Rejeitar", {346, 16, 106, 35}},
        {uitest::child<QPushButton>(w, "btnConsultaparametro"),
         "btnConsultaparametro",
         u"Consulta Parametro",
         {455, 14, 119, 34}},
        {uitest::child<QPushButton>(w, "btnEnviaParametro"),
         "btnEnviaParametro",
         u"Enviar Parametro",
         {580, 14, 104, 34}},
        {uitest::child<QPushButton>(w, "Button6"), "Button6", u"Enviar /Consultar", {688, 14, 121, 35}},
        {uitest::child<QPushButton>(w, "btnGera"), "btnGera", u"Gera", {821, 14, 110, 34}},
        {uitest::child<QPushButton>(w, "Button9"), "Button9", u"Fechar", {937, 14, 106, 35}},
        {uitest::child<QPushButton>(w, "btnCriarPagamento"),
         "btnCriarPagamento",
         u"Criar Pagamento",
         {450, 18, 120, 25}},
        {uitest::child<QPushButton>(w, "Button1"), "Button1", u"Gera e cosnulta", {576, 13, 147, 56}},
    };
    for (const ButtonCase& b : buttons) {
        // The lookup by the Latin-1 name must reach the same widget uitest::child returned.
        EXPECT_EQ(w.findChild<QPushButton*>(QString::fromLatin1(b.name)), b.button) << b.name;
        EXPECT_EQ(b.button->text(), QString::fromUtf16(b.caption)) << b.name;
        EXPECT_EQ(b.button->geometry(), b.geometry) << b.name;
    }
    EXPECT_EQ(uitest::child<QPushButton>(w, "btnRejeitar")->font().pointSize(), 10); // follows the window font
    EXPECT_EQ(uitest::child<QPushButton>(w, "Button4")->font().pixelSize(), 13);     // Tahoma buttons keep their own

    // The log lies over the wait panel in the same rectangle.
    const QObjectList& stack = uitest::child<QPlainTextEdit>(w, "MemoLog")->parentWidget()->children();
    // children() order is the stacking order, with later siblings painted on top, so the log lies
    // above the wait panel.
    EXPECT_GT(stack.indexOf(uitest::child<QPlainTextEdit>(w, "MemoLog")),
              stack.indexOf(uitest::child<QLabel>(w, "pAguarde")));
    EXPECT_EQ(uitest::child<QLabel>(w, "pAguarde")->text(), QStringLiteral("Aguarde"));
    // The log has a dark grey base colour, RGB 75, 75, 75.
    EXPECT_EQ(uitest::child<QPlainTextEdit>(w, "MemoLog")->palette().color(QPalette::Base), QColor(75, 75, 75));

    // The grid's 22 columns, in order, with the widths they have of their own.
    QAbstractItemModel* grid = uitest::child<QTableView>(w, "DBGrid1")->model();
    // All 22 columns exist before any data source is bound, with no rows.
    ASSERT_EQ(grid->columnCount(), 22);
    EXPECT_EQ(grid->headerData(0, Qt::Horizontal).toString(), QStringLiteral("CODIGO_LAN"));
    EXPECT_EQ(grid->headerData(21, Qt::Horizontal).toString(), QStringLiteral("USUARIO"));
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_EQ(uitest::child<QTableView>(w, "DBGrid1")->columnWidth(0), 50);
    EXPECT_EQ(uitest::child<QTableView>(w, "DBGrid1")->columnWidth(1), 80);
    EXPECT_EQ(uitest::child<QTableView>(w, "DBGrid1")->columnWidth(10), 100);
    EXPECT_EQ(uitest::child<QTableView>(w, "DBGrid1")->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The test page and its defaults.
    EXPECT_EQ(uitest::child<QTabWidget>(w, "PageControlexemplo")->tabText(0), QStringLiteral("Pagamentos"));
    // The test page's defaults; the client key must be exactly 13 lowercase hex characters.
    EXPECT_EQ(uitest::child<QLineEdit>(w, "edtPayPOSId")->text(), QStringLiteral("106"));
    EXPECT_EQ(uitest::child<QLineEdit>(w, "edtPayDescricao")->text(), QStringLiteral("Pagamento de teste"));
    EXPECT_EQ(uitest::child<QLineEdit>(w, "edtPayUniqueID")->geometry(), QRect(240, 19, 200, 23));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{13}$"))
                    .match(uitest::child<QLineEdit>(w, "edtPayChaveCliente")->text())
                    .hasMatch());
}

TEST(Launch, TheApiClientGetsTheBuiltInTokenOrTheEnvironmentsPlatform)
{
    uitest::Seams seams;
    const QStringList six{QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"),   QStringLiteral("SA-123"),
                          QStringLiteral("OPERADOR1"),        QStringLiteral("321"), QStringLiteral("1")};
    {
        uitest::launchWith(six);
        TfrmOrvalis w(uitest::launched());
        // Asserted first so the calls below never go through a null pointer.
        ASSERT_NE(uitest::child<api::TDTOrvalis>(w, "DTOrvalis1"), nullptr);
        // EXPECT_TRUE over a plain == reports only true or false on failure, so the token's value
        // never reaches the output.
        EXPECT_TRUE(uitest::child<api::TDTOrvalis>(w, "DTOrvalis1")->Token() ==
                    api::TDTOrvalis::builtInToken()); // never printed
        EXPECT_EQ(uitest::child<api::TDTOrvalis>(w, "DTOrvalis1")->BaseURL(), api::TDTOrvalis::builtInBaseURL());
    }
    // The variables are set between the two scopes, so only the second window sees them.
    qputenv("KAORVALIS_API_URL", "http://127.0.0.1:1/api/");
    qputenv("KAORVALIS_API_TOKEN", "sandbox-token");
    {
        uitest::launchWith(six);
        TfrmOrvalis w(uitest::launched());
        EXPECT_EQ(uitest::child<api::TDTOrvalis>(w, "DTOrvalis1")->BaseURL(),
                  QStringLiteral("http://127.0.0.1:1/api/"));
        // The token is again compared with EXPECT_TRUE so that its value is not printed.
        EXPECT_TRUE(uitest::child<api::TDTOrvalis>(w, "DTOrvalis1")->Token() == QStringLiteral("sandbox-token"));
    }
    // The variables are removed so later tests in the process get the built-in values again.
    qunsetenv("KAORVALIS_API_URL");
    qunsetenv("KAORVALIS_API_TOKEN");
}
