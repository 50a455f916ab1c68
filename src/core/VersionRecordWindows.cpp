#include "core/VersionRecord.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace kaorvalis {

// On Windows the record is the executable's own version resource (VERSIONINFO), read as every
// Windows tool reads it: its root block is the VS_FIXEDFILEINFO this record lays out.
std::optional<FixedFileInfo> readVersionRecord(const QString& executablePath)
{
    const std::wstring path = executablePath.toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return std::nullopt;
    }
    std::vector<char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return std::nullopt;
    }
    void* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &fixed, &length) || fixed == nullptr ||
        length < sizeof(FixedFileInfo)) {
        return std::nullopt;
    }
    FixedFileInfo info{};
    std::memcpy(&info, fixed, sizeof info);
    if (info.signature != kFixedFileInfoSignature) {
        return std::nullopt;
    }
    return info;
}

} // namespace kaorvalis
