// The program's pictures, compiled in from resources/art/*.svg and looked up by name.
#pragma once

#include <QPixmap>
#include <QString>

// The picture `name` (e.g. "GREENON") at `size` logical pixels for a screen of `pixelRatio` device
// pixels to each: drawn from the SVG at the screen's own resolution, never enlarged. At its own size
// on a screen scaled 1x or 2x it was drawn so when the program was built; each picture is drawn
// once per run. A null pixmap when there is none.
QPixmap LoadArt(const QString& name, QSize size, qreal pixelRatio = 1.0);

// A picture of `size` logical pixels at `pixelRatio`, its pixels not yet set.
QPixmap BlankPicture(QSize size, qreal pixelRatio);
