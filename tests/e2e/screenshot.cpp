// Screen helpers for the window tests, on the X display in $DISPLAY.
//   e2e_screenshot OUT.png [X,Y ...]        saves the screen; prints "X,Y #rrggbb" for each point
//   e2e_screenshot --cover X,Y,W,H SECONDS  shows a plain red window there for that long, so a test
//                                           can tell whether another window comes up over it
//   e2e_screenshot --same A.png B.png X,Y,W,H ...  exits 0 when the two shots agree in every area;
//                                           prints each area that differs
//   e2e_screenshot --check MODE SHOT.png X,Y    exits 0 when the player's display window, its visible
//                                           343 x 88 pixels at X,Y, shows a picture of MODE ("4k",
//                                           "15k" or "envelope") and nothing of another; prints what
//                                           is wrong
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

class Cover : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::red); }
};

int cover(const char* geometry, const char* seconds) {
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(geometry, "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
        return 2;
    Cover window;
    window.setFlags(Qt::Window | Qt::FramelessWindowHint);
    window.setGeometry(x, y, w, h);
    window.show();
    QTimer::singleShot(static_cast<int>(std::atof(seconds) * 1000), qApp, &QCoreApplication::quit);
    return QGuiApplication::exec();
}

int same(int argc, char** argv) {
    const QImage a(QString::fromLocal8Bit(argv[2]));
    const QImage b(QString::fromLocal8Bit(argv[3]));
    if (a.isNull() || b.isNull())
        return 2;
    int differing = 0;
    for (int i = 4; i < argc; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        if (std::sscanf(argv[i], "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
            return 2;
        const QRect area(x, y, w, h);
        if (a.copy(area) != b.copy(area)) {
            std::printf("differs: %s\n", argv[i]);
            ++differing;
        }
    }
    return differing == 0 ? 0 : 1;
}

// What the display window may show in each mode: the analyser's grid in its places, bars that rise
// from the base row without a gap, and nothing else; the envelope with its one white position line.
class DisplayCheck {
public:
    DisplayCheck(const QImage& shot, int x0, int y0) : shot_(shot), x0_(x0), y0_(y0) {}

    int analyser(bool wide) {
        for (int x = 0; x < kWidth; ++x) {
            const bool barColumn = wide ? x >= 1 : x % 4 == 0 && x <= 336;
            const bool gridColumn = wide ? x >= 24 && (x - 1) % 23 == 0 : x == 93 || x == 186 || x == 279;
            bool inBar = false;
            for (int y = 0; y < kHeight; ++y) {
                const QRgb c = at(x, y);
                const bool gridRow = y >= 11 && y <= 77 && y % 11 == 0 && x <= 341;
                const QRgb background = gridColumn || gridRow ? kGrey : kNavy;
                if (y == kBase) {
                    // The 3.7 kHz baseline spans the window; in 15 kHz the bars themselves form it.
                    expect(barColumn || !wide ? c == kLime : c == background, x, y, "the base row");
                } else if (y < kBase && barColumn && (c == kLime || inBar)) {
                    inBar = true;
                    expect(c == kLime, x, y, "a bar with a gap");
                } else {
                    expect(c == background, x, y, wide ? "15 kHz background" : "3.7 kHz background");
                }
            }
        }
        return faults_;
    }

    int envelope() {
        int lineColumn = -1;
        for (int x = 0; x < kWidth; ++x)
            for (int y = 0; y < kHeight; ++y) {
                const QRgb c = at(x, y);
                expect(c == kNavy || c == kLime || c == kWhite, x, y, "an envelope colour");
                if (c == kWhite) {
                    expect(lineColumn < 0 || lineColumn == x, x, y, "one position line");
                    lineColumn = x;
                }
                if (y == kMid && x != lineColumn)
                    expect(c == kNavy, x, y, "the envelope's navy middle row");
            }
        if (lineColumn < 0) {
            std::printf("no position line\n");
            ++faults_;
        }
        return faults_;
    }

private:
    static constexpr int kWidth = 343, kHeight = 88, kBase = 84, kMid = 44;
    static constexpr QRgb kNavy = 0xFF000080, kGrey = 0xFF808080, kLime = 0xFF00FF00, kWhite = 0xFFFFFFFF;

    QRgb at(int x, int y) const { return shot_.pixel(x0_ + x, y0_ + y) | 0xFF000000; }
    void expect(bool ok, int x, int y, const char* what) {
        if (ok)
            return;
        if (++faults_ <= 10)
            std::printf("%s: pixel %d,%d of the display is %s\n", what, x, y,
                        qPrintable(QColor(at(x, y)).name()));
    }

    QImage shot_;
    int x0_, y0_;
    int faults_ = 0;
};

int display(const char* mode, const char* file, const char* place) {
    const QImage shot = QImage(QString::fromLocal8Bit(file)).convertToFormat(QImage::Format_RGB32);
    int x = 0, y = 0;
    if (shot.isNull() || std::sscanf(place, "%d,%d", &x, &y) != 2 || !shot.valid(x + 342, y + 87))
        return 2;
    DisplayCheck check(shot, x, y);
    if (std::strcmp(mode, "4k") == 0)
        return check.analyser(false) == 0 ? 0 : 1;
    if (std::strcmp(mode, "15k") == 0)
        return check.analyser(true) == 0 ? 0 : 1;
    if (std::strcmp(mode, "envelope") == 0)
        return check.envelope() == 0 ? 0 : 1;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--cover") == 0)
        return cover(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "--same") == 0)
        return same(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "--check") == 0)
        return display(argv[2], argv[3], argv[4]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [X,Y ...] | --cover X,Y,W,H SECONDS\n", argv[0]);
        return 2;
    }
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1])))
        return 1;
    for (int i = 2; i < argc; ++i) {
        int x = 0, y = 0;
        if (std::sscanf(argv[i], "%d,%d", &x, &y) != 2 || !shot.valid(x, y))
            return 1;
        std::printf("%d,%d %s\n", x, y, qPrintable(QColor(shot.pixel(x, y)).name()));
    }
    return 0;
}
