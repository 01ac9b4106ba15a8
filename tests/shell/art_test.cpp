// Artwork: what the build drew ahead, and what is drawn at run time for other scales and sizes, is
// exactly what the SVG draws at that size and scale.
#include "platform/art.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QResource>
#include <QSvgRenderer>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The SVG drawn straight into a picture of the screen's device pixels.
QImage Drawn(const QString& name, QSize size, qreal ratio) {
    QSvgRenderer svg(QStringLiteral(":/art/") + name + QStringLiteral(".svg"));
    QPixmap pixmap(static_cast<int>(std::ceil(size.width() * ratio)),
                   static_cast<int>(std::ceil(size.height() * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter, QRectF(0, 0, size.width(), size.height()));
    painter.end();
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QStringList ArtNames() {
    QStringList names;
    for (const QFileInfo& file : QDir(QStringLiteral(":/art")).entryInfoList({QStringLiteral("*.svg")}))
        names << file.completeBaseName();
    return names;
}

TEST(Art, EveryPictureIsWhatItsSvgDrawsAtEachScale) {
    const QStringList names = ArtNames();
    ASSERT_FALSE(names.isEmpty());
    // 1x and 2x come drawn ahead by the build; the others are drawn at run time.
    for (const qreal ratio : {1.0, 2.0, 1.25, 1.5, 3.0}) {
        for (const QString& name : names) {
            const QSize size =
                QSvgRenderer(QStringLiteral(":/art/") + name + QStringLiteral(".svg")).defaultSize();
            const QPixmap art = LoadArt(name, size, ratio);
            EXPECT_EQ(art.devicePixelRatio(), ratio) << qPrintable(name) << " at " << ratio;
            EXPECT_EQ(art.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      Drawn(name, size, ratio))
                << qPrintable(name) << " at " << ratio;
        }
    }
}

TEST(Art, StartUpFindsEveryPictureDrawnAheadForOneAndTwoTimes) {
    for (const QString& name : ArtNames()) {
        for (const char* suffix : {"@1x", "@2x"})
            EXPECT_TRUE(QResource(QStringLiteral(":/art-pixels/") + name + QLatin1String(suffix)).isValid())
                << qPrintable(name) << suffix;
    }
}

TEST(Art, OtherSizesAreDrawnAtTheSizeAsked) {
    const struct {
        const char* name;
        QSize size;
        qreal ratio;
    } cases[] = {
        {"GREENON", {26, 26}, 1.0}, // drawn ahead at 13 x 13 only
        {"PLAY", {16, 16}, 2.0},
        {"METER", {64, 32}, 1.0},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        const QPixmap art = LoadArt(name, c.size, c.ratio);
        EXPECT_EQ(art.deviceIndependentSize().toSize(), c.size) << c.name;
        EXPECT_EQ(art.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  Drawn(name, c.size, c.ratio))
            << c.name;
    }
    EXPECT_TRUE(LoadArt(QStringLiteral("NOSUCHPICTURE"), {13, 13}, 1.0).isNull());
}

// On a screen scaled 1x the window's icon is the one drawn ahead: the same sizes Qt draws an X11
// window's icon at, with the same pixels the SVG icon would give.
TEST(Art, WindowIconIsTheSvgIconAtEachSizeAnX11WindowGets) {
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    const QIcon icon = WindowIcon();
    const QIcon svg(QStringLiteral(":/icon/" KORVANE_APP_ID ".svg"));
    EXPECT_EQ(icon.availableSizes(), QList<QSize>({{16, 16}, {32, 32}, {64, 64}, {128, 128}}));
    for (const int side : {16, 32, 64, 128}) {
        const QSize size(side, side);
        EXPECT_EQ(icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
                  svg.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32))
            << side;
    }
}

} // namespace
