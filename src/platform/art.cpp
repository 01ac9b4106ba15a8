#include "platform/art.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

QPixmap BlankPicture(QSize size, qreal pixelRatio) {
    // Whole device pixels that cover the logical size, so no logical pixel is left half drawn.
    QPixmap pixmap(static_cast<int>(std::ceil(size.width() * pixelRatio)),
                   static_cast<int>(std::ceil(size.height() * pixelRatio)));
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QPixmap LoadArt(const QString& name, QSize size, qreal pixelRatio) {
    QSvgRenderer renderer(QStringLiteral(":/art/") + name + QStringLiteral(".svg"));
    if (!renderer.isValid())
        return {};
    QPixmap pixmap = BlankPicture(size, pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    return pixmap;
}
