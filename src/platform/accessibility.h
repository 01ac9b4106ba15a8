// What a screen reader is told about our own controls and what it may do with them. The owner of a
// control describes it once; from then on the control answers with the accessible interface of its
// kind (accessible_button.h, accessible_range.h, accessible_grid.h, accessible_panel.h,
// accessible_display.h), which reads names, states and values from the owner's functions when asked.
// No command has to know about screen readers: AnnounceAccessibleChanges() compares what the
// described controls say with what they said last time and announces the differences. Nothing of
// this costs anything while no assistive tool listens. UI thread only.
#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;
class TStringGrid;

// A picture button: pressed as a click would press it.
struct AccessibleButtonInfo {
    QString name;
    QString description;
    QStringList keys;       // the keys that run the same command
    bool checkable = false; // a switch, its lamp lit while it is on
    std::function<bool()> checked;
    std::function<bool()> enabled; // empty: always
    std::function<void()> press;
};

// A fader or a knob, in the units the settings file keeps.
struct AccessibleRangeInfo {
    QString name;
    QString description;
    int minimum = 0;
    int maximum = 100;
    int step = 1;
    std::function<int()> value;
    std::function<void(int)> setValue; // moves the knob there, as a drag would
};

// A text the window shows: a panel, a lamp.
struct AccessibleTextInfo {
    std::function<QString()> name;
    QString description;
    // Only a change of this is announced (a countdown that runs need not be read every second);
    // empty: every change of the name.
    std::function<QString()> announced;
};

// A picture that shows something: the display, a meter.
struct AccessibleDisplayInfo {
    QAccessible::Role role = QAccessible::Graphic;
    std::function<QString()> name;
    std::function<QString()> description; // follows what is shown; empty: none
    // Read as the control's value text, not offered as a value to set (a reader would offer
    // Increase and Decrease with it); never announced, it changes all the time. Empty: none.
    std::function<int()> level;
};

// The playlist grid: a table whose rows are entries.
struct AccessibleGridInfo {
    struct Column {
        int column; // the grid's own column
        QString header;
    };
    QString name;
    QString description;
    std::vector<Column> columns;
    std::function<int()> rowCount;            // rows that hold entries
    std::function<QString(int row)> rowState; // what a row's colour says; empty for none
    std::function<void(int row)> select;      // moves the cursor there
    std::function<void(int row)> activate;    // as a double click on the row
    QStringList activateKeys;
};

void DescribeButton(QWidget* control, AccessibleButtonInfo info);
void DescribeRange(QWidget* control, AccessibleRangeInfo info);
void DescribeText(QWidget* control, AccessibleTextInfo info);
void DescribeDisplay(QWidget* control, AccessibleDisplayInfo info);
void DescribeGrid(TStringGrid* grid, AccessibleGridInfo info);

// The descriptions, for the interfaces; null when the control has none of that kind.
const AccessibleButtonInfo* ButtonInfoOf(const QObject* control);
const AccessibleRangeInfo* RangeInfoOf(const QObject* control);
const AccessibleTextInfo* TextInfoOf(const QObject* control);
const AccessibleDisplayInfo* DisplayInfoOf(const QObject* control);
const AccessibleGridInfo* GridInfoOf(const QObject* control);

// The key binding of an action as AT-SPI readers take it apart, "mnemonic;sequence;shortcut"
// (Qt's bridge joins the list with ';'): our controls have no mnemonics, so `key` (in Qt's
// portable text, "Ctrl+N") goes in the shortcut's place, in GTK's form ("<Control>n"). Empty for
// no key.
QStringList AtSpiKeyBinding(const QString& key);

// Announces the names, states and values of described controls that changed since the last call.
// Cheap, and nothing at all while no assistive tool listens: call it after every command.
void AnnounceAccessibleChanges();
// The same for one control whose text just changed.
void AnnounceAccessibleChange(QWidget* control);
