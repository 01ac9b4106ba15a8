// An image control: owns a picture and paints it at its top-left corner, like a canvas that keeps
// the last thing drawn. The picture has the device pixels of the screen the control is on (twice
// the control's size each way on a screen scaled 2x), so what is drawn into it in the control's
// own coordinates comes out at the screen's resolution. Mouse events come out as signals with the button and
// the position in the control's own coordinates. "Clicked" follows the classic rule: a left press and release
// over the control; the second press of a double click gives press and release but no click. On release the
// click comes first.
#pragma once

#include "platform/dirty_strips.h"

#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <span>

class ImageControl : public QWidget {
    Q_OBJECT
public:
    explicit ImageControl(QWidget* parent = nullptr);

    // The picture, with any drawing left for later done first.
    const QPixmap& picture() const;
    void setPicture(const QPixmap& picture);
    // The picture all of `colour`.
    void fill(const QColor& colour);
    // The artwork `name` at the control's size, drawn again for the screen's resolution whenever
    // the control moves to a screen of another.
    void setArt(const QString& name);
    // Device pixels to a logical pixel on the control's screen.
    qreal pixelRatio() const { return devicePixelRatioF(); }
    // Draws `pixmap` at (x, y) into the picture, growing it to the control's size first if needed.
    void drawPixmap(int x, int y, const QPixmap& pixmap);
    // Lets `draw` paint on the picture in place (no copy), then shows it.
    template <class Draw> void paint(Draw&& draw) {
        drawPending();
        drawnLater_ = false;
        if (!fits(picture_))
            picture_ = blankPicture();
        {
            QPainter painter(&picture_);
            draw(painter);
        }
        update();
    }
    // Leaves `draw` to be run on the picture in place when the picture is next needed (painted or
    // read): a control nobody sees does no drawing work, and never shows an older picture once seen.
    // `changed` is the part of the control that differs from what was shown; only that is redrawn
    // and repainted, a strip of columns at a time (DirtyStrips), so changes side by side at
    // different heights cost little more than their own pixels.
    // `draw` paints the whole picture; it runs once for each rectangle of what changed since it
    // last ran, clipped to it (QPainter::clipBoundingRect()), and may leave out what lies outside.
    // After a setPicture, drawPixmap or paint the whole control is redrawn and repainted.
    void paintLater(std::function<void(QPainter&)> draw, std::span<const QRect> changed);
    void paintLater(std::function<void(QPainter&)> draw, const QRect& changed) {
        paintLater(std::move(draw), std::span<const QRect>(&changed, 1));
    }
    // Repaints what changed while nobody saw the control, once it is seen again: for a caller whose
    // picture did not change this time. A frame-paced control leaves that to present().
    void showUnshown();
    // A frame-paced control repaints only in present(), so all the drawing done between two frames
    // reaches the screen as one repaint.
    void setFramePaced(bool on) { framePaced_ = on; }
    // Repaints whatever changed since the last repaint, if anyone can see the control; nothing when
    // nothing changed.
    void present();
    // Whether something changed since the last repaint that a seen control still has to show.
    bool unshownWhileSeen() const { return !unshown_.empty() && seen(); }
    // Whether the picture is paintLater's work, not replaced since.
    bool drawnLater() const { return drawnLater_; }
    // Whether anyone can see the control: shown, in a window neither minimised nor covered whole.
    bool seen() const;

signals:
    void mouseDown(Qt::MouseButton button, int x, int y);
    void mouseMove(int x, int y);
    void mouseUp(Qt::MouseButton button, int x, int y);
    void clicked();
    // A frame-paced control holds a change for present(): whoever runs the frames should run one.
    void frameWanted();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void drawPending() const;
    // Whether `picture` has this control's size at its screen's resolution.
    bool fits(const QPixmap& picture) const;
    QPixmap blankPicture() const;

    mutable QPixmap picture_;
    mutable std::function<void(QPainter&)> pending_;
    // What the pending drawing changes in the picture: the rest already shows the same, so the
    // drawing is clipped to it.
    mutable DirtyStrips redraw_;
    DirtyStrips unshown_; // changed while nobody saw the control; repainted once it is seen
    QString art_;         // the artwork shown, when it is one
    bool drawnLater_ = false;
    bool framePaced_ = false;
    bool clickArmed_ = false;
};
