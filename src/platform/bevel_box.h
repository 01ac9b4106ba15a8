// A box with the classic soft bevels: an outer raised edge and an inner lowered one, 2 pixels in
// all. Children are placed inside the bevels and clipped by them.
#pragma once

#include <QColor>
#include <QWidget>

class BevelBox : public QWidget {
    Q_OBJECT
public:
    BevelBox(QWidget* parent, const QColor& background, bool bevelled);

    // The area inside the bevels, where children go.
    QWidget* inner() const { return inner_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* inner_;
    bool bevelled_;
};

// A panel: a caption centred on a navy field with a lowered bevel; reports mouse presses.
class Panel : public QWidget {
    Q_OBJECT
public:
    explicit Panel(QWidget* parent);
    void setText(const QString& text);
    const QString& text() const { return text_; }

signals:
    void mouseDown(Qt::MouseButton button, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString text_;
};
