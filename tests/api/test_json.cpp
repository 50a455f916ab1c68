#include "api/Json.h"
#include "api/JsonError.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

using namespace kaorvalis::api;
using namespace Qt::StringLiterals;

namespace {

// Input and expected output are UTF-16 literals, so cases can hold non-ASCII characters, escapes
// and a raw U+0001 exactly as the parser or writer sees them.
struct ParseCase
{
    const char* name;
    const char16_t* text;
    const char16_t* compact; // nullptr: no value
};

// Lets gtest print a case by its name instead of dumping its raw pointers.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonParseTest : public ::testing::TestWithParam<ParseCase>
{
};

} // namespace

// The parser must take the whole text as one value. Trailing text, a second value or a syntax
// error gives an empty optional, never a partial result. Otherwise toJson must give the compact
// form, e.g. " \t\r\n{ \"a\" : [ 1 , 2 ] }\n " comes back as {"a":[1,2]}.
TEST_P(JsonParseTest, ParsesExactlyOneValue)
{
    const auto value = parseJson(QString::fromUtf16(GetParam().text));
    if (!GetParam().compact) {
        EXPECT_FALSE(value.has_value());
        return;
    }
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->toJson(), QString::fromUtf16(GetParam().compact));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParseTest,
    ::testing::Values(
        ParseCase{"Object", uR"({"a":1,"b":"x"})", uR"({"a":1,"b":"x"})"},
        ParseCase{"WhiteSpaceAround", u" \t\r\n{ \"a\" : [ 1 , 2 ] }\n ", uR"({"a":[1,2]})"},
        ParseCase{"DuplicatesKeptInOrder", uR"({"b":1,"a":2,"b":3})", uR"({"b":1,"a":2,"b":3})"},
        ParseCase{"NumberLiteralKept", uR"({"v":10.50,"w":1E+2,"z":-0})", uR"({"v":10.50,"w":1E+2,"z":-0})"},
        ParseCase{"NumberBeyondDouble", uR"([1e400,-2E+999999,1.5e-400])", uR"([1e400,-2E+999999,1.5e-400])"},
        ParseCase{"HugeInteger",
                  u"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                  u"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                  u"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                  u"12345678901234567890123456789012345678901234567890",
                  u"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                  u"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                  u"123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
                  u"12345678901234567890123456789012345678901234567890"},
        ParseCase{"NumbersInsideStringsUntouched", uR"(["1e400 \"2\" 3",4])", uR"(["1e400 \"2\" 3",4])"},
        ParseCase{"TopLevelScalars", u"  \"x\" ", u"\"x\""}, ParseCase{"TopLevelNull", u"null", u"null"},
        ParseCase{"Literals", u"[true,false,null]", u"[true,false,null]"},
        ParseCase{"Escapes", uR"("\u00e7\/\"\\\b\f\n\r\t\u0001")", uR"("\u00E7\/\"\\\b\f\n\r\t\u0001")"},
        ParseCase{"SurrogatePair", uR"("\ud83d\ude00")", uR"("\uD83D\uDE00")"},
        ParseCase{"NonAsciiText", u"\"a\u00e7\u20ac\"", uR"("a\u00E7\u20AC")"}, ParseCase{"Empty", u"", nullptr},
        ParseCase{"Blank", u"  \n", nullptr}, ParseCase{"TrailingText", u"{} x", nullptr},
        ParseCase{"TwoValues", u"1 2", nullptr}, ParseCase{"NotJson", u"<html>erro</html>", nullptr},
        ParseCase{"TrailingComma", u"[1,]", nullptr}, ParseCase{"UnclosedObject", uR"({"a":1)", nullptr},
        ParseCase{"UnclosedString", uR"(["abc)", nullptr}, ParseCase{"LeadingZero", u"01", nullptr},
        ParseCase{"BareMinus", u"-", nullptr}, ParseCase{"MissingFraction", u"1.", nullptr},
        ParseCase{"MissingExponent", u"[1e]", nullptr}, ParseCase{"NumberGluedToWord", u"[1true]", nullptr},
        ParseCase{"SingleQuotes", u"{'a':1}", nullptr}, ParseCase{"RawControlInString", u"\"a\u0001\"", nullptr},
        ParseCase{"LoneHighSurrogateEscape", uR"("\ud800")", nullptr},
        ParseCase{"ReplacementCharacterKept", u"\"\ufffd\"", uR"("\uFFFD")"}));

