/*
 * Checks the text-to-integer conversions: parseInt32 answers an optional 32-bit value, StrToInt
 * throws ConvertError whose message() and what() carry the same text, and StrToIntDef answers its
 * default for text that is not a number. The table pins which leading signs, spaces and hex
 * prefixes are read and which inputs give nothing.
 */
#include "core/Conversions.h"
#include "core/Error.h"

#include <gtest/gtest.h>

using namespace kaorvalis;

struct IntCase
{
    const char16_t* text;
    std::optional<std::int32_t> value;
};

class ParseInt32Test : public ::testing::TestWithParam<IntCase>
{
};

TEST_P(ParseInt32Test, ReadsWholeNumbersLikeTheErpToolkit)
{
    EXPECT_EQ(parseInt32(QString::fromUtf16(GetParam().text)), GetParam().value);
}

// Leading spaces are read but trailing spaces, tabs and non-ASCII digits are not. Hex after $
// fills all 32 bits as a pattern, so $FFFFFFFF gives -1, while decimal 2147483648 overflows to
// nothing and $100000000 needs a ninth hex digit and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseInt32Test,
    ::testing::Values(IntCase{u"5", 5}, IntCase{u"-1", -1}, IntCase{u"+12", 12}, IntCase{u"  321", 321},
                      IntCase{u"007", 7}, IntCase{u"2147483647", 2147483647}, IntCase{u"-2147483648", INT32_MIN},
                      IntCase{u"2147483648", std::nullopt}, IntCase{u"-2147483649", std::nullopt}, IntCase{u"$FF", 255},
                      IntCase{u"0x10", 16}, IntCase{u"$FFFFFFFF", -1}, IntCase{u"$100000000", std::nullopt},
                      IntCase{u"abc", std::nullopt}, IntCase{u"", std::nullopt}, IntCase{u" ", std::nullopt},
                      IntCase{u"-", std::nullopt}, IntCase{u"$", std::nullopt}, IntCase{u"5 ", std::nullopt},
                      IntCase{u"1.5", std::nullopt}, IntCase{u"1,5", std::nullopt}, IntCase{u"\u0665", std::nullopt},
                      IntCase{u"\t5", std::nullopt}));

TEST(StrToInt, RaisesTheToolkitsConversionMessage)
{
    try {
        StrToInt(QStringLiteral("abc"));
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("'abc' is not a valid integer value"));
        EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
}

TEST(StrToIntDef, AnswersTheDefaultForText)
{
    EXPECT_EQ(StrToIntDef(QStringLiteral("x"), 1), 1);
    EXPECT_EQ(StrToIntDef(QStringLiteral("3"), 1), 3);
}
