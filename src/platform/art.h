// The program's pictures, compiled in from resources/art/*.svg and looked up by name.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The picture `name` (e.g. "GREENON") at `size` logical pixels for a screen of `pixelRatio` device
// pixels to each: drawn from the SVG at the screen's own resolution, never enlarged. At its own size
// on a screen scaled 1x or 2x it was drawn so when the program was built; each picture is drawn
// once per run. A null pixmap when there is none.
QPixmap LoadArt(const QString& name, QSize size, qreal pixelRatio = 1.0);

// The program's window icon. Qt draws an X11 window's icon at 16, 32, 64 and 128 pixels: on a screen
// scaled 1x those come drawn ahead by the build, other scales draw them from the SVG.
QIcon WindowIcon();

// A picture of `size` logical pixels at `pixelRatio`, its pixels not yet set.
QPixmap BlankPicture(QSize size, qreal pixelRatio);
