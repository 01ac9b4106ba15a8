// A panel or a lamp as a screen reader sees it: a label whose name is what it shows now. A panel
// that is a control (the countdown takes clicks) may take the keyboard focus, and is read then.
#pragma once

#include <QAccessibleWidget>

class AccessiblePanel : public QAccessibleWidget {
public:
    explicit AccessiblePanel(QWidget* control);

    QString text(QAccessible::Text t) const override;
};
