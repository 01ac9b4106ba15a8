/*
 * Rounds a logical size up to whole device pixels, then draws the SVG into a transparent image of
 * that size whose pixel ratio lets painting use logical units.
 */
#include "platform/art_render.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

QSize DevicePixels(QSize size, qreal pixelRatio) {
    // For example, 15 logical pixels at ratio 1.5 become ceil(22.5) = 23.
    return {static_cast<int>(std::ceil(size.width() * pixelRatio)),
            static_cast<int>(std::ceil(size.height() * pixelRatio))};
}

QImage RenderArt(QSvgRenderer& svg, QSize size, qreal pixelRatio) {
    QImage image(DevicePixels(size, pixelRatio), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter, QRectF(0, 0, size.width(), size.height()));
    return image;
}
