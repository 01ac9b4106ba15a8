// The program's pictures, compiled in from resources/art/*.svg and looked up by name.
#pragma once

#include <QPixmap>
#include <QString>

// Renders the picture `name` (e.g. "GREENON") at `size` pixels. A null pixmap when there is none.
QPixmap LoadArt(const QString& name, QSize size);