// Arrays nested exactly kJsonMaxDepth deep are accepted and one level more is refused. A million
// opening brackets with no closers must also end in no value.
TEST(JsonParse, BoundsTheNestingDepth)
{
    const auto nested = [](int depth) { return QString(depth, u'[') + QString(depth, u']'); };
    EXPECT_TRUE(parseJson(nested(kJsonMaxDepth)).has_value());
    EXPECT_FALSE(parseJson(nested(kJsonMaxDepth + 1)).has_value());
    EXPECT_FALSE(parseJson(QString(1'000'000, u'[')).has_value());
}

// An embedded U+0000 after a complete object counts as trailing text, so the parse fails rather
// than ending there as it would in a C string.
TEST(JsonParse, NulCharacterIsNeverTheEndOfTheText)
{
    const QString text = u"{}"_s + QChar(u'\0') + u"garbage"_s;
    EXPECT_FALSE(parseJson(text).has_value());
}

// member() compares names exactly, case included, and returns the first match among duplicates. It
// returns nullptr for a missing name and for a lookup on a non-object such as null.
TEST(JsonValue, MemberLookupTakesTheFirstOfItsExactName)
{
    const auto value = parseJson(uR"({"id":1,"Id":2,"id":3,"n":null})");
    ASSERT_TRUE(value);
    ASSERT_NE(value->member(u"id"), nullptr);
    EXPECT_EQ(value->member(u"id")->text(), u"1");
    EXPECT_EQ(value->member(u"Id")->text(), u"2");
    EXPECT_TRUE(value->member(u"n")->isNull());
    EXPECT_EQ(value->member(u"missing"), nullptr);
    EXPECT_EQ(value->member(u"n")->member(u"x"), nullptr);
}

// text() gives a string's content unescaped, a number's literal as written (10.50 keeps its
// trailing zero), and true or false as words. Null, objects and arrays give an empty QString.
TEST(JsonValue, ValueTextOfEachKind)
{
    const auto value = parseJson(uR"(["t\u00e9xt",10.50,true,false,null,{"a":1},[1]])");
    ASSERT_TRUE(value);
    const QStringList expected{u"t\u00e9xt"_s, u"10.50"_s, u"true"_s, u"false"_s, {}, {}, {}};
    ASSERT_EQ(value->size(), expected.size());
    for (qsizetype i = 0; i < value->size(); ++i) {
        EXPECT_EQ(value->at(i).text(), expected[i]) << i;
    }
}

namespace {

// One write case: a JsonValue built with the factories and the exact text toJson must produce for
// it.
struct WriteCase
{
    const char* name;
    JsonValue value;
    const char16_t* expected;
};

class JsonWriteTest : public ::testing::TestWithParam<WriteCase>
{
};

} // namespace

TEST_P(JsonWriteTest, WritesCompactAsciiText)
{
    EXPECT_EQ(GetParam().value.toJson(), QString::fromUtf16(GetParam().expected));
}

