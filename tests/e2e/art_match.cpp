// How closely a screenshot shows the program's artwork at a display scale.
//   e2e_art_match ART_DIR SHOT.png SCALE NAME X,Y,W,H [NAME X,Y,W,H ...]
// For each control, the SVG ART_DIR/NAME.svg is drawn over black at W x H logical pixels times
// SCALE, and compared with the screenshot where the control lies (its logical place times SCALE,
// allowing a device pixel either way for rounding). Prints, per control, the mean difference per
// colour channel (0..255) from that drawing and from the 1x drawing enlarged, as the screen would
// show a picture not drawn for it. Exits 0 when every control is closer to the drawing at SCALE than
// LIMIT (KORVANE_ART_LIMIT, default 1), 1 otherwise, 2 on bad arguments.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

QImage Drawn(const QString& svg, QSize logical, double scale) {
    const QSize device(static_cast<int>(std::ceil(logical.width() * scale)),
                       static_cast<int>(std::ceil(logical.height() * scale)));
    QImage image(device, QImage::Format_RGB32);
    image.fill(Qt::black);
    QSvgRenderer renderer(svg);
    QPainter p(&image);
    // The control's logical size times the scale, as the program draws it: on a fractional scale the
    // last device column and row may be covered only in part.
    renderer.render(&p, QRectF(0, 0, logical.width() * scale, logical.height() * scale));
    return image;
}

// The 1x drawing enlarged pixel by pixel to the device size, as a picture not drawn for the screen.
QImage Enlarged(const QString& svg, QSize logical, double scale) {
    const QImage once = Drawn(svg, logical, 1.0);
    return once.scaled(static_cast<int>(std::ceil(logical.width() * scale)),
                       static_cast<int>(std::ceil(logical.height() * scale)), Qt::IgnoreAspectRatio,
                       Qt::FastTransformation);
}

// Mean absolute difference per channel between `want` and the shot at `at`.
double Difference(const QImage& shot, const QImage& want, QPoint at) {
    double sum = 0.0;
    long count = 0;
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QPoint s = at + QPoint(x, y);
            if (!shot.rect().contains(s))
                return std::numeric_limits<double>::infinity();
            const QRgb a = shot.pixel(s), b = want.pixel(x, y);
            sum +=
                std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    return count ? sum / static_cast<double>(count) : 0.0;
}

double Best(const QImage& shot, const QImage& want, QPointF at) {
    double best = std::numeric_limits<double>::infinity();
    const QPoint near(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            best = std::min(best, Difference(shot, want, near + QPoint(dx, dy)));
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 6 || (argc - 4) % 2 != 0)
        return 2;
    const QString artDir = QString::fromLocal8Bit(argv[1]);
    const QImage shot = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
    const double scale = std::atof(argv[3]);
    const char* limitText = std::getenv("KORVANE_ART_LIMIT");
    const double limit = limitText ? std::atof(limitText) : 1.0;
    if (shot.isNull() || scale <= 0.0)
        return 2;
    bool ok = true;
    for (int i = 4; i + 1 < argc; i += 2) {
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(argv[i + 1], "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
            return 2;
        const QString svg =
            artDir + QLatin1Char('/') + QString::fromLocal8Bit(argv[i]) + QStringLiteral(".svg");
        const QPointF at(x * scale, y * scale);
        const double drawn = Best(shot, Drawn(svg, QSize(w, h), scale), at);
        const double enlarged = Best(shot, Enlarged(svg, QSize(w, h), scale), at);
        const bool good = drawn < limit;
        ok = ok && good;
        std::printf(
            "%-12s at %gx: %.2f from its drawing at that scale, %.2f from the 1x drawing enlarged%s\n",
            argv[i], scale, drawn, enlarged, good ? "" : "  <- not drawn for this scale");
    }
    return ok ? 0 : 1;
}
