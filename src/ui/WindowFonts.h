#pragma once

#include <QString>

namespace kaorvalis::ui {

/// The window is laid out in pixels for Tahoma (and Courier New in the operator log), the fonts
/// every Windows counter has. Elsewhere the wider fallback cuts captions and cells, so Tahoma is
/// taken from the wine fonts when they are installed (fontconfig does not list their folder);
/// Courier New comes from Liberation Mono, its metric twin, through fontconfig's own alias.
/// Answers whether Tahoma is there now. Loading registers the files only: it costs the start
/// nothing noticeable.
bool loadWindowFonts(const QString& folder = QStringLiteral("/usr/share/wine/fonts"));

} // namespace kaorvalis::ui
