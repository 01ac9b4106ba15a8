/*
 * Reads a display's role and texts from the record DisplayInfoOf finds, each text from a callback
 * called on every question, so the value follows the level as it moves; with no record
 * QAccessibleWidget answers.
 */
#include "platform/accessible_display.h"

#include "platform/accessibility.h"

AccessibleDisplay::AccessibleDisplay(QWidget* control) : QAccessibleWidget(control, QAccessible::Graphic) {}

QAccessible::Role AccessibleDisplay::role() const {
    const AccessibleDisplayInfo* info = DisplayInfoOf(object());
    // Graphic when the widget has no record.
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
        return info->description ? info->description() : QString();
    case QAccessible::Value:
        return info->level ? QString::number(info->level()) : QString();
    default:
        return QString();
    }
}
