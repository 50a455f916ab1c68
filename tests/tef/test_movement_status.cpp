// The STATUS letters a movement can hold, read and written as the ERP spells them.
#include "tef/MovementStatus.h"

#include <gtest/gtest.h>

using namespace kaorvalis::tef;

// Round-trips each MovementStatus through its one-letter spelling: statusLetter must give the
// letter, statusOf must read it back, and isSettled must hold only for Paid, Rejected and
// Cancelled. Blank is spelled as the empty text. The second test feeds lowercase, unknown, padded
// and two-letter texts and expects no status for each, so the match is exact and case-sensitive.
TEST(MovementStatus, LettersReadBackAsTheirStatus)
{
    const struct
    {
        const char16_t* letter;
        MovementStatus status;
        bool settled;
    } cases[] = {
        {u"", MovementStatus::Blank, false},    {u"G", MovementStatus::Generated, false},
        {u"E", MovementStatus::Sent, false},    {u"P", MovementStatus::Paid, true},
        {u"R", MovementStatus::Rejected, true}, {u"C", MovementStatus::Cancelled, true},
    };
    for (const auto& c : cases) {
        const QString letter = QString::fromUtf16(c.letter);
        EXPECT_EQ(statusLetter(c.status), letter);
        EXPECT_EQ(statusOf(letter), c.status) << letter.toStdString();
        EXPECT_EQ(isSettled(c.status), c.settled) << letter.toStdString();
    }
}

TEST(MovementStatus, OtherTextsNameNoStatus)
{
    for (const char16_t* text : {u"p", u"X", u"E ", u" P", u"PC"}) {
        EXPECT_EQ(statusOf(QString::fromUtf16(text)), std::nullopt);
    }
}
