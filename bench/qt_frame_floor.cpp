// What the platform charges for the player's display rate with nothing else running: a window of
// the player's size woken once per frame of a 60 Hz screen (17 ms, as the player's display clock)
// that either does nothing ("timer") or repaints a display-sized area on every wake-up ("frames").
// cpu_playing.sh measures it beside the player, so the player's figures can be read against this floor.
// Usage: qt_frame_floor timer|frames
#include "platform/image_transfer.h"

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

namespace {

// Alternates its colour on every tick, so each frame really differs from the last.
class FlashingArea final : public QWidget {
public:
    using QWidget::QWidget;
    void step() {
        lit_ = !lit_;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), lit_ ? Qt::green : Qt::darkBlue);
    }

private:
    bool lit_ = false;
};

} // namespace

int main(int argc, char** argv) {
    const bool frames = argc == 2 && std::strcmp(argv[1], "frames") == 0;
    if (argc != 2 || (!frames && std::strcmp(argv[1], "timer") != 0)) {
        std::fprintf(stderr, "usage: %s timer|frames\n", argv[0]);
        return 2;
    }
    PreferPlainImageTransfer(); // as the player does
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("qt_frame_floor"));
    window.resize(794, 568);
    auto* display = new FlashingArea(&window);
    display->setGeometry(8, 8, 343, 92);
    window.show();

    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(17);
    QObject::connect(&tick, &QTimer::timeout, display, [display, frames] {
        if (frames)
            display->step();
    });
    tick.start();
    return QApplication::exec();
}
