#include "platform/startup_times.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

bool Wanted() {
    static const bool wanted = std::getenv("KORVANE_STARTUP_TIMES") != nullptr;
    return wanted;
}

// Watches the window's first exposure. Qt paints and sends the whole first picture while it handles
// that event, so a call queued from here runs once the picture has gone out.
class FirstExposure : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                StartupMark("frame");
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

void StartupMark(const char* phase) {
    if (!Wanted())
        return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::fprintf(stderr, "korvane start-up: %s %lld\n", phase, static_cast<long long>(us));
}

void MarkFirstFrame(QWidget* window) {
    if (!Wanted())
        return;
    if (QWindow* handle = window->windowHandle())
        handle->installEventFilter(new FirstExposure(handle));
}
