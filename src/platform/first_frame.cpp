#include "platform/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

// Watches the window's first exposure. Qt paints and sends the whole first picture while it handles
// that event, so a call queued from here runs once the picture has gone out.
class FirstExposure : public QObject {
public:
    FirstExposure(QWindow* window, std::function<void()> run, int latestMs)
        : QObject(window), run_(std::move(run)) {
        window->installEventFilter(this);
        QTimer::singleShot(latestMs, this, &FirstExposure::Run);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, &FirstExposure::Run);
        }
        return false;
    }

private:
    void Run() {
        if (!run_)
            return;
        const std::function<void()> run = std::move(run_);
        run_ = nullptr;
        deleteLater();
        run();
    }

    std::function<void()> run_;
};

} // namespace

void AfterFirstFrame(QWidget* window, std::function<void()> run, int latestMs) {
    if (QWindow* handle = window->windowHandle())
        new FirstExposure(handle, std::move(run), latestMs);
    else
        QTimer::singleShot(latestMs, window, std::move(run));
}
