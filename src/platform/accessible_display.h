// The display window or a meter as a screen reader sees it: a graphic named after what it shows,
// or a level indicator whose value is the level shown. The level moves all the time, so it is read
// when asked and never announced.
#pragma once

#include <QAccessibleWidget>

class AccessibleDisplay : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleDisplay(QWidget* control);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {} // shown, not set
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override { return 1; }
};
