/*
 * Makes Tahoma available. A family the system already knows is used as is; otherwise the regular
 * and bold files found in the folder are registered, and the answer says whether the family is
 * known afterwards.
 */
#include "ui/WindowFonts.h"

#include <QDir>
#include <QFontDatabase>

namespace kaorvalis::ui {

bool loadWindowFonts(const QString& folder)
{
    const QString tahoma = QStringLiteral("Tahoma");
    if (QFontDatabase::hasFamily(tahoma)) {
        return true; // the system's own (Windows) or one fontconfig lists
    }
    const QDir dir(folder);
    for (const QString& file : {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")}) {
        if (dir.exists(file)) {
            QFontDatabase::addApplicationFont(dir.filePath(file));
        }
    }
    return QFontDatabase::hasFamily(tahoma);
}

} // namespace kaorvalis::ui