namespace {

// Builds an object with a repeated key z, a null, and a nested array holding an empty object. add
// appends rather than replacing, and it returns a reference to the added member, so list can be
// filled in place.
JsonValue sampleObject()
{
    JsonValue o = JsonValue::object();
    o.add(u"z"_s, JsonValue::integer(-5));
    o.add(u"a"_s, JsonValue::null());
    o.add(u"z"_s, JsonValue::boolean(true));
    JsonValue& list = o.add(u"l"_s, JsonValue::array());
    list.append(JsonValue::string(u"x"_s));
    list.append(JsonValue::object());
    return o;
}

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

// Floats are written with at most 15 significant digits after rounding to double, so 1/3 gives
// 0.333333333333333 and 0.1+0.2 gives 0.3. -0 is written as 0. Large and tiny values switch to
// exponent form with a capital E: 1e20 gives 1E20 and 0.00001 gives 1E-5.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonWriteTest,
    ::testing::Values(
        WriteCase{"MembersInInsertionOrder", sampleObject(), uR"({"z":-5,"a":null,"z":true,"l":["x",{}]})"},
        WriteCase{"QuoteBackslashSlash", JsonValue::string(uR"(a"b\c/d)"_s), uR"("a\"b\\c\/d")"},
        WriteCase{"ShortEscapes", JsonValue::string(u"\b\t\n\f\r"_s), uR"("\b\t\n\f\r")"},
        WriteCase{"OtherControls", JsonValue::string(QString(QChar(0)) + u"\u0001\u001f"_s),
                  uR"("\u0000\u0001\u001F")"},
        WriteCase{"DeleteStaysAscii", JsonValue::string(u"\u007f"_s), u"\"\u007f\""},
        WriteCase{"NonAsciiUpperHex", JsonValue::string(u"\u00e7\u00c3\u20ac"_s), uR"("\u00E7\u00C3\u20AC")"},
        WriteCase{"SurrogatesEach", JsonValue::string(u"\U0001F600"_s), uR"("\uD83D\uDE00")"},
        WriteCase{"PrintableAsciiAsIs", JsonValue::string(u" ~<>&'%#"_s), uR"(" ~<>&'%#")"},
        WriteCase{"EmptyString", JsonValue::string({}), uR"("")"},
        WriteCase{"Integer", JsonValue::integer(2147483647), u"2147483647"},
        WriteCase{"Float10", JsonValue::floating(10), u"10"},
        WriteCase{"Float10_5", JsonValue::floating(10.5L), u"10.5"},
        WriteCase{"Float0_1", JsonValue::floating(0.1L), u"0.1"},
        WriteCase{"Float1234_56", JsonValue::floating(1234.56L), u"1234.56"},
        WriteCase{"Float100", JsonValue::floating(100), u"100"},
        WriteCase{"FloatNegative", JsonValue::floating(-2.5L), u"-2.5"},
        WriteCase{"FloatZero", JsonValue::floating(-0.0L), u"0"},
        WriteCase{"Float15Digits", JsonValue::floating(1.0L / 3), u"0.333333333333333"},
        WriteCase{"FloatRoundedToDouble", JsonValue::floating(0.1L + 0.2L), u"0.3"},
        WriteCase{"FloatLargeAmount", JsonValue::floating(123456789012.34L), u"123456789012.34"},
        WriteCase{"FloatHuge", JsonValue::floating(1e20L), u"1E20"},
        WriteCase{"FloatTiny", JsonValue::floating(0.00001L), u"1E-5"}));

// The factory itself refuses these values, before any text is written. 1e400L is finite as a long
// double but overflows to infinity when rounded to double, so it is refused like infinity and NaN.
TEST(JsonWrite, RefusesNonFiniteFloats)
{
    EXPECT_THROW(JsonValue::floating(std::numeric_limits<long double>::infinity()), JsonWriteError);
    EXPECT_THROW(JsonValue::floating(std::numeric_limits<long double>::quiet_NaN()), JsonWriteError);
    EXPECT_THROW(JsonValue::floating(1e400L), JsonWriteError); // beyond double once rounded
}

// Parsing the written text must give a value equal to the original, with the duplicate z and the
// member order kept.
TEST(JsonWrite, OutputParsesBackToTheSameValue)
{
    const JsonValue original = sampleObject();
    EXPECT_EQ(parseJson(original.toJson()), original);
}

// Paths join member names with dots and give array indexes in brackets. A null member reads as a
// null QString.
TEST(JsonPath, ReadsTextByPath)
{
    const auto value = parseJson(uR"({"message":"ok","data":[{"id":7,"n":null}],"o":{"k":true}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->valueAt(u"message"_s), u"ok");
    EXPECT_EQ(value->valueAt(u"data[0].id"_s), u"7");
    EXPECT_EQ(value->valueAt(u"o.k"_s), u"true");
    EXPECT_EQ(value->valueAt(u"data[0].n"_s), QString());
}

// A missing member or an out-of-range index throws JsonPathError quoting the path as given. An
// object or array at the path throws JsonConversionError naming TJSONObject or TJSONArray. Both
// are caught as kaorvalis::Error so their message() can be compared.
TEST(JsonPath, MissingPathAndUnconvertibleValueRaiseTheirTexts)
{
    const auto value = parseJson(uR"({"data":[1],"o":{}})");
    ASSERT_TRUE(value);
    const auto messageOf = [&](const QString& path) -> QString {
        try {
            value->valueAt(path);
        } catch (const kaorvalis::Error& e) {
            return e.message();
        }
        return u"no error"_s;
    };
    EXPECT_EQ(messageOf(u"message"_s), u"Value 'message' not found");
    EXPECT_EQ(messageOf(u"data[3]"_s), u"Value 'data[3]' not found");
    EXPECT_EQ(messageOf(u"o.x"_s), u"Value 'o.x' not found");
    EXPECT_EQ(messageOf(u"o"_s), u"Conversion from TJSONObject to string is not supported");
    EXPECT_EQ(messageOf(u"data"_s), u"Conversion from TJSONArray to string is not supported");
    EXPECT_THROW(value->valueAt(u"message"_s), JsonPathError);
    EXPECT_THROW(value->valueAt(u"o"_s), JsonConversionError);
}
