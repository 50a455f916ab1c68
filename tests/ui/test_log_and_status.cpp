/*
 * Tests the main window's status bar and its log memo by launching it from six run parameters
 * through the test seams, the first being the company folder and the second the option. The status
 * tests check each of the nine panels' text and width. The log tests drive AddLog, LimparLog,
 * showLogTop and the wait panel and read the result back through logLines and the MemoLog widget.
 * Each test builds a fresh uitest::Seams before the window, so the window is created over seams
 * the test controls.
 */
#include "UiTestSupport.h"

#include "tef/Reports.h"

#include "core/eFuncoes2019.h"
#include "ui/TfrmOrvalis.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>

using namespace kaorvalis;
using namespace kaorvalis::ui;

namespace {

// One row of the parameterised status test: the folder passed as the first run parameter and the
// text panel 0 must then show.
struct FolderCase
{
    QString folder;
    QString panel0;
};

class StatusBarCompany : public ::testing::TestWithParam<FolderCase>
{
};

} // namespace

// Panel 0 keeps only the folder's digits, in order, after "Empresa: ".
TEST_P(StatusBarCompany, ShowsTheDigitsOfTheCompanyFolder)
{
    uitest::Seams seams;
    uitest::launchWith({GetParam().folder, QStringLiteral("5"), QStringLiteral("SA-123"), QStringLiteral("OPERADOR1"),
                        QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    EXPECT_EQ(uitest::statusPanelText(w, 0), GetParam().panel0);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, StatusBarCompany,
    ::testing::Values(FolderCase{QStringLiteral("C:\\ERP\\EMPRESA07"), QStringLiteral("Empresa: 07")},
                      FolderCase{QStringLiteral("C:\\erp9\\loja12"), QStringLiteral("Empresa: 912")},
                      FolderCase{QStringLiteral("/srv/erp/loja"), QStringLiteral("Empresa: ")}));

TEST(StatusBar, ShowsTheRunValuesOnce)
{
    uitest::Seams seams;
    // The fixed clock sets the date panel one second before midnight, and the expectation formats
    // that same date with the system locale's short format. Both sides therefore agree on any
    // machine locale.
    uitest::FixedClock clock(QDateTime(QDate(2025, 8, 5), QTime(23, 59, 59)));
    uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("5"), QStringLiteral("SA-123"),
                        QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
    TfrmOrvalis w(uitest::launched());
    // The nine panels in order: company, date, "OP:" plus the option, then the third parameter,
    // the executable's version and the operator. The last three stay empty.
    const QStringList expected{QStringLiteral("Empresa: 01"),
                               QLocale::system().toString(QDate(2025, 8, 5), QLocale::ShortFormat),
                               QStringLiteral("OP:5"),
                               QStringLiteral("SA-123"),
                               VersaoExe(),
                               QStringLiteral("OPERADOR1"),
                               QString(),
                               QString(),
                               QString()};
    for (int panel = 0; panel < 9; ++panel) {
        EXPECT_EQ(uitest::statusPanelText(w, panel), expected[panel]) << panel;
    }
    // Fixed pixel widths of the nine panels, read from the labels named StatusBar1Panel0 to
    // StatusBar1Panel8.
    const int widths[] = {300, 100, 50, 60, 100, 100, 100, 100, 50};
    for (int panel = 0; panel < 9; ++panel) {
        EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("StatusBar1Panel%1").arg(panel))->width(), widths[panel]);
    }
}

class Log : public ::testing::Test
{
protected:
    // Every log test starts from a window launched with option 11 and the same other parameters.
    Log()
    {
        uitest::launchWith({QStringLiteral("C:\\ERP\\FIRMA01"), QStringLiteral("11"), QStringLiteral("SA-123"),
                            QStringLiteral("OPERADOR1"), QStringLiteral("321"), QStringLiteral("1")});
        w = std::make_unique<TfrmOrvalis>(uitest::launched());
    }
    // seams is declared before w, so it is built first and destroyed last, and the window never
    // outlives the seams it was created over.
    uitest::Seams seams;
    std::unique_ptr<TfrmOrvalis> w;
};

