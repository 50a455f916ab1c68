#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kaorvalis {

/// The fixed part of a version record, laid out as the Windows VS_FIXEDFILEINFO the ERP's
/// support tools know: thirteen little-endian 32-bit words.
///
/// | offset | size | meaning                                    |
/// |--------|------|--------------------------------------------|
/// | 0      | 4    | signature 0xFEEF04BD                       |
/// | 4      | 4    | structure version 0x00010000               |
/// | 8      | 4    | file version, most significant (a.b)       |
/// | 12     | 4    | file version, least significant (c.d)      |
/// | 16     | 4    | product version, most significant          |
/// | 20     | 4    | product version, least significant         |
/// | 24     | 20   | flags mask, flags, OS, type, subtype       |
/// | 44     | 8    | file date, most and least significant      |
struct FixedFileInfo
{
    std::uint32_t signature;
    std::uint32_t strucVersion;
    std::uint32_t fileVersionMS;
    std::uint32_t fileVersionLS;
    std::uint32_t productVersionMS;
    std::uint32_t productVersionLS;
    std::uint32_t fileFlagsMask;
    std::uint32_t fileFlags;
    std::uint32_t fileOS;
    std::uint32_t fileType;
    std::uint32_t fileSubtype;
    std::uint32_t fileDateMS;
    std::uint32_t fileDateLS;
};
static_assert(sizeof(FixedFileInfo) == 52);

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;

/// The ELF section of our executable that carries the record.
constexpr const char kVersionSectionName[] = ".kaorvalis_version";

/// Reads the version record from an executable file. Nothing when the file is not a
/// little-endian ELF file, has no such section, or the section is not a valid record.
std::optional<FixedFileInfo> readVersionRecord(const QString& executablePath);

/// "a.b.c.d" of the file version.
QString formatFileVersion(const FixedFileInfo& info);

} // namespace kaorvalis
