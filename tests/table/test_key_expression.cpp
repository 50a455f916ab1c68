// Key and FOR expressions on one hand-made row: the value each form yields, encoded as a key.
// (Every tag of the fixture sets is also recomputed from its rows in test_index_reading.)

#include "TableTestSupport.h"

#include "table/KeyExpression.h"

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// One expression, the key length it is encoded to, and the expected key bytes.
struct ExpressionCase
{
    const char* name;
    const char* expression;
    // Width passed to encodeKey. It is 0 for the refused cases, which return before encoding.
    int keyLength;
    QByteArray key; ///< hex of the encoded key; empty when the expression cannot be evaluated
};

class KeyExpressions : public ::testing::TestWithParam<ExpressionCase>
{
};

// Builds the single row the table below holds, field by field in column order, 52 bytes in all.
// The leading space is the DBF deletion flag of a live row, which is why DELETED() yields F.
QByteArray oneRow()
{
    QByteArray r(" ");
    r += "abc       ";                            // NAME C 10
    r += "    -15.25";                            // AMOUNT N 10,2
    r += "20240229";                              // DAY D
    r += QByteArray::fromHex("bd8a250068ed1c01"); // STAMP T: day 2460349, 18673000 ms = 05:11:13
    r += QByteArray::fromHex("07000000");         // CODE I
    r += "T";                                     // FLAG L
    r += "  mid  ";                               // TXT C 7
    r += "   ";                                   // BLANKN N 3
    return r;
}

// Builds a table of that one row and parses the expression against its layout. The expression must
// be evaluable exactly when a key is expected. A refused one must explain itself in problem(); an
// accepted one is evaluated on record 1 and encoded at the given length.
TEST_P(KeyExpressions, EncodeTheRowsValue)
{
    const ExpressionCase& c = GetParam();
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("T.DBF")), buildTable({{"NAME", 'C', 10},
                                                                 {"AMOUNT", 'N', 10, 2},
                                                                 {"DAY", 'D', 8},
                                                                 {"STAMP", 'T', 8},
                                                                 {"CODE", 'I', 4},
                                                                 {"FLAG", 'L', 1},
                                                                 {"TXT", 'C', 7},
                                                                 {"BLANKN", 'N', 3}},
                                                                {oneRow()}));
    auto t = openTable(dir.path(), QStringLiteral("T.DBF"));
    const KeyExpression e(QLatin1String(c.expression), t->layout());
    ASSERT_EQ(e.isEvaluable(), !c.key.isEmpty()) << e.problem().toStdString();
    if (c.key.isEmpty()) {
        EXPECT_FALSE(e.problem().isEmpty());
        return;
    }
    const QByteArray key = KeyExpression::encodeKey(e.evaluate(t->readRecord(1).constData()), c.keyLength);
    // Compared as hex so a mismatch of binary keys prints readable bytes.
    EXPECT_EQ(key.toHex(), c.key.toHex()) << key.toStdString();
}

// Character expectations are given as their raw bytes, compared in hex like the binary ones.
QByteArray text(const char* s)
{
    return QByteArray(s);
}

