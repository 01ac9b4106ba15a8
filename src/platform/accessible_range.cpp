/*
 * Exposes a control through Qt's value interface, reading name, range, step and value from the
 * record RangeInfoOf finds. The Increase and Decrease actions go through setCurrentValue like any
 * value a reader sets, so each change is checked, clamped to the record's range, rounded and
 * followed by AnnounceAccessibleChanges.
 */
#include "platform/accessible_range.h"

#include "platform/accessibility.h"

#include <algorithm>
#include <cmath>

AccessibleRange::AccessibleRange(QWidget* control) : QAccessibleWidget(control, QAccessible::Slider) {}

QString AccessibleRange::text(QAccessible::Text t) const {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    if (!info)
        return QAccessibleWidget::text(t);
    switch (t) {
    case QAccessible::Name:
        return info->name;
    case QAccessible::Description:
        return info->description;
    case QAccessible::Value:
        return currentValue().toString();
    default:
        return QString();
    }
}

void* AccessibleRange::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QVariant AccessibleRange::currentValue() const {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    // With no value callback the value reads as 0.
    return info && info->value ? info->value() : 0;
}

void AccessibleRange::setCurrentValue(const QVariant& value) {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    // A value that is not a number, or is infinite or NaN, is dropped: std::clamp passes NaN
    // through, and casting it to int is undefined.
    if (!info || !info->setValue || !ok || !std::isfinite(wanted))
        return;
    // With minimum 0 and maximum 100, 100.6 clamps to 100; 42.5 rounds by nearbyint in the current
    // rounding mode, to 42 under the default round-to-even.
    const double clamped = std::clamp(wanted, double(info->minimum), double(info->maximum));
    info->setValue(static_cast<int>(std::nearbyint(clamped)));
    AnnounceAccessibleChanges();
}

QVariant AccessibleRange::maximumValue() const {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    return info ? info->maximum : 0;
}

QVariant AccessibleRange::minimumValue() const {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    return info ? info->minimum : 0;
}

QVariant AccessibleRange::minimumStepSize() const {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    return info ? info->step : 1;
}

QStringList AccessibleRange::actionNames() const {
    return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
}

void AccessibleRange::doAction(const QString& actionName) {
    const AccessibleRangeInfo* info = RangeInfoOf(object());
    // Increase from 98 with a step of 5 asks for 103, which setCurrentValue clamps to a maximum of
    // 100.
    if (info && actionName == increaseAction())
        setCurrentValue(currentValue().toInt() + info->step);
    else if (info && actionName == decreaseAction())
        setCurrentValue(currentValue().toInt() - info->step);
    else
        QAccessibleWidget::doAction(actionName);
}

QStringList AccessibleRange::keyBindingsForAction(const QString& actionName) const {
    // These bindings are fixed, not read from the record.
    if (actionName == increaseAction())
        return AtSpiKeyBinding(QStringLiteral("Up"));
    if (actionName == decreaseAction())
        return AtSpiKeyBinding(QStringLiteral("Down"));
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
