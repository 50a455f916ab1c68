/*
 * Tests the four typed member readers and the URL encoder against tables of inputs. Each
 * ReaderCase row gives the JSON text of member "v". The parameterized test wraps that text in an
 * object, parses it with parseJson, and reads it back through JSONStr, JSONInt, JSONBool and
 * JSONFloat, comparing each result with the row. Separate tests cover a null object,
 * case-sensitive member names and a non-default QLocale. A second table checks which characters
 * TDTOrvalis::URLEncode percent-escapes.
 */
#include "api/JsonReaders.h"
#include "api/TDTOrvalis.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QScopeGuard>
#include <QString>

using namespace kaorvalis::api;
using namespace Qt::StringLiterals;

namespace {

// One row of the reader table, holding the expected result of each reader for the same member
// text.
struct ReaderCase
{
    const char* name;
    const char16_t* member; // the JSON text of the member "v", or nullptr for no member
    // Expected JSONStr result, which is empty where the member is missing, null, an object or an
    // array.
    const char16_t* str;
    // Expected JSONInt result, which is 0 wherever the text is not a whole number fitting in 32
    // bits; "2147483648" is one past INT32_MAX and gives 0.
    std::int32_t integer;
    // Expected JSONBool result; in this table it is true only for the literal true and for the
    // strings "True" and "TRUE", while the number 1, "yes" and " true" give false.
    bool boolean;
    // Expected JSONFloat result; a decimal point, an exponent and a leading plus sign are
    // accepted, while comma decimals, "inf" and "$10" give 0.
    long double floating;
};

// Lets gtest name a failing row by its name instead of printing the struct's bytes.
void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderTest : public ::testing::TestWithParam<ReaderCase>
{
};

} // namespace

TEST_P(ReaderTest, ReadsTheMemberLikeEveryAnswerParser)
{
    const ReaderCase& c = GetParam();
    // A second "v" follows the tested one, so every row also checks that the readers take the
    // first of duplicate members; if the last one were taken, every JSONStr check would see
    // "second".
    const QString text = c.member ? uR"({"v":)"_s + QString::fromUtf16(c.member) + uR"(,"v":"second"})"_s : u"{}"_s;
    const auto object = parseJson(text);
    // Ends the row if the text does not parse, because the result is dereferenced below.
    ASSERT_TRUE(object) << text.toStdString();
    EXPECT_EQ(JSONStr(&*object, u"v"), QString::fromUtf16(c.str));
    EXPECT_EQ(JSONInt(&*object, u"v"), c.integer);
    EXPECT_EQ(JSONBool(&*object, u"v"), c.boolean);
    EXPECT_EQ(JSONFloat(&*object, u"v"), c.floating);
}

// The "LiteralKept" and "StringFraction" rows show that JSONStr returns a number's text as
// written, 10.50 rather than 10.5, whether the member is a number or a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderTest,
    ::testing::Values(ReaderCase{"Missing", nullptr, u"", 0, false, 0.0L},
                      ReaderCase{"Null", u"null", u"", 0, false, 0.0L},
                      ReaderCase{"Integer", u"12", u"12", 12, false, 12.0L},
                      ReaderCase{"StringHoldingInteger", uR"("12")", u"12", 12, false, 12.0L},
                      ReaderCase{"SignAndBlanks", uR"("  -7")", u"  -7", -7, false, -7.0L},
                      ReaderCase{"Fraction", u"12.5", u"12.5", 0, false, 12.5L},
                      ReaderCase{"LiteralKept", u"10.50", u"10.50", 0, false, 10.5L},
                      ReaderCase{"StringFraction", uR"("10.50")", u"10.50", 0, false, 10.5L},
                      ReaderCase{"Exponent", u"1e2", u"1e2", 0, false, 100.0L},
                      ReaderCase{"Overflow", u"2147483648", u"2147483648", 0, false, 2147483648.0L},
                      ReaderCase{"Minimum", u"-2147483648", u"-2147483648", INT32_MIN, false, -2147483648.0L},
                      ReaderCase{"HexIsNoInteger", uR"("$10")", u"$10", 0, false, 0.0L},
                      ReaderCase{"HugeLiteral", u"1e400", u"1e400", 0, false, 1e400L},
                      ReaderCase{"EmptyString", uR"("")", u"", 0, false, 0.0L},
                      ReaderCase{"Text", uR"("abc")", u"abc", 0, false, 0.0L},
                      ReaderCase{"CommaDecimal", uR"("10,5")", u"10,5", 0, false, 0.0L},
                      ReaderCase{"InfinityText", uR"("inf")", u"inf", 0, false, 0.0L},
                      ReaderCase{"PlusSign", uR"("+2.5")", u"+2.5", 0, false, 2.5L},
                      ReaderCase{"LiteralTrue", u"true", u"true", 0, true, 0.0L},
                      ReaderCase{"LiteralFalse", u"false", u"false", 0, false, 0.0L},
                      ReaderCase{"StringTrueMixedCase", uR"("True")", u"True", 0, true, 0.0L},
                      ReaderCase{"StringTRUE", uR"("TRUE")", u"TRUE", 0, true, 0.0L},
                      ReaderCase{"NumberOne", u"1", u"1", 1, false, 1.0L},
                      ReaderCase{"StringYes", uR"("yes")", u"yes", 0, false, 0.0L},
                      ReaderCase{"TrueWithBlank", uR"(" true")", u" true", 0, false, 0.0L},
                      ReaderCase{"Object", uR"({"a":1})", u"", 0, false, 0.0L},
                      ReaderCase{"Array", u"[1]", u"", 0, false, 0.0L},
                      ReaderCase{"DecodedString", uR"("a\u00e7\/")", u"a\u00e7/", 0, false, 0.0L}));

