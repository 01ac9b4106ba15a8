// A fader or a knob as a screen reader sees it: a slider whose value is the knob's place in the
// units the settings file keeps; setting it moves the knob as a drag there would.
#pragma once

#include <QAccessibleWidget>

class AccessibleRange : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleRange(QWidget* control);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};
