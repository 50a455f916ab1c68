// The window's handlers as the toolkit calls them: what one throws is reported by the handler
// itself and never travels through the toolkit's dispatch, and the window goes on; what arrives
// during an operation (a close, a click on the other controls) waits for its end.
#include "MovementTestSupport.h"

#include <QCoreApplication>
#include <QTabWidget>
#include <QTimer>

#include <stdexcept>

using namespace kaorvalis;
using namespace kaorvalis::ui;
using namespace kaorvalis::ui::uitest;
using tef::testing::PaymentAnswer;

namespace {

const QString kHttp500 = QStringLiteral("HTTP/1.1 500 Internal Server Error");

class Handlers : public MovementWindow
{
protected:
    template <typename T = QWidget> T* child(const char* name) const { return uitest::child<T>(*w, name); }

    /// The window with the developer page shown, as the maker shows it for his own tests.
    void openWithDeveloperPage(int launchCode = 1)
    {
        open(QStringLiteral("erp"), launchCode);
        child("PageControlexemplo")->setVisible(true);
        w->show();
    }
};

struct ThrowingCase
{
    const char* name;
    const char* button;
    std::string failingPath;
};

void PrintTo(const ThrowingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ThrowingHandler : public Handlers, public ::testing::WithParamInterface<ThrowingCase>
{
};

} // namespace

// QAbstractButton::click() emits its signal without the application's notify(): an exception
// the handler let go would come out of click() here.
TEST_P(ThrowingHandler, ReportsItselfAndTheWindowGoesOn)
{
    const ThrowingCase& c = GetParam();
    openWithDeveloperPage();
    failWith500(c.failingPath);
    auto* button = child<QPushButton>(c.button);
    ASSERT_NE(button, nullptr);

    EXPECT_NO_THROW(button->click());
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, kHttp500);
    EXPECT_TRUE(seams.criticalLogs.isEmpty()) << seams.criticalLogs.join(u'|').toStdString();

    // The same click works again and the button bar takes clicks.
    EXPECT_NO_THROW(button->click());
    EXPECT_EQ(seams.errors.size(), 2u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_FALSE(w->operationRunning());
    EXPECT_TRUE(child("Panel1")->isEnabled());
    EXPECT_TRUE(child("PageControlexemplo")->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Buttons, ThrowingHandler,
                         ::testing::Values(ThrowingCase{"GeraEConsulta", "Button1", "/api/pagamentos"},
                                           ThrowingCase{"ProcessaRetorno", "Button3",
                                                        "/api/pagamentos/by-uniqueid/752"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The launch's action runs from the first showing's timer: its failure is reported there.
TEST_F(Handlers, TheFirstActivationReportsItsFailureItself)
{
    open(QStringLiteral("erp"), 9, QStringLiteral("5"));
    // The second pause is the loop's send step: movement 9 was sent already.
    kaorvalis::seams::setSleepHandler([this](int ms) {
        sleeps.push_back(ms);
        if (sleeps.size() == 2) {
            throw kaorvalis::Error(QStringLiteral("falha no disco"));
        }
    });
    w->show();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("falha no disco"));
    EXPECT_TRUE(seams.criticalLogs.isEmpty()) << seams.criticalLogs.join(u'|').toStdString();
    EXPECT_FALSE(w->operationRunning());
    EXPECT_TRUE(w->isVisible());
}

// The last resort: an exception from a handler that is not the window's still reaches the
// report, and the log names it as a fault.
TEST(Dispatch, AnExceptionReachingItIsLoggedAndReported)
{
    Seams seams;
    QTimer::singleShot(0, qApp, [] { throw std::runtime_error("disk full"); });
    QCoreApplication::processEvents();
    ASSERT_EQ(seams.errors.size(), 1u);
    EXPECT_EQ(seams.errors[0].message, QStringLiteral("disk full"));
    ASSERT_EQ(seams.criticalLogs.size(), 1);
    EXPECT_EQ(seams.criticalLogs[0],
              QStringLiteral("An exception reached the event dispatch: std::runtime_error: disk full"));
}

// The window manager's close arrives during a pause of an operation: refused then, since the
// tables would go from under the operation, and carried out once it has ended.
TEST_F(Handlers, ACloseDuringAnOperationIsCarriedOutAfterIt)
{
    open(QStringLiteral("erp"), 10);
    answerDetail(tef::testing::authorisedPayment(102));
    w->show();
    std::vector<bool> visibleAfterClose;
    kaorvalis::seams::setSleepHandler([&](int ms) {
        sleeps.push_back(ms);
        if (sleeps.size() == 1) {
            w->close();
            visibleAfterClose.push_back(w->isVisible());
        }
    });

    child<QPushButton>("btnConsultaparametro")->click();
    EXPECT_EQ(visibleAfterClose, std::vector<bool>{true});
    expectRow(10, {{QStringLiteral("STATUS"), QStringLiteral("P")}});

    for (int i = 0; i < 5 && w->isVisible(); ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->findChild<table::Table*>(QStringLiteral("adtTEFMOV"))->isOpen());
    EXPECT_TRUE(seams.errors.empty());
}

// The developer page and the button bar hold still for each other's operations.
TEST_F(Handlers, TheDeveloperPageAndTheButtonBarWaitForEachOther)
{
    openWithDeveloperPage(10);
    answerDetail(tef::testing::authorisedPayment(752));
    answerDetail(tef::testing::authorisedPayment(102));
    std::vector<bool> barDuringPage;
    MessageBox::setHandler([&](const QString& text, MessageBox::Kind) {
        seams.messages.append(text);
        barDuringPage.push_back(child("Panel1")->isEnabled() || child("DBGrid1")->isEnabled());
    });
    std::vector<bool> pageDuringBar;
    kaorvalis::seams::setSleepHandler([&](int) { pageDuringBar.push_back(child("PageControlexemplo")->isEnabled()); });

    child<QPushButton>("Button3")->click();
    child<QPushButton>("btnConsultaparametro")->click();

    EXPECT_EQ(barDuringPage, std::vector<bool>{false});
    ASSERT_FALSE(pageDuringBar.empty());
    EXPECT_EQ(pageDuringBar, std::vector<bool>(pageDuringBar.size(), false));
    EXPECT_TRUE(child("PageControlexemplo")->isEnabled() && child("Panel1")->isEnabled());
    EXPECT_TRUE(seams.errors.empty());
}
