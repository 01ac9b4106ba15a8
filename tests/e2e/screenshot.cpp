// Saves the whole X screen as a PNG, and prints the colour of pixels asked for:
//   e2e_screenshot OUT.png [X,Y ...]     prints "X,Y #rrggbb" per point
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.png [X,Y ...]\n", argv[0]);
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
