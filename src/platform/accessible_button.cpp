/*
 * Answers a screen reader's questions about a button from the record ButtonInfoOf finds for its
 * widget, and leaves every answer to QAccessibleWidget when there is none. Role, texts and state
 * are read from that record on each call, so they follow the button without any copy kept here.
 * The press action is queued to run after the reply, and the record is looked up again when it
 * runs.
 */
#include "platform/accessible_button.h"

#include "platform/accessibility.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

AccessibleButton::AccessibleButton(QWidget* control) : QAccessibleWidget(control, QAccessible::Button) {}

QAccessible::Role AccessibleButton::role() const {
    const AccessibleButtonInfo* info = ButtonInfoOf(object());
    // A checkable record makes it a check box, so a reader says checked or not checked and not
    // only the name.
    return info && info->checkable ? QAccessible::CheckBox : QAccessible::Button;
}

QString AccessibleButton::text(QAccessible::Text t) const {
    const AccessibleButtonInfo* info = ButtonInfoOf(object());
    if (!info)
        return QAccessibleWidget::text(t);
    switch (t) {
    case QAccessible::Name:
        return info->name;
    case QAccessible::Description:
        return info->description;
    case QAccessible::Accelerator:
        // Only the first key is the accelerator; value(0) gives an empty string when the list is
        // empty.
        return info->keys.value(0);
    default:
        return QString();
    }
}

QAccessible::State AccessibleButton::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    const AccessibleButtonInfo* info = ButtonInfoOf(object());
    if (!info)
        return state;
    if (info->checkable) {
        state.checkable = true;
        // A checkable record without a checked callback reads as not checked.
        state.checked = info->checked && info->checked();
    }
    if (info->enabled && !info->enabled())
        state.disabled = true;
    return state;
}

QStringList AccessibleButton::actionNames() const {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void AccessibleButton::doAction(const QString& actionName) {
    const AccessibleButtonInfo* info = ButtonInfoOf(object());
    if (actionName != pressAction() || !info) {
        QAccessibleWidget::doAction(actionName);
        return;
    }
    if (!info->press || (info->enabled && !info->enabled()))
        return;
    // After the caller has its answer: a command may open a dialog, whose loop would keep the
    // screen reader waiting for the reply until the dialog closes.
    QTimer::singleShot(0, widget(), [control = QPointer<QWidget>(widget())] {
        // Looked up again, because the widget may be gone or its record changed while the call
        // waited in the event loop.
        const AccessibleButtonInfo* now = ButtonInfoOf(control);
        if (!control || !now || !now->press)
            return;
        now->press();
        AnnounceAccessibleChanges();
    });
}

QStringList AccessibleButton::keyBindingsForAction(const QString& actionName) const {
    const AccessibleButtonInfo* info = ButtonInfoOf(object());
    if (actionName == pressAction() && info)
        return AtSpiKeyBinding(info->keys.value(0));
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
