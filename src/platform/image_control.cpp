#include "platform/image_control.h"

#include <QMouseEvent>
#include <QPainter>

ImageControl::ImageControl(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ImageControl::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void ImageControl::drawPixmap(int x, int y, const QPixmap& pixmap) {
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
