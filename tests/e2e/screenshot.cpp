// Screen helpers for the window tests, on the X display in $DISPLAY.
//   e2e_screenshot OUT.png [X,Y ...]        saves the screen; prints "X,Y #rrggbb" for each point
//   e2e_screenshot --cover X,Y,W,H SECONDS  shows a plain red window there for that long, so a test
//                                           can tell whether another window comes up over it
//   e2e_screenshot --same A.png B.png X,Y,W,H ...  exits 0 when the two shots agree in every area;
//                                           prints each area that differs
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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--cover") == 0)
        return cover(argv[2], argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "--same") == 0)
        return same(argc, argv);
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
