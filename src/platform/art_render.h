// Drawing an SVG picture for a screen: shared by the program and the build-time tool that draws the
// artwork ahead for the common screen scales (tools/render_art), so both give the same pixels.
#pragma once

#include <QImage>
#include <QSize>

class QSvgRenderer;

// Whole device pixels that cover `size` logical pixels at `pixelRatio`, so no logical pixel is left
// half drawn.
QSize DevicePixels(QSize size, qreal pixelRatio);

// `svg` drawn at `size` logical pixels for a screen of `pixelRatio`, on a transparent ground.
QImage RenderArt(QSvgRenderer& svg, QSize size, qreal pixelRatio);

// The file of artwork drawn ahead: logical width and height (32-bit little-endian each), then the
// device pixels, premultiplied ARGB, 32 bits each in the machine's order, row after row.
inline constexpr int kArtPixelsHeader = 8;
