/*
 * Finds the version record in an ELF executable without loading it. It reads the header, then the
 * section header table, then the section-name table. It looks for the section named exactly
 * kVersionSectionName and reads its first 52 bytes as thirteen little-endian words. Every read
 * goes through readAt, which refuses ranges beyond the file. Counts taken from the file are
 * bounded before use, so a damaged or foreign file answers nothing instead of a huge read.
 */
#include "core/VersionRecord.h"

#include <QFile>

#include <cstring>

namespace kaorvalis {

namespace {

// ELF identification and header fields read here (all little-endian):
//
// | offset (32-bit / 64-bit) | size (32 / 64) | meaning                            |
// |--------------------------|----------------|------------------------------------|
// | 0                        | 4              | magic 0x7F 'E' 'L' 'F'             |
// | 4                        | 1              | class: 1 = 32-bit, 2 = 64-bit      |
// | 5                        | 1              | data: 1 = little-endian            |
// | 0x20 / 0x28              | 4 / 8          | e_shoff: section header table      |
// | 0x2E / 0x3A              | 2              | e_shentsize: one section header    |
// | 0x30 / 0x3C              | 2              | e_shnum: number of section headers |
// | 0x32 / 0x3E              | 2              | e_shstrndx: section name table     |
//
// Section header (32-bit / 64-bit): sh_name at 0 (4), sh_offset at 0x10 / 0x18 (4 / 8),
// sh_size at 0x14 / 0x20 (4 / 8).
constexpr int kElfClass32 = 1;
constexpr int kElfClass64 = 2;
constexpr int kElfDataLittle = 1;
// Caps on values read from the file: at most 4096 section headers and a name table of 1 MiB.
constexpr quint16 kMaxSections = 4096;
constexpr qint64 kMaxNameTable = 1 << 20;

// Assembles size bytes, least significant first: 0x34 0x12 gives 0x1234. The caller keeps offset +
// size inside bytes.
quint64 readLe(const QByteArray& bytes, qsizetype offset, int size)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<quint8>(bytes[offset + i]);
    }
    return v;
}

// Comparing size with fileSize - offset avoids computing offset + size, which could overflow; a
// short read also answers empty.
QByteArray readAt(QFile& file, quint64 offset, quint64 size)
{
    if (offset > static_cast<quint64>(file.size()) || size > static_cast<quint64>(file.size()) - offset) {
        return {};
    }
    if (!file.seek(static_cast<qint64>(offset))) {
        return {};
    }
    QByteArray data = file.read(static_cast<qint64>(size));
    return data.size() == static_cast<qsizetype>(size) ? data : QByteArray();
}

struct Section
{
    quint64 nameOffset;
    quint64 offset;
    quint64 size;
};

} // namespace

std::optional<FixedFileInfo> readVersionRecord(const QString& executablePath)
{
    QFile file(executablePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // 0x40 bytes, a 64-bit header's length, are read for both classes; every 32-bit field used
    // lies below 0x34.
    const QByteArray header = readAt(file, 0, 0x40);
    if (header.size() < 0x40 ||
        !header.startsWith("\x7F"
                           "ELF") ||
        header[5] != kElfDataLittle) {
        return std::nullopt;
    }
    const bool is64 = header[4] == kElfClass64;
    if (!is64 && header[4] != kElfClass32) {
        return std::nullopt;
    }
    const quint64 shoff = is64 ? readLe(header, 0x28, 8) : readLe(header, 0x20, 4);
    const auto shentsize = static_cast<quint16>(readLe(header, is64 ? 0x3A : 0x2E, 2));
    const auto shnum = static_cast<quint16>(readLe(header, is64 ? 0x3C : 0x30, 2));
    const auto shstrndx = static_cast<quint16>(readLe(header, is64 ? 0x3E : 0x32, 2));
    const quint16 minEntry = is64 ? 0x28 : 0x18;
    // shentsize must cover the bytes sectionAt reads (up to 0x28 or 0x18), and shstrndx must name
    // an existing header.
    if (shnum == 0 || shnum > kMaxSections || shentsize < minEntry || shstrndx >= shnum) {
        return std::nullopt;
    }
    // At most 65535 × 4096 bytes, so the product cannot overflow.
    const QByteArray table = readAt(file, shoff, quint64{shentsize} * shnum);
    if (table.isEmpty()) {
        return std::nullopt;
    }
    auto sectionAt = [&](quint16 index) {
        const qsizetype base = qsizetype{index} * shentsize;
        return Section{readLe(table, base, 4), readLe(table, base + (is64 ? 0x18 : 0x10), is64 ? 8 : 4),
                       readLe(table, base + (is64 ? 0x20 : 0x14), is64 ? 8 : 4)};
    };
    const Section names = sectionAt(shstrndx);
    if (names.size > kMaxNameTable) {
        return std::nullopt;
    }
    // On failure this is empty; every nameOffset is then out of range and the search ends with
    // nothing.
    const QByteArray nameTable = readAt(file, names.offset, names.size);
    const QByteArray wanted(kVersionSectionName);
    for (quint16 i = 0; i < shnum; ++i) {
        const Section s = sectionAt(i);
        if (s.nameOffset >= static_cast<quint64>(nameTable.size())) {
            continue;
        }
        const char* name = nameTable.constData() + s.nameOffset;
        // strnlen stops at the table's end, so an unterminated name cannot be read past it. Equal
        // length plus memcmp requires an exact match, so a longer name sharing the prefix is
        // skipped.
        const auto maxLen = static_cast<std::size_t>(nameTable.size()) - s.nameOffset;
        if (strnlen(name, maxLen) != static_cast<std::size_t>(wanted.size()) ||
            std::memcmp(name, wanted.constData(), static_cast<std::size_t>(wanted.size())) != 0) {
            continue;
        }
        // The first section with the name decides; a later one is never tried.
        if (s.size < sizeof(FixedFileInfo)) {
            return std::nullopt;
        }
        const QByteArray record = readAt(file, s.offset, sizeof(FixedFileInfo));
        if (record.isEmpty()) {
            return std::nullopt;
        }
        FixedFileInfo info{};
        // Words are assembled from bytes first, so the struct gets the right values on any host
        // byte order.
        std::uint32_t words[13];
        for (int w = 0; w < 13; ++w) {
            words[w] = static_cast<std::uint32_t>(readLe(record, w * 4, 4));
        }
        std::memcpy(&info, words, sizeof info);
        if (info.signature != kFixedFileInfoSignature) {
            return std::nullopt;
        }
        return info;
    }
    return std::nullopt;
}

} // namespace kaorvalis
