/*
 * Tests string helpers and application shutdown: SoNumeros keeps ASCII digits, Direita takes
 * trailing UTF-16 code units, and FinalizarAplicacao either takes the hard exit or quits the Qt
 * event loop. The hard exit goes through seams::setHardExitHandler, so a test can record the exit
 * code instead of ending the process. Each test puts back an empty handler when it is done.
 */
#include "core/Seams.h"
#include "core/eFuncoes2019.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

using namespace kaorvalis;

struct SoNumerosCase
{
    QString in;
    QString out;
};

class SoNumerosTest : public ::testing::TestWithParam<SoNumerosCase>
{
};

TEST_P(SoNumerosTest, KeepsOnlyAsciiDigitsInOrder)
{
    EXPECT_EQ(SoNumeros(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoNumerosTest,
                         ::testing::Values(SoNumerosCase{QStringLiteral("C:\\ERP\\FIRMA066"), QStringLiteral("066")},
                                           SoNumerosCase{QStringLiteral("C:\\erp9\\loja12"), QStringLiteral("912")},
                                           SoNumerosCase{QStringLiteral("abc"), QString()},
                                           SoNumerosCase{QString(), QString()},
                                           SoNumerosCase{QStringLiteral("-1.5 e+2"), QStringLiteral("152")},
                                           // Arabic-Indic and full-width digits are not 0-9.
                                           SoNumerosCase{QString::fromUtf16(u"7\u0663\uFF151"), QStringLiteral("71")}));

struct DireitaCase
{
    QString in;
    int n;
    QString out;
};

class DireitaTest : public ::testing::TestWithParam<DireitaCase>
{
};

TEST_P(DireitaTest, TakesTheLastCodeUnits)
{
    EXPECT_EQ(Direita(GetParam().in, GetParam().n), GetParam().out);
}

// A count of zero or less gives an empty string, and a count past the length gives the whole
// string, so "ab" with 5 gives "ab".
INSTANTIATE_TEST_SUITE_P(Cases, DireitaTest,
                         ::testing::Values(DireitaCase{QStringLiteral("2025-08-14"), 2, QStringLiteral("14")},
                                           DireitaCase{QStringLiteral("ab"), 2, QStringLiteral("ab")},
                                           DireitaCase{QStringLiteral("ab"), 5, QStringLiteral("ab")},
                                           DireitaCase{QStringLiteral("abc"), 0, QString()},
                                           DireitaCase{QStringLiteral("abc"), -1, QString()},
                                           DireitaCase{QString(), 0, QString()}, DireitaCase{QString(), -3, QString()},
                                           // A surrogate pair is two code units: the count cuts it.
                                           DireitaCase{QString::fromUtf16(u"x\U0001F600"), 1,
                                                       QString::fromUtf16(u"\xDE00")}));

TEST(FinalizarAplicacao, ModeOneTakesTheHardEnd)
{
    std::vector<int> codes;
    // The handler takes the place of ending the process, so mode 1 shows up as one recorded call
    // with code 0 while the test goes on.
    seams::setHardExitHandler([&](int code) { codes.push_back(code); });
    FinalizarAplicacao(1);
    // The lambda captures a local vector, so it is cleared here before later tests could call it.
    seams::setHardExitHandler({});
    EXPECT_EQ(codes, std::vector<int>{0});
}

TEST(FinalizarAplicacao, OtherModesQuitTheEventLoopAfterTheCurrentEvent)
{
    int argc = 1;
    char name[] = "core_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    bool handlerFinished = false;
    bool hardEnd = false;
    seams::setHardExitHandler([&](int) { hardEnd = true; });
    // The call runs inside a queued event; handlerFinished shows FinalizarAplicacao(0) came back
    // to its caller, and exec returning 0 shows the loop quit normally.
    QTimer::singleShot(0, &app, [&] {
        FinalizarAplicacao(0);
        handlerFinished = true;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If the loop never quits, this ends it after five seconds with code 7, which fails the exec
    // check instead of hanging the suite.
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&] { app.exit(7); });
    watchdog.start(5000);
    EXPECT_EQ(app.exec(), 0);
    seams::setHardExitHandler({});
    EXPECT_TRUE(handlerFinished);
    EXPECT_FALSE(hardEnd);
}
