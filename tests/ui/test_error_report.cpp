/*
 * Checks that exceptions thrown from event handlers and timers land in the seams' error list with
 * their message and type name while event processing goes on. It also checks what the error dialog
 * offers to copy and which buttons it has, and how a style sheet is applied from resources or
 * refused with an error message. Last, the yes/no question box answers yes only to an explicit
 * click on its yes button. The question cases drive the real modal box from a zero-delay timer
 * that fires inside ask's own event loop.
 */
#include "UiTestSupport.h"

#include "core/Error.h"
#include "ui/MessageBox.h"
#include "ui/TApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <ostream>
#include <stdexcept>

using namespace kaorvalis::ui;

TEST(ErrorReport, AnExceptionFromAnEventHandlerIsReportedAndTheProgramGoesOn)
{
    // The assertions read the reports from this object's errors list.
    uitest::Seams seams;
    QPushButton button;
    int clicks = 0;
    // The button itself is the context object, and the handler counts before it throws, so clicks
    // counts every entry into the handler even though each one ends in an exception.
    QObject::connect(&button, &QPushButton::clicked, &button, [&] {
        ++clicks;
        // The carriage return stays in the message, and the exact comparison below shows that the
        // report keeps it verbatim.
        throw kaorvalis::Error(QStringLiteral("Pagamento não encontrado\r321"));
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // A second click only reaches the handler if the first exception left event processing
    // running, so clicks must be 2 and there must be two reports.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(seams.errors.size(), 2u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("Pagamento não encontrado\r321"));
    EXPECT_EQ(seams.errors[0].typeName, QStringLiteral("kaorvalis::Error"));
}

TEST(ErrorReport, ForeignExceptionsFromTimersAreReportedToo)
{
    uitest::Seams seams;
    bool after = false;
    // A standard-library exception from a zero-delay timer; the 10 ms timer can only set after if
    // the loop outlived the throw.
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("disk full"); });
    QTimer::singleShot(10, qApp, [&] { after = true; });
    // qWaitFor spins the event loop for up to 5000 ms until after is true.
    EXPECT_TRUE(QTest::qWaitFor([&] { return after; }, 5000));
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("disk full"));
    EXPECT_EQ(seams.errors[0].typeName, QStringLiteral("std::runtime_error"));
}

TEST(ErrorReport, TheDialogOffersTheDetailsToCopy)
{
    // The fixed clock pins the time the dialog stamps, which gives the ISO form
    // 2025-08-05T14:30:05 checked at the end of the details.
    uitest::FixedClock clock(QDateTime(QDate(2025, 8, 5), QTime(14, 30, 5)));
    ErrorReport dialog(
        {QStringLiteral("kaorvalis::ConvertError"), QStringLiteral("'abc' is not a valid integer value")});
    // Only the opening Tipo and Mensagem lines and the closing Data line are fixed, so other lines
    // may sit between them.
    EXPECT_TRUE(dialog.detailsText().startsWith(
        QStringLiteral("Tipo: kaorvalis::ConvertError\nMensagem: 'abc' is not a valid integer value\n")));
    EXPECT_TRUE(dialog.detailsText().endsWith(QStringLiteral("\nData: 2025-08-05T14:30:05")))
        << dialog.detailsText().toStdString();
    // Captions are gathered from every child push button, wherever it sits in the dialog.
    auto buttons = dialog.findChildren<QPushButton*>();
    QStringList captions;
    for (auto* b : buttons) {
        captions << b->text();
    }
    EXPECT_TRUE(captions.contains(QStringLiteral("Copiar")));
    EXPECT_TRUE(captions.contains(QStringLiteral("Continuar")));
}

TEST(Style, LunaIsCarriedAmongTheResources)
{
    uitest::Seams seams;
    EXPECT_TRUE(applyLunaStyle());
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    EXPECT_TRUE(seams.messages.isEmpty());
    // The application style sheet is process-wide, so it is cleared here to let later tests start
    // from the default look.
    qApp->setStyleSheet(QString());
}

TEST(Style, AStyleThatCannotBeAppliedShowsTheErrorBoxAndKeepsTheDefaultLook)
{
    uitest::Seams seams;
    std::vector<MessageBox::Kind> kinds;
    // This handler replaces the default one so the message kind can be recorded along with the
    // text.
    MessageBox::setHandler([&](const QString& text, MessageBox::Kind kind) {
        seams.messages.append(text);
        kinds.push_back(kind);
    });
    // A missing resource makes applyStyle return false and produce one Error-kind message naming
    // the style, and the application style sheet stays empty.
    EXPECT_FALSE(applyStyle(QStringLiteral("Luna"), QStringLiteral(":/styles/missing.qss")));
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Style 'Luna' not found")});
    EXPECT_EQ(kinds, std::vector<MessageBox::Kind>{MessageBox::Kind::Error});
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

namespace {

// One scripted reply to the question box: name gives the test name, answer operates the box and
// yes is the result ask must return.
struct QuestionCase
{
    const char* name;
    std::function<void(QMessageBox&)> answer;
    bool yes;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const QuestionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Question : public ::testing::TestWithParam<QuestionCase>
{
};

} // namespace

// The real question box: "Sim" and "Não", and only an explicit "Sim" answers yes.
TEST_P(Question, AnswersYesOnlyOnSim)
{
    const QuestionCase& c = GetParam();
    QStringList buttons;
    QString defaultButton;
    // The zero-delay timer fires only once ask's modal loop runs, when the box is the active modal
    // widget.
    QTimer::singleShot(0, qApp, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons()) {
            buttons.append(b->text());
        }
        // The default button's caption is recorded, or an empty string if there is none.
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        c.answer(*box);
    });
    EXPECT_EQ(MessageBox::ask(QStringLiteral("Cancelar na plataforma e enviar um novo pagamento?")), c.yes);
    buttons.sort();
    // Sorting makes the check independent of the order the box lays its buttons out in.
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Não"), QStringLiteral("Sim")}));
    // Since Não is the default, pressing Return answers no.
    EXPECT_EQ(defaultButton, QStringLiteral("Não"));
}

// Clicking Yes gives true, while No, Return and Escape give false. The case names are ASCII
// because gtest parameter names may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Question,
    ::testing::Values(QuestionCase{"Sim", [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, true},
                      QuestionCase{"Nao", [](QMessageBox& b) { b.button(QMessageBox::No)->click(); }, false},
                      QuestionCase{"Return", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); }, false},
                      QuestionCase{"Escape", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, false}),
    [](const auto& info) { return std::string(info.param.name); });
