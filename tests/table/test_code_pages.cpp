// Every code page the engine knows, all 256 bytes, against the system's iconv(3): the tables in
// CodePage.cpp were typed in by hand, and one wrong entry silently changes a customer's text.

#include "table/CodePage.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kaorvalis::table;

namespace {

// One direction of iconv, open for the life of a test.
class Iconv
{
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (isOpen()) {
            iconv_close(m_cd);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool isOpen() const { return m_cd != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }

    /// The whole output for the input, converted from the initial state; nothing when iconv
    /// refuses it. The final flush matters for CP1255, which holds a letter back in case a
    /// combining point follows.
    std::optional<QByteArray> convert(const QByteArray& input)
    {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        QByteArray in = input;
        char out[16];
        char* inPtr = in.data();
        std::size_t inLeft = static_cast<std::size_t>(in.size());
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        if (iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0 ||
            iconv(m_cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        return QByteArray(out, static_cast<qsizetype>(sizeof out - outLeft));
    }

private:
    iconv_t m_cd;
};

// QString::fromUcs4 would drop a leading U+FEFF as a byte order mark.
QString oneCharacter(char32_t c)
{
    return QString(QChar(static_cast<char16_t>(c)));
}

QByteArray utf32le(char32_t c)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<char>((c >> (8 * i)) & 0xFF);
    }
    return b;
}

/// The one character iconv reads a byte as, or nothing for a byte the page leaves undefined.
std::optional<char32_t> iconvDecode(Iconv& toUtf32, unsigned byte)
{
    const auto out = toUtf32.convert(QByteArray(1, static_cast<char>(byte)));
    if (!out || out->size() != 4) {
        return std::nullopt;
    }
    char32_t c = 0;
    for (int i = 3; i >= 0; --i) {
        c = c << 8 | static_cast<unsigned char>(out->at(i));
    }
    return c;
}

/// The single byte iconv writes a character as, or nothing.
std::optional<unsigned> iconvEncode(Iconv& fromUtf32, char32_t c)
{
    const auto out = fromUtf32.convert(utf32le(c));
    if (!out || out->size() != 1) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(out->at(0));
}

// What the engine reads a byte the page leaves undefined as. The byte still gets a character of
// its own, so a field written back unchanged keeps its bytes: in 0x80-0x9F the C1 control of the
// same value (what Windows answers for those bytes), above that, where there is no control
// character, the private-use character U+F700 + byte. Neither is text anybody types, so a
// character a user enters is never written as a byte other programs cannot read.
char32_t undefinedByteReadsAs(unsigned byte)
{
    return byte < 0xA0 ? byte : 0xF700 + byte;
}

struct PageCase
{
    std::uint8_t mark;
    int number;
    const char* iconvName;
};

void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << "mark 0x" << std::hex << int{c.mark} << std::dec << " " << c.iconvName;
}

class CodePageAgainstIconv : public ::testing::TestWithParam<PageCase>
{
protected:
    void SetUp() override
    {
        m_page = CodePage::forMark(GetParam().mark);
        ASSERT_NE(m_page, nullptr);
        ASSERT_TRUE(m_toUtf32.isOpen()) << "this system's iconv lacks " << GetParam().iconvName;
        ASSERT_TRUE(m_fromUtf32.isOpen());
    }

    char32_t ours(unsigned byte) const
    {
        const char b = static_cast<char>(byte);
        const QString s = m_page->decode(&b, 1);
        return s.size() == 1 ? s.at(0).unicode() : 0xFFFFFFFF;
    }

    const CodePage* m_page = nullptr;
    Iconv m_toUtf32{"UTF-32LE", GetParam().iconvName};
    Iconv m_fromUtf32{GetParam().iconvName, "UTF-32LE"};
};

TEST_P(CodePageAgainstIconv, MarkNamesThePage)
{
    EXPECT_EQ(m_page->number(), GetParam().number);
}

TEST_P(CodePageAgainstIconv, EveryByteReadsAsIconvReadsIt)
{
    for (unsigned b = 0; b < 256; ++b) {
        const std::optional<char32_t> theirs = iconvDecode(m_toUtf32, b);
        if (theirs) {
            EXPECT_EQ(ours(b), *theirs) << "byte 0x" << std::hex << b;
        } else {
            EXPECT_GE(b, 0x80U) << "iconv refused ASCII byte 0x" << std::hex << b;
            EXPECT_EQ(ours(b), undefinedByteReadsAs(b)) << "undefined byte 0x" << std::hex << b;
        }
    }
}

TEST_P(CodePageAgainstIconv, EveryByteIsWrittenBackAsItself)
{
    for (unsigned b = 0; b < 256; ++b) {
        const char32_t c = ours(b);
        EXPECT_EQ(m_page->encode(oneCharacter(c)), QByteArray(1, static_cast<char>(b))) << "byte 0x" << std::hex << b;
        if (iconvDecode(m_toUtf32, b)) {
            EXPECT_EQ(iconvEncode(m_fromUtf32, c), std::optional<unsigned>(b)) << "byte 0x" << std::hex << b;
        }
    }
}

// Everything else in the Basic Multilingual Plane is one "?", as it is for iconv (which may offer
// a look-alike byte, "best fit", for a few; a look-alike would change the customer's text).
TEST_P(CodePageAgainstIconv, CharactersOutsideThePageBecomeAQuestionMark)
{
    std::set<char32_t> onPage;
    for (unsigned b = 0; b < 256; ++b) {
        onPage.insert(ours(b));
    }
    std::vector<std::string> wrong;
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || onPage.count(c) != 0) {
            continue;
        }
        const QByteArray written = m_page->encode(oneCharacter(c));
        const std::optional<unsigned> theirs = iconvEncode(m_fromUtf32, c);
        const bool iconvHolds = theirs && iconvDecode(m_toUtf32, *theirs) == c;
        if (written != "?" || iconvHolds) {
            wrong.push_back(QString::asprintf("U+%04X", static_cast<unsigned>(c)).toStdString());
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " characters, the first " << (wrong.empty() ? "" : wrong.front());
}

INSTANTIATE_TEST_SUITE_P(
    Marks, CodePageAgainstIconv,
    ::testing::Values(PageCase{0x00, 1252, "CP1252"}, // no mark: what a Windows ERP writes
                      PageCase{0x01, 437, "CP437"}, PageCase{0x02, 850, "CP850"}, PageCase{0x03, 1252, "CP1252"},
                      PageCase{0x26, 866, "CP866"}, PageCase{0x37, 850, "CP850"}, PageCase{0x57, 1252, "CP1252"},
                      PageCase{0x58, 1252, "CP1252"}, PageCase{0x59, 1252, "CP1252"}, PageCase{0x64, 852, "CP852"},
                      PageCase{0x65, 866, "CP866"}, PageCase{0x66, 865, "CP865"}, PageCase{0x67, 861, "CP861"},
                      PageCase{0x6A, 737, "CP737"}, PageCase{0x6B, 857, "CP857"}, PageCase{0x7D, 1255, "CP1255"},
                      PageCase{0x7E, 1256, "CP1256"}, PageCase{0xC8, 1250, "CP1250"}, PageCase{0xC9, 1251, "CP1251"},
                      PageCase{0xCA, 1254, "CP1254"}, PageCase{0xCB, 1253, "CP1253"}, PageCase{0xCC, 1257, "CP1257"}),
    [](const auto& info) {
        return QString::asprintf("Mark%02X_%s", info.param.mark, info.param.iconvName).toStdString();
    });

} // namespace