// Character results are padded with spaces or cut to the key length: NAME into 12 bytes gains two
// spaces, and TXT into 4 keeps "  mi". STR rounds -15.25 to one decimal as -15.3 and fills a too
// narrow width with asterisks. = compares only as far as the right side, so NAME = "abc" holds
// while == does not. Cases with an empty key must be refused.
INSTANTIATE_TEST_SUITE_P(
    Table, KeyExpressions,
    ::testing::Values(
        ExpressionCase{"IntegerColumn", "CODE", 8, QByteArray::fromHex("c01c000000000000")},
        ExpressionCase{"IntegerColumnFourBytes", "CODE", 4, QByteArray::fromHex("80000007")},
        ExpressionCase{"NegativeNumber", "AMOUNT", 8, QByteArray::fromHex("3fd17fffffffffff")},
        ExpressionCase{"BlankNumberIsZero", "BLANKN", 8, QByteArray::fromHex("8000000000000000")},
        ExpressionCase{"DateTime", "STAMP", 8, QByteArray::fromHex("c142c55e9ba9e87c")},
        ExpressionCase{"DateAsJulianDay", "DAY", 8, QByteArray::fromHex("c142c56900000000")},
        ExpressionCase{"CharacterPadded", "NAME", 12, text("abc         ")},
        ExpressionCase{"CharacterCut", "TXT", 4, text("  mi")},
        ExpressionCase{"StrDefaultWidth", "Str( AMOUNT )", 10, text("       -15")},
        ExpressionCase{"StrWidthAndDecimalsHalfAway", "STR(AMOUNT,8,1)", 8, text("   -15.3")},
        ExpressionCase{"StrTooWide", "STR(AMOUNT,2)", 2, text("**")},
        ExpressionCase{"Concatenation", "Str( CODE, 5 ) + NAME", 15, text("    7abc       ")},
        ExpressionCase{"DtosOfDate", "DToS( DAY )", 8, text("20240229")},
        ExpressionCase{"DtosOfDateTime", "DTOS(STAMP)", 8, text("20240208")},
        ExpressionCase{"UpperAsciiOnly", "UPPER(NAME)+'x'", 11, text("ABC       x")},
        ExpressionCase{"Left", "LEFT(NAME,2)", 2, text("ab")},
        ExpressionCase{"Substr", "SUBSTR(TXT,3,3)", 3, text("mid")},
        ExpressionCase{"SubstrToTheEnd", "SUBSTR(TXT,3)", 5, text("mid  ")},
        ExpressionCase{"AllTrim", "ALLTRIM(TXT)+\"|\"", 4, text("mid|")},
        ExpressionCase{"TrimAndRTrim", "TRIM(NAME)+RTRIM(NAME)", 6, text("abcabc")},
        ExpressionCase{"LTrim", "LTRIM(TXT)", 5, text("mid  ")},
        ExpressionCase{"Val", "VAL('12.5')", 8, QByteArray::fromHex("c029000000000000")},
        ExpressionCase{"Deleted", "DELETED()", 1, text("F")},
        ExpressionCase{"AliasedColumn", "TEFMOV->CODE", 8, QByteArray::fromHex("c01c000000000000")},
        ExpressionCase{"ExactEquality", "NAME == \"abc\"", 1, text("F")},
        ExpressionCase{"PrefixEquality", "NAME = \"abc\"", 1, text("T")},
        ExpressionCase{"AndNot", "CODE > 5 .AND. .NOT. FLAG", 1, text("F")},
        ExpressionCase{"OrDeleted", "AMOUNT < 0 .or. DELETED()", 1, text("T")},
        ExpressionCase{"NotEqualForms", "!(CODE # 7) .AND. CODE <> 8 .AND. CODE != 9", 1, text("T")},
        ExpressionCase{"Transform", "LEFT(NAME,3)+TRANSFORM(AMOUNT,\"@Z 999.99\")", 0, {}},
        ExpressionCase{"Multiplication", "CODE * 2", 0, {}}, ExpressionCase{"UnknownColumn", "NOSUCH", 0, {}},
        ExpressionCase{"Unclosed", "LEFT(NAME,2", 0, {}}, ExpressionCase{"UnclosedQuoteFirst", "\"abc", 0, {}},
        ExpressionCase{"StrayCharacterFirst", "@NAME", 0, {}}, ExpressionCase{"Empty", "", 0, {}},
        ExpressionCase{"WrongArgumentType", "STR(NAME)", 0, {}}, ExpressionCase{"MixedPlus", "NAME + CODE", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The key type comes from the expression's shape even when it cannot be evaluated. A character tag
// using TRANSFORM still gets a space fill byte, and a numeric one gets a zero byte.
TEST(KeyExpressions, TypeDecidesTheFillByteEvenWhenNotEvaluable)
{
    Layout layout;
    layout.columns.push_back({QStringLiteral("DOC_NO"), 'C', 1, 20});
    // VALOROP's 21 is DOC_NO's 1 plus its width 20.
    layout.columns.push_back({QStringLiteral("VALOROP"), 'N', 21, 15, 2});
    EXPECT_EQ(KeyExpression(QStringLiteral("LEFT(DOC_NO,3)+TRANSFORM(VALOROP,\"@Z 999.99\")"), layout).type(),
              KeyType::Character);
    EXPECT_EQ(KeyExpression(QStringLiteral("VALOROP"), layout).type(), KeyType::Numeric);
    EXPECT_EQ(keyFillByte(KeyType::Character), ' ');
    EXPECT_EQ(keyFillByte(KeyType::Numeric), '\0');
}

} // namespace
