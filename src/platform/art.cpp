/*
 * Turns named pictures into pixmaps, taking pixel data the build stored for scales 1 and 2 when it
 * matches and rendering the SVG otherwise. Each result is kept for the run, keyed by name, size
 * and scale. WindowIcon uses the same stored data for its four sizes at scale 1.
 */
#include "platform/art.h"

#include "platform/art_render.h"

#include <QGuiApplication>
#include <QHash>
#include <QResource>
#include <QSvgRenderer>
#include <QtEndian>
#include <cstring>

namespace {

// Pictures already made this run. Emptied as the application ends, while pixmaps may still be freed.
QHash<QString, QPixmap>& Made() {
    static QHash<QString, QPixmap>* made = [] {
        auto* hash = new QHash<QString, QPixmap>;
        // Cleared by a post routine while the application still exists, so the pixmaps are freed
        // before it goes; the hash itself stays allocated.
        qAddPostRoutine([] { Made().clear(); });
        return hash;
    }();
    return *made;
}

// The picture as the build drew it, when it drew this one: null otherwise.
QImage DrawnAhead(const QString& name, QSize size, qreal pixelRatio) {
    if (pixelRatio != 1.0 && pixelRatio != 2.0)
        return {};
    const QResource file(QStringLiteral(":/art-pixels/") + name +
                         (pixelRatio == 1.0 ? QStringLiteral("@1x") : QStringLiteral("@2x")));
    if (!file.isValid())
        return {};
    const QByteArray bytes = file.uncompressedData();
    const QSize device = DevicePixels(size, pixelRatio);
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    // The stored data must be a header whose first two little-endian 32-bit words are the logical
    // width and height, followed by 4 bytes for each device pixel.
    if (bytes.size() != kArtPixelsHeader + qsizetype{4} * device.width() * device.height() ||
        qFromLittleEndian<qint32>(data) != size.width() ||
        qFromLittleEndian<qint32>(data + 4) != size.height())
        return {}; // drawn ahead at another size
    QImage image(device, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    std::memcpy(image.bits(), data + kArtPixelsHeader, static_cast<size_t>(image.sizeInBytes()));
    return image;
}

} // namespace

QIcon WindowIcon() {
    const QString svg = QStringLiteral(":/icon/" KORVANE_APP_ID ".svg");
    if (qApp->devicePixelRatio() != 1.0)
        return QIcon(svg);
    QIcon icon;
    for (const int side : {16, 32, 64, 128}) {
        const QImage image =
            DrawnAhead(QStringLiteral(KORVANE_APP_ID "-") + QString::number(side), QSize(side, side), 1.0);
        // One missing size makes the whole icon come from the SVG, so the sizes never mix sources.
        if (image.isNull())
            return QIcon(svg);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QPixmap BlankPicture(QSize size, qreal pixelRatio) {
    QPixmap pixmap(DevicePixels(size, pixelRatio));
    pixmap.setDevicePixelRatio(pixelRatio);
    return pixmap;
}

QPixmap LoadArt(const QString& name, QSize size, qreal pixelRatio) {
    // The ratio is written with 17 significant digits, so ratios that differ only in late digits
    // get different keys.
    const QString key = name + QLatin1Char('/') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height()) + QLatin1Char('@') +
                        QString::number(pixelRatio, 'g', 17);
    if (const auto made = Made().constFind(key); made != Made().cend())
        return *made;
    QImage image = DrawnAhead(name, size, pixelRatio);
    if (image.isNull()) {
        QSvgRenderer svg(QStringLiteral(":/art/") + name + QStringLiteral(".svg"));
        // A missing or invalid SVG gives a null pixmap, which is not stored, so the next call
        // tries again.
        if (!svg.isValid())
            return {};
        image = RenderArt(svg, size, pixelRatio);
    }
    const QPixmap pixmap = QPixmap::fromImage(image);
    Made().insert(key, pixmap);
    return pixmap;
}
