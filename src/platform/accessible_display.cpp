#include "platform/accessible_display.h"

#include "platform/accessibility.h"

AccessibleDisplay::AccessibleDisplay(QWidget* control) : QAccessibleWidget(control, QAccessible::Graphic) {}

QAccessible::Role AccessibleDisplay::role() const {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    return info ? info->role : QAccessible::Graphic;
}

QString AccessibleDisplay::text(QAccessible::Text t) const {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    if (!info)
        return QAccessibleWidget::text(t);
    switch (t) {
    case QAccessible::Name:
        return info->name ? info->name() : QString();
    case QAccessible::Description:
        return info->description;
    case QAccessible::Value:
        return info->level ? QString::number(info->level()) : QString();
    default:
        return QString();
    }
}

void* AccessibleDisplay::interface_cast(QAccessible::InterfaceType t) {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    if (t == QAccessible::ValueInterface && info && info->level)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

QVariant AccessibleDisplay::currentValue() const {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    return info && info->level ? info->level() : 0;
}

QVariant AccessibleDisplay::maximumValue() const {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    return info ? info->maximum : 0;
}

QVariant AccessibleDisplay::minimumValue() const {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    return info ? info->minimum : 0;
}
