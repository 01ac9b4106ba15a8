// An image control: owns a picture and paints it at its top-left corner, like a canvas that keeps
// the last thing drawn. Mouse events come out as signals with the button and the position in the
// control's own coordinates.
// "Clicked" follows the classic rule: a left press and release over the control; the second press
// of a double click gives press and release but no click. On release the click comes first.
#pragma once

#include <QPainter>
#include <QPixmap>
#include <QWidget>

class ImageControl : public QWidget {
    Q_OBJECT
public:
    explicit ImageControl(QWidget* parent = nullptr);

    const QPixmap& picture() const { return picture_; }
    void setPicture(const QPixmap& picture);
    // Draws `pixmap` at (x, y) into the picture, growing it to the control's size first if needed.
    void drawPixmap(int x, int y, const QPixmap& pixmap);
    // Lets `draw` paint on the picture in place (no copy), then shows it.
    template <class Draw> void paint(Draw&& draw) {
        if (picture_.size() != size())
            picture_ = QPixmap(size());
        {
            QPainter painter(&picture_);
            draw(painter);
        }
        update();
    }

signals:
    void mouseDown(Qt::MouseButton button, int x, int y);
    void mouseMove(int x, int y);
    void mouseUp(Qt::MouseButton button, int x, int y);
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap picture_;
    bool clickArmed_ = false;
};
