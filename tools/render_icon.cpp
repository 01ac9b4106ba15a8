// Build-time tool: renders the application icon's SVG into square PNGs for the icon theme.
//   render_icon <icon.svg> <out.png> <size>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool sizeOk = false;
    // Anything but exactly three arguments leaves sizeOk false, so the usage text is printed.
    const int size = args.size() == 4 ? args[3].toInt(&sizeOk) : 0;
    // Bad usage exits with 2; read or write failures below exit with 1.
    if (!sizeOk || size < 1 || size > 1024) {
        std::fprintf(stderr, "usage: render_icon <icon.svg> <out.png> <size>\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // The image starts transparent, so pixels the SVG leaves unpainted stay clear.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws the SVG into the whole size x size square.
    svg.render(&painter, QRectF(0, 0, size, size));
    // Painting is ended before the image is saved.
    painter.end();
    // The format is named explicitly, so the file is PNG whatever its suffix.
    if (!image.save(args[2], "PNG")) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
