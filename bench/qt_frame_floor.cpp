// What the platform charges for the player's display rate with nothing else running: a window of
// the player's size woken once per frame of a 60 Hz screen (17 ms, as the player's display clock)
// that either does nothing ("timer") or repaints a display-sized area on every wake-up ("frames").
// cpu_playing.sh measures it beside the player, so the player's figures can be read against this floor.
// Usage: qt_frame_floor timer|frames
#include "platform/image_transfer.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTime>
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
    const bool clock = argc == 2 && std::strcmp(argv[1], "clock") == 0;
    if (argc != 2 || (!frames && !clock && std::strcmp(argv[1], "timer") != 0)) {
        std::fprintf(stderr, "usage: %s timer|frames|clock\n", argv[0]);
        return 2;
    }
    PreferPlainImageTransfer(); // as the player does
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("qt_frame_floor"));
    window.resize(794, 568);
    QTimer tick;
    if (clock) {
        // Where the player's clock panel is.
        auto* time = new QLabel(&window);
        time->setGeometry(259, 12, 121, 24);
        time->setAlignment(Qt::AlignCenter);
        QObject::connect(&tick, &QTimer::timeout, time, [time] {
            time->setText(QTime::currentTime().toString(QStringLiteral("h:mm:ss AP")));
        });
        tick.setInterval(1000);
    } else {
        auto* display = new FlashingArea(&window);
        display->setGeometry(8, 8, 343, 92);
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(17);
        QObject::connect(&tick, &QTimer::timeout, display, [display, frames] {
            if (frames)
                display->step();
        });
    }
    window.show();
    tick.start();
    return QApplication::exec();
}
