// The display window or a meter as a screen reader sees it: a graphic named after what it shows,
// or a level indicator whose value text is the level shown. The level moves all the time, so it is
// read when asked and never announced; it is no value to set, so no Increase or Decrease is offered.
#pragma once

#include <QAccessibleWidget>

class AccessibleDisplay : public QAccessibleWidget {
public:
    explicit AccessibleDisplay(QWidget* control);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
};
