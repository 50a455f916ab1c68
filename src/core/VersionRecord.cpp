#include "core/VersionRecord.h"

namespace kaorvalis {

QString formatFileVersion(const FixedFileInfo& info)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(info.fileVersionMS >> 16)
        .arg(info.fileVersionMS & 0xFFFFu)
        .arg(info.fileVersionLS >> 16)
        .arg(info.fileVersionLS & 0xFFFFu);
}

} // namespace kaorvalis
