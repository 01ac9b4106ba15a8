// Fonts the window is drawn in that a Linux desktop does not have by name.
#pragma once

#include <QString>

// Where Debian's fonts-wine puts its Tahoma, a twin of the original in every metric.
inline constexpr char kWineFontsFolder[] = "/usr/share/wine/fonts/";

// Adds tahoma.ttf and tahomabd.ttf from `folder` to the program's fonts. A file that is missing or
// unreadable is passed over quietly: Qt's fallback for "Tahoma" then stands in. True when the
// regular face was added.
bool LoadTahoma(const QString& folder = QString::fromLatin1(kWineFontsFolder));
