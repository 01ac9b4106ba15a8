// The mark of the keyboard focus: a ring around the control that has it, shown only once the keyboard
// has moved the focus (Tab, Shift+Tab). A mouse user never sees it; it takes no clicks and no focus,
// and it covers no pixel but the ring's. A focus frame, so that screen readers pass over it as they
// pass over Qt's own. UI thread only.
#pragma once

#include <QFocusFrame>
#include <QHash>
#include <functional>

class FocusMark : public QFocusFrame {
    Q_OBJECT
public:
    explicit FocusMark(QWidget* window);

    // Rings `control` while it has the focus: `area` in the window's coordinates, or the control's
    // own rectangle when empty.
    void watch(QWidget* control, std::function<QRect()> area = {});
    // The area of `control` moved (a list's cursor): the ring follows while it is shown there.
    void follow(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ring(QWidget* control);

    QHash<const QObject*, std::function<QRect()>> areas_;
    bool fromKeyboard_ = false; // the last focus change came from the keyboard
};
