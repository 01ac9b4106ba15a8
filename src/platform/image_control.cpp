#include "platform/image_control.h"

#include "platform/art.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <cmath>
#include <utility>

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
    art_.clear();
    picture_ = picture;
    update();
}

QPixmap ImageControl::blankPicture() const {
    return BlankPicture(size(), pixelRatio());
}

void ImageControl::fill(const QColor& colour) {
    QPixmap picture = blankPicture();
    picture.fill(colour);
    setPicture(picture);
}

void ImageControl::setArt(const QString& name) {
    setPicture(LoadArt(name, size(), pixelRatio()));
    art_ = name;
}

bool ImageControl::fits(const QPixmap& picture) const {
    return picture.devicePixelRatio() == pixelRatio() && picture.deviceIndependentSize().toSize() == size();
}

bool ImageControl::event(QEvent* event) {
    // Moved to a screen of another resolution: artwork is drawn anew for it, and drawn pictures
    // are redrawn at it when next drawn.
    if (event->type() == QEvent::ScreenChangeInternal && !art_.isEmpty() && !fits(picture_))
        setArt(art_);
    return QWidget::event(event);
}

void ImageControl::paintLater(std::function<void(QPainter&)> draw, std::span<const QRect> changed) {
    pending_ = std::move(draw);
    // At a fractional scale a changed rectangle's edges fall inside device pixels, and what was drawn
    // across them would be left half replaced: the whole picture is drawn.
    const qreal ratio = pixelRatio();
    if (drawnLater_ && ratio == std::floor(ratio)) {
        const QRect whole = rect();
        for (const QRect& r : changed) {
            redraw_.add(r & whole);
            unshown_.add(r & whole);
        }
    } else {
        redraw_.add(rect());
        unshown_.add(rect());
    }
    drawnLater_ = true;
    showUnshown();
}

void ImageControl::showUnshown() {
    if (!framePaced_)
        present();
    else if (!unshown_.empty())
        emit frameWanted();
}

void ImageControl::present() {
    // Asking a hidden window for a repaint still costs an event each time: ask once it is seen.
    if (unshown_.empty() || !seen())
        return;
    unshown_.forEach([this](const QRect& r) { update(r); });
    unshown_.clear();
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
    if (!fits(picture_)) {
        picture_ = blankPicture();
        redraw_.add(rect());
    }
    // One rectangle at a time: Qt fills through a complex clip span by span, and hands many spans
    // to its thread pool, which costs more than the pixels.
    QPainter painter(&picture_);
    const DirtyStrips area = std::exchange(redraw_, DirtyStrips());
    area.forEach([&](const QRect& r) {
        painter.setClipRect(r);
        draw(painter);
    });
}

void ImageControl::drawPixmap(int x, int y, const QPixmap& pixmap) {
    drawPending();
    drawnLater_ = false;
    if (!fits(picture_)) {
        QPixmap grown = blankPicture();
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

void ImageControl::paintEvent(QPaintEvent* event) {
    drawPending();
    if (picture_.isNull())
        return;
    // Rectangle by rectangle, for the same reason as drawPending(). The source is in the picture's
    // own pixels.
    QPainter p(this);
    const qreal ratio = picture_.devicePixelRatio();
    for (const QRect& r : event->region()) {
        if (ratio == 1.0)
            p.drawPixmap(r.topLeft(), picture_, r);
        else
            p.drawPixmap(QRectF(r), picture_,
                         QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
    }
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
