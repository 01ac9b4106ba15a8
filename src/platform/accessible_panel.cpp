/*
 * A panel's name comes from a callback called on each question, so a reader hears what it shows at
 * that moment; the description is fixed in the record, and with no record QAccessibleWidget
 * answers.
 */
#include "platform/accessible_panel.h"

#include "platform/accessibility.h"

AccessiblePanel::AccessiblePanel(QWidget* control) : QAccessibleWidget(control, QAccessible::StaticText) {}

QString AccessiblePanel::text(QAccessible::Text t) const {
    const AccessibleTextInfo* info = TextInfoOf(object());
    if (!info)
        return QAccessibleWidget::text(t);
    switch (t) {
    case QAccessible::Name:
        return info->name ? info->name() : QString();
    case QAccessible::Description:
        return info->description;
    default:
        return QString();
    }
}
