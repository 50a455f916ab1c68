#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>

namespace kaorvalis::table {

/// A single-byte code page of the tables' text: the lower half is ASCII, the upper half comes
/// from a table. Found from the code page mark, header byte 29.
class CodePage
{
public:
    /// The code page a mark stands for; nullptr for a mark this engine does not know (double-byte
    /// Asian pages and Macintosh pages among them). 0x00, "no mark", is read as Windows-1252,
    /// which is what a Windows ERP writes.
    static const CodePage* forMark(std::uint8_t mark);

    int number() const { return m_number; }

    /// A byte the page leaves undefined reads as a character no text holds (a C1 control, or a
    /// private-use character from 0xA0 on), which encode() turns back into the same byte.
    QString decode(const char* bytes, qsizetype size) const;

    /// Each character the page cannot hold becomes one "?" (a surrogate pair is one character).
    QByteArray encode(QStringView text) const;

    /// The byte of the upper-case form of the byte's character when the page holds that form
    /// (ã -> Ã); the byte itself for anything else.
    char upperOf(char byte) const;

    constexpr CodePage(int number, const std::array<char16_t, 128>& upperHalf) : m_number(number), m_upper(&upperHalf)
    {
    }

private:
    char encodeOne(char32_t c) const;

    int m_number;
    const std::array<char16_t, 128>* m_upper;
};

} // namespace kaorvalis::table
