// A picture button as a screen reader sees it: a push button, or a check box when it is a switch
// with a lamp, named after its purpose, with one Press action that runs what a click runs.
#pragma once

#include <QAccessibleWidget>

class AccessibleButton : public QAccessibleWidget {
public:
    explicit AccessibleButton(QWidget* control);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;
};
