#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace kaorvalis::table {

class CodePage;

/// One column of a table, as its field descriptor defines it.
struct Column
{
    QString name;
    char type = 'C';
    int offset = 0; ///< position in the record; byte 0 is the deletion flag
    int length = 0;
    int decimals = 0;
    std::uint8_t flags = 0;
    int nullBit = -1; ///< bit of _NullFlags that marks this column NULL, -1 when not nullable

    bool isSystem() const;
    bool isNullable() const { return nullBit >= 0; }
    /// Memo, general, blob, varchar, varbinary, picture and unknown types: kept byte for byte,
    /// never read or written through the access kinds.
    bool isOpaque() const;
};

/// What the header of a table file says, checked for sense.
struct Layout
{
    std::uint8_t version = 0;
    std::uint8_t tableFlags = 0;
    std::uint8_t codePageMark = 0;
    const CodePage* codePage = nullptr;
    std::uint32_t recordCount = 0;
    std::uint32_t headerLength = 0;
    std::uint32_t recordLength = 0;
    std::vector<Column> columns; ///< in header order, system columns included
    int nullFlagsColumn = -1;    ///< index of _NullFlags in columns, -1 when absent

    bool isVisualFoxPro() const;
    bool hasStructuralIndex() const;
};

/// The size of the fixed part of the header: enough to learn the header's full length.
inline constexpr int kHeaderPrefixSize = 32;

/// Header length announced by the first 32 bytes (which must be present).
std::uint32_t announcedHeaderLength(QByteArrayView prefix);

/// Parses and checks a whole header (the first headerLength bytes of the file). Every count and
/// width is bounded; a header that cannot be right raises TableError naming the file.
Layout parseLayout(QByteArrayView header, const QString& fileName);

/// The width a column type must have to be what it claims, 0 when any width from 1 up is
/// possible: the one table of fixed widths, for reading a table and for creating one.
int fixedWidth(char type, bool visualFoxPro);

} // namespace kaorvalis::table
