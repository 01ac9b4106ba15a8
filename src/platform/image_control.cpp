#include "platform/image_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

ImageControl::ImageControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

const QPixmap& ImageControl::picture() const {
    drawPending();
    return picture_;
}

void ImageControl::setPicture(const QPixmap& picture) {
    pending_ = nullptr;
    drawnLater_ = false;
    picture_ = picture;
    update();
}

void ImageControl::paintLater(std::function<void(QPainter&)> draw, const QRect& changed) {
    pending_ = std::move(draw);
    redraw_ |= drawnLater_ ? changed : rect();
    unshown_ |= drawnLater_ ? changed : rect();
    drawnLater_ = true;
    showUnshown();
}

void ImageControl::showUnshown() {
    if (!framePaced_)
        present();
    else if (!unshown_.isEmpty())
        emit frameWanted();
}

void ImageControl::present() {
    // Asking a hidden window for a repaint still costs an event each time: ask once it is seen.
    if (unshown_.isEmpty() || !seen())
        return;
    update(unshown_);
    unshown_ = QRect();
}

bool ImageControl::seen() const {
    if (!isVisible())
        return false;
    const QWidget* top = window();
    if (top->isMinimized())
        return false;
    const QWindow* handle = top->windowHandle();
    return handle && handle->isExposed();
}

void ImageControl::drawPending() const {
    if (!pending_)
        return;
    const auto draw = std::move(pending_);
    pending_ = nullptr;
    if (picture_.size() != size()) {
        picture_ = QPixmap(size());
        redraw_ = rect();
    }
    QPainter painter(&picture_);
    painter.setClipRect(redraw_);
    redraw_ = QRect();
    draw(painter);
}

void ImageControl::drawPixmap(int x, int y, const QPixmap& pixmap) {
    drawPending();
    drawnLater_ = false;
    if (picture_.size() != size()) {
        QPixmap grown(size());
        grown.fill(Qt::transparent);
        if (!picture_.isNull()) {
            QPainter p(&grown);
            p.drawPixmap(0, 0, picture_);
        }
        picture_ = grown;
    }
    {
        // Bitmap semantics: the drawn pixels replace what was there, transparency included.
        QPainter p(&picture_);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawPixmap(x, y, pixmap);
    }
    update();
}

void ImageControl::paintEvent(QPaintEvent*) {
    drawPending();
    if (picture_.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}

void ImageControl::mousePressEvent(QMouseEvent* event) {
    clickArmed_ = event->button() == Qt::LeftButton;
    const QPoint pos = event->position().toPoint();
    emit mouseDown(event->button(), pos.x(), pos.y());
}

void ImageControl::mouseDoubleClickEvent(QMouseEvent* event) {
    clickArmed_ = false;
    const QPoint pos = event->position().toPoint();
    emit mouseDown(event->button(), pos.x(), pos.y());
}

void ImageControl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    emit mouseMove(pos.x(), pos.y());
}

void ImageControl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const bool click = clickArmed_ && event->button() == Qt::LeftButton && rect().contains(pos);
    if (event->button() == Qt::LeftButton)
        clickArmed_ = false;
    if (click)
        emit clicked();
    emit mouseUp(event->button(), pos.x(), pos.y());
}