// Every reader accepts a null object pointer and returns its default: an empty string, 0, false or
// 0.0.
TEST(Readers, AbsentObjectGivesDefaults)
{
    EXPECT_EQ(JSONStr(nullptr, u"v"), QString());
    EXPECT_EQ(JSONInt(nullptr, u"v"), 0);
    EXPECT_FALSE(JSONBool(nullptr, u"v"));
    EXPECT_EQ(JSONFloat(nullptr, u"v"), 0.0L);
}

TEST(Readers, MemberNamesAreCaseSensitive)
{
    // Only "Id" exists, so the lowercase lookup misses and JSONInt falls back to 0.
    const auto object = parseJson(uR"({"Id":5})");
    EXPECT_EQ(JSONInt(&*object, u"id"), 0);
}

TEST(Readers, NumbersIgnoreTheUsersLocale)
{
    // Saves the current default so the guard can restore it at scope exit, which keeps later tests
    // unaffected by the locale switch.
    const QLocale previous;
    // Brazilian Portuguese uses comma decimals and dot grouping, so a locale-sensitive conversion
    // would accept "1.234,5" and misread "10.50".
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    const auto object = parseJson(uR"({"v":"10.50","w":"1.234,5"})");
    EXPECT_EQ(JSONFloat(&*object, u"v"), 10.5L);
    EXPECT_EQ(JSONFloat(&*object, u"w"), 0.0L);
    // Serialising follows the same rule and writes a dot decimal even under this locale.
    EXPECT_EQ(JsonValue::floating(1234.56L).toJson(), u"1234.56");
}

namespace {

// One URL-encoding row, holding the input text and the exact expected output.
struct EncodeCase
{
    const char16_t* text;
    const char16_t* encoded;
};

class URLEncodeTest : public ::testing::TestWithParam<EncodeCase>
{
};

} // namespace

// Only the twenty characters of the second row are escaped, as uppercase %XX. Unreserved marks,
// other unsafe ASCII, controls, non-ASCII and even a lone surrogate pass through unchanged, and %
// itself is escaped, so "%41%" is not taken for an existing escape.
TEST_P(URLEncodeTest, EscapesTheTwentyReservedCharacters)
{
    EXPECT_EQ(TDTOrvalis::URLEncode(QString::fromUtf16(GetParam().text)), QString::fromUtf16(GetParam().encoded));
}

// The emoji row shows that a surrogate pair is left intact while the space after it still becomes
// %20.
INSTANTIATE_TEST_SUITE_P(Cases, URLEncodeTest,
                         ::testing::Values(EncodeCase{u"a b/c?d=1&e", u"a%20b%2Fc%3Fd%3D1%26e"},
                                           EncodeCase{u" !#$%&'()*+,/:;=?@[]",
                                                      u"%20%21%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D"},
                                           EncodeCase{u"-_.~\u00e3\"<>\\^`{|}", u"-_.~\u00e3\"<>\\^`{|}"},
                                           EncodeCase{u"Abc123", u"Abc123"}, EncodeCase{u"\t\u20ac", u"\t\u20ac"},
                                           EncodeCase{u"", u""}, EncodeCase{u"a\U0001F600 b", u"a\U0001F600%20b"},
                                           EncodeCase{u"a\xD83D/b", u"a\xD83D%2Fb"}, EncodeCase{u"%41%", u"%2541%25"},
                                           EncodeCase{u"\x01\x7F\u00a0", u"\x01\x7F\u00a0"}));
