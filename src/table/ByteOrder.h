#pragma once

#include <QByteArray>

#include <cstdint>

namespace kaorvalis::table {

// The byte orders of the files the engine reads and writes, in one place: DBF headers, field
// descriptors and binary columns, CDX pointers and key lengths are little-endian; the CDX update
// counter and interior-node record numbers and pointers are big-endian.

/// The unsigned little-endian number of `size` bytes (at most 8) at p.
inline std::uint64_t le(const char* p, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(p[i]);
    }
    return value;
}

inline std::uint32_t le16(const char* p)
{
    return static_cast<std::uint32_t>(le(p, 2));
}

inline std::uint32_t le32(const char* p)
{
    return static_cast<std::uint32_t>(le(p, 4));
}

inline std::uint64_t le64(const char* p)
{
    return le(p, 8);
}

inline std::uint32_t be32(const char* p)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(p[i]);
    }
    return value;
}

/// Writes the low `size` bytes (at most 8) of value at p, little-endian.
inline void putLe(char* p, std::uint64_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        p[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline void putLe16(char* p, std::uint32_t value)
{
    putLe(p, value, 2);
}

inline void putLe32(char* p, std::uint32_t value)
{
    putLe(p, value, 4);
}

inline void putLe64(char* p, std::uint64_t value)
{
    putLe(p, value, 8);
}

inline void putBe32(char* p, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i) {
        p[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

/// Appends the low `size` bytes (at most 8) of value, little-endian.
inline void appendLe(QByteArray& out, std::uint64_t value, int size)
{
    char bytes[8];
    putLe(bytes, value, size);
    out.append(bytes, size);
}

} // namespace kaorvalis::table
