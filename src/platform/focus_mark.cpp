#include "platform/focus_mark.h"

#include <QAbstractScrollArea>
#include <QFocusEvent>
#include <QPainter>
#include <QRegion>

namespace {
constexpr int kWidth = 2;            // the ring's width, just outside the control
const QColor kColour(0xFF, 0xC8, 0); // amber: plain on black, navy and the grey artwork
} // namespace

FocusMark::FocusMark(QWidget* window) : QFocusFrame(window) {
    hide();
}

void FocusMark::watch(QWidget* control, std::function<QRect()> area) {
    areas_.insert(control, std::move(area));
    control->installEventFilter(this);
    // A list takes its clicks in its viewport, and keeps the focus it had: a click there is the
    // mouse's, and the mark goes.
    if (auto* scrolled = qobject_cast<QAbstractScrollArea*>(control))
        scrolled->viewport()->installEventFilter(this);
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event) {
    if (!areas_.contains(watched)) { // a list's viewport
        if (event->type() == QEvent::MouseButtonPress) {
            fromKeyboard_ = false;
            hide();
        }
        return false;
    }
    auto* control = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::FocusIn:
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            fromKeyboard_ = true;
            break;
        case Qt::MouseFocusReason:
            fromKeyboard_ = false;
            break;
        default: // the window came back, or a command moved the focus: as it was
            break;
        }
        if (fromKeyboard_)
            ring(control);
        break;
    case QEvent::FocusOut:
        hide();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (isVisible() && control->hasFocus())
            ring(control);
        break;
    default:
        break;
    }
    return false;
}

void FocusMark::follow(QWidget* control) {
    if (isVisible() && control->hasFocus())
        ring(control);
}

void FocusMark::ring(QWidget* control) {
    const std::function<QRect()> area = areas_.value(control);
    const QRect inner = area ? area() : QRect(control->mapTo(parentWidget(), QPoint(0, 0)), control->size());
    const QRect outer = inner.adjusted(-kWidth, -kWidth, kWidth, kWidth);
    setGeometry(outer);
    // Only the ring is ours: what lies under its middle is painted as if the mark were not there.
    setMask(QRegion(rect()).subtracted(QRegion(rect().adjusted(kWidth, kWidth, -kWidth, -kWidth))));
    raise();
    show();
    update();
}

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kColour);
}
