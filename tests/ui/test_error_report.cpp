#include "UiTestSupport.h"

#include "core/Error.h"
#include "ui/TApplication.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

using namespace kaorvalis::ui;

TEST(ErrorReport, AnExceptionFromAnEventHandlerIsReportedAndTheProgramGoesOn)
{
    uitest::Seams seams;
    QPushButton button;
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, &button, [&] {
        ++clicks;
        throw kaorvalis::Error(QStringLiteral("Pagamento não encontrado\r321"));
    });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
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
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("disk full"); });
    QTimer::singleShot(10, qApp, [&] { after = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return after; }, 5000));
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("disk full"));
    EXPECT_EQ(seams.errors[0].typeName, QStringLiteral("std::runtime_error"));
}

TEST(ErrorReport, TheDialogOffersTheDetailsToCopy)
{
    uitest::FixedClock clock(QDateTime(QDate(2025, 8, 5), QTime(14, 30, 5)));
    ErrorReport dialog(
        {QStringLiteral("kaorvalis::ConvertError"), QStringLiteral("'abc' is not a valid integer value")});
    EXPECT_TRUE(dialog.detailsText().startsWith(
        QStringLiteral("Tipo: kaorvalis::ConvertError\nMensagem: 'abc' is not a valid integer value\n")));
    EXPECT_TRUE(dialog.detailsText().endsWith(QStringLiteral("\nData: 2025-08-05T14:30:05")))
        << dialog.detailsText().toStdString();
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
    qApp->setStyleSheet(QString());
}

TEST(Style, AStyleThatCannotBeAppliedShowsTheErrorBoxAndKeepsTheDefaultLook)
{
    uitest::Seams seams;
    std::vector<MessageBox::Kind> kinds;
    MessageBox::setHandler([&](const QString& text, MessageBox::Kind kind) {
        seams.messages.append(text);
        kinds.push_back(kind);
    });
    EXPECT_FALSE(applyStyle(QStringLiteral("Luna"), QStringLiteral(":/styles/missing.qss")));
    EXPECT_EQ(seams.messages, QStringList{QStringLiteral("Style 'Luna' not found")});
    EXPECT_EQ(kinds, std::vector<MessageBox::Kind>{MessageBox::Kind::Error});
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}