TEST_F(Log, AddLogAppendsLinesUnchanged)
{
    w->AddLog(QStringLiteral("PAGAMENTO CRIADO"));
    // An empty text in the middle still counts as a line, and the spaces around the third text are
    // kept.
    w->AddLog(QString());
    w->AddLog(QStringLiteral("  Valor: 10,50  "));
    EXPECT_EQ(uitest::logLines(*w),
              (QStringList{QStringLiteral("PAGAMENTO CRIADO"), QString(), QStringLiteral("  Valor: 10,50  ")}));
}

TEST_F(Log, AnEmptyTextAddsOneBlankLine)
{
    w->AddLog(QString());
    EXPECT_EQ(uitest::logLines(*w), QStringList{QString()});
}

TEST_F(Log, LimparLogEmptiesTheLogAlsoWhenEmpty)
{
    // Clearing a log that is already empty is also expected to leave no lines.
    w->LimparLog();
    EXPECT_EQ(uitest::logLines(*w), QStringList());
    w->AddLog(QStringLiteral("a"));
    w->LimparLog();
    EXPECT_EQ(uitest::logLines(*w), QStringList());
    // Checks the widget's raw text as well, so no leftover newline survives the clear.
    EXPECT_EQ(uitest::child<QPlainTextEdit>(*w, "MemoLog")->toPlainText(), QString());
}

TEST_F(Log, SeparatorIsThirtySevenEqualsSigns)
{
    w->AddLog(tef::logSeparator());
    ASSERT_EQ(uitest::logLines(*w).size(), 1);
    // The separator from tef::logSeparator is one line of exactly 37 '=' characters.
    EXPECT_EQ(uitest::logLines(*w)[0], QString(37, QLatin1Char('=')));
}

TEST_F(Log, TextTheOperatorTypedKeepsItsOwnLine)
{
    w->AddLog(QStringLiteral("a"));
    // The operator's text goes straight into the memo at its end. AddLog must still keep "a",
    // "typed" and "b" as three separate lines.
    uitest::child<QPlainTextEdit>(*w, "MemoLog")->moveCursor(QTextCursor::End);
    uitest::child<QPlainTextEdit>(*w, "MemoLog")->insertPlainText(QStringLiteral("typed"));
    w->AddLog(QStringLiteral("b"));
    EXPECT_EQ(uitest::logLines(*w), (QStringList{QStringLiteral("a"), QStringLiteral("typed"), QStringLiteral("b")}));
}

TEST_F(Log, WaitPanelComesOverTheLogAndGoesAgain)
{
    w->showWaitPanel();
    // Qt stacks siblings in their parent's children order, later ones drawn on top, so the wait
    // label must come after the memo in that list.
    const QObjectList& stack = uitest::child<QPlainTextEdit>(*w, "MemoLog")->parentWidget()->children();
    EXPECT_GT(stack.indexOf(uitest::child<QLabel>(*w, "pAguarde")),
              stack.indexOf(uitest::child<QPlainTextEdit>(*w, "MemoLog")));
    EXPECT_FALSE(uitest::child<QLabel>(*w, "pAguarde")->isHidden());
    w->hideWaitPanel();
    EXPECT_TRUE(uitest::child<QLabel>(*w, "pAguarde")->isHidden());
}

TEST_F(Log, ShowLogTopPutsTheCaretOnTheFirstCharacter)
{
    // 200 lines give the memo enough text to scroll, so a caret at position 0 shows that
    // showLogTop moved it back to the start.
    for (int i = 0; i < 200; ++i) {
        w->AddLog(QStringLiteral("linha %1").arg(i));
    }
    w->showLogTop();
    EXPECT_EQ(uitest::child<QPlainTextEdit>(*w, "MemoLog")->textCursor().position(), 0);
}
