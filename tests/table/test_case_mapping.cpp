// UPPER() of letters beyond a-z: engines differ, so both mappings are computed.

#include "TableTestSupport.h"

#include "table/CodePage.h"
#include "table/KeyExpression.h"

#include <gtest/gtest.h>

using namespace kaorvalis::table;
using namespace kaorvalis::table::testing;

namespace {

// --- the two mappings ---------------------------------------------------------------------------

struct UpperCase
{
    const char* name;
    std::uint8_t mark;
    const char16_t* value;
    const char16_t* asciiLetters;
    const char16_t* codePage;
};

class UpperMappings : public ::testing::TestWithParam<UpperCase>
{
};

TEST_P(UpperMappings, AsciiLettersLeaveAccentsAndTheCodePageUpperCasesWhatItHolds)
{
    const UpperCase& c = GetParam();
    Layout layout;
    layout.codePage = CodePage::forMark(c.mark);
    ASSERT_NE(layout.codePage, nullptr);
    layout.columns.push_back({QStringLiteral("NAME"), 'C', 1, 8});
    const KeyExpression upper(QStringLiteral("UPPER(NAME)"), layout);
    ASSERT_TRUE(upper.usesUpper());
    const QByteArray record = ' ' + layout.codePage->encode(QStringView(c.value)).leftJustified(8, ' ');
    const auto text = [&](CaseMapping m) {
        const QByteArray bytes = upper.evaluate(record.constData(), m).text;
        return layout.codePage->decode(bytes.constData(), bytes.size()).trimmed();
    };
    EXPECT_EQ(text(CaseMapping::AsciiLetters), QStringView(c.asciiLetters));
    EXPECT_EQ(text(CaseMapping::CodePage), QStringView(c.codePage));
}

INSTANTIATE_TEST_SUITE_P(KeyExpressions, UpperMappings,
                         ::testing::Values(UpperCase{"Portuguese1252", 0x03, u"ação", u"AçãO", u"AÇÃO"},
                                           UpperCase{"UpperFormsElsewhereInThePage", 0x03, u"ÿšœž", u"ÿšœž", u"ŸŠŒŽ"},
                                           UpperCase{"NoUpperFormInThePage", 0x03, u"µß÷ª", u"µß÷ª", u"µß÷ª"},
                                           UpperCase{"AlreadyUpper", 0x03, u"AÇÃO-1", u"AÇÃO-1", u"AÇÃO-1"},
                                           UpperCase{"Portuguese850", 0x02, u"ação", u"AçãO", u"AÇÃO"},
                                           UpperCase{"DotlessIToAscii850", 0x02, u"ı", u"ı", u"I"},
                                           UpperCase{"Cyrillic866", 0x65, u"мир", u"мир", u"МИР"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
