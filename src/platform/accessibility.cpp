/*
 * Keeps one process-wide registry from each described widget to its description, and installs a Qt
 * accessibility factory on the first description so that Qt, asking for a registered widget's
 * interface, gets the class that matches the description's kind. Every public Describe function
 * goes through Describe, which replaces any earlier entry and drops an interface Qt built before
 * the entry existed. The InfoOf lookups serve those interfaces their descriptions. Announcing
 * takes a snapshot of each entry's text, checked, enabled and value as a Said record and, from the
 * second snapshot on, raises one Qt accessibility event for each kind of field that differs.
 */
#include "platform/accessibility.h"

#include "platform/accessible_button.h"
#include "platform/accessible_display.h"
#include "platform/accessible_grid.h"
#include "platform/accessible_panel.h"
#include "platform/accessible_range.h"
#include "platform/string_grid.h"

#include <QKeySequence>
#include <QWidget>
#include <memory>
#include <unordered_map>
#include <variant>

namespace {

using Info = std::variant<AccessibleButtonInfo, AccessibleRangeInfo, AccessibleTextInfo,
                          AccessibleDisplayInfo, AccessibleGridInfo>;

// What a control said when last asked, to announce only what changed.
struct Said {
    QString text;
    bool checked = false;
    bool enabled = true;
    int value = 0;
};

// saidOnce stays false until the first review; that review only records a baseline, so a newly
// described or re-described control announces nothing at first.
struct Entry {
    QWidget* control;
    Info info;
    bool saidOnce = false;
    Said said;
};

// A function-local static, so the map exists whenever Describe or the factory first touches it. It
// is keyed by the control itself, and the entry also holds the control as a widget for the
// factory.
std::unordered_map<const QObject*, Entry>& Registry() {
    static std::unordered_map<const QObject*, Entry> registry;
    return registry;
}

template <class T> const T* InfoOf(const QObject* control) {
    const auto& registry = Registry();
    const auto found = registry.find(control);
    // Null both when the control is not described and when it is described as another kind.
    return found == registry.end() ? nullptr : std::get_if<T>(&found->second.info);
}

QAccessibleInterface* Factory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    const auto& registry = Registry();
    const auto found = registry.find(object);
    if (found == registry.end())
        return nullptr;
    QWidget* control = found->second.control;
    // The cases follow the order of types in Info, so reordering that variant without this switch
    // would hand controls the wrong interface. The default is index 4, the grid, whose only way in
    // is DescribeGrid with a TStringGrid, which is what makes the cast hold.
    switch (found->second.info.index()) {
    case 0:
        return new AccessibleButton(control);
    case 1:
        return new AccessibleRange(control);
    case 2:
        return new AccessiblePanel(control);
    case 3:
        return new AccessibleDisplay(control);
    default:
        return new AccessibleGrid(static_cast<TStringGrid*>(control));
    }
}

bool OfOurs(QAccessibleInterface* iface) {
    return dynamic_cast<AccessibleButton*>(iface) || dynamic_cast<AccessibleRange*>(iface) ||
           dynamic_cast<AccessiblePanel*>(iface) || dynamic_cast<AccessibleDisplay*>(iface) ||
           dynamic_cast<AccessibleGrid*>(iface);
}

void Describe(QWidget* control, Info info) {
    // Runs once per process, on the first description, before any entry exists for Qt to ask
    // about.
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
    auto& registry = Registry();
    // Describing a control again replaces its entry and resets its baseline, but the destroyed
    // signal is connected only the first time, so the entry is erased exactly once when the widget
    // goes.
    const bool known = registry.count(control) > 0;
    registry.insert_or_assign(control, Entry{control, std::move(info), false, Said{}});
    if (!known)
        QObject::connect(control, &QObject::destroyed, [control] { Registry().erase(control); });
    // A tool that asked before the description came got a plain widget's interface, which Qt keeps:
    // drop it, so the next question gets the interface of the control's kind.
    if (QAccessible::isActive()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
        if (iface && !OfOurs(iface))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
    }
}

// GTK's name of a key as an accelerator holds it, where it differs from Qt's portable text.
QString GtkKeyName(const QString& portable) {
    // Only these portable names differ; the match is exact, case included, and checked in table
    // order.
    static const std::pair<const char*, const char*> names[] = {
        {"Space", "space"},         {"Ins", "Insert"},    {"Del", "Delete"},     {"PgUp", "Page_Up"},
        {"PgDown", "Page_Down"},    {"Return", "Return"}, {"Enter", "KP_Enter"}, {"Esc", "Escape"},
        {"Backspace", "BackSpace"}, {"=", "equal"},       {"-", "minus"},        {"+", "plus"},
    };
    for (const auto& [qt, gtk] : names)
        if (portable == QLatin1String(qt))
            return QLatin1String(gtk);
    // A letter is named by its small form: "<Shift>P" would read as a capital with Shift again.
    if (portable.size() == 1 && portable[0].isLetter())
        return portable.toLower();
    return portable; // F1, Up, Home: the same in both
}

Said SayNow(const Entry& entry) {
    Said now;
    if (const auto* button = std::get_if<AccessibleButtonInfo>(&entry.info)) {
        // A button that is not checkable, or has no checked function, always reads as unchecked;
        // one with no enabled function always reads as enabled.
        now.checked = button->checkable && button->checked && button->checked();
        now.enabled = !button->enabled || button->enabled();
    } else if (const auto* range = std::get_if<AccessibleRangeInfo>(&entry.info)) {
        now.value = range->value ? range->value() : 0;
    } else if (const auto* text = std::get_if<AccessibleTextInfo>(&entry.info)) {
        // The announced text wins over the name, so a text with both is announced only when
        // announced changes. A grid entry matches no branch and keeps the defaults, so it never
        // announces anything.
        now.text = text->announced ? text->announced() : text->name ? text->name() : QString();
    } else if (const auto* display = std::get_if<AccessibleDisplayInfo>(&entry.info)) {
        now.text = display->name ? display->name() : QString();
    }
    return now;
}

void Announce(QWidget* control, const Said& before, const Said& now) {
    if (now.text != before.text) {
        QAccessibleEvent event(control, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    QAccessible::State changed;
    // Only the flags that flipped are set: a switch turned on while staying enabled yields one
    // state event with just checked set.
    changed.checked = now.checked != before.checked;
    changed.disabled = now.enabled != before.enabled;
    if (changed.checked || changed.disabled) {
        QAccessibleStateChangeEvent event(control, changed);
        QAccessible::updateAccessibility(&event);
    }
    if (now.value != before.value) {
        QAccessibleValueChangeEvent event(control, now.value);
        QAccessible::updateAccessibility(&event);
    }
}

void Review(Entry& entry) {
    const Said now = SayNow(entry);
    if (entry.saidOnce)
        Announce(entry.control, entry.said, now);
    entry.said = now;
    entry.saidOnce = true;
}

} // namespace

void DescribeButton(QWidget* control, AccessibleButtonInfo info) {
    Describe(control, std::move(info));
}

void DescribeRange(QWidget* control, AccessibleRangeInfo info) {
    Describe(control, std::move(info));
}

void DescribeText(QWidget* control, AccessibleTextInfo info) {
    Describe(control, std::move(info));
}

void DescribeDisplay(QWidget* control, AccessibleDisplayInfo info) {
    Describe(control, std::move(info));
}

void DescribeGrid(TStringGrid* grid, AccessibleGridInfo info) {
    Describe(grid, std::move(info));
}

const AccessibleButtonInfo* ButtonInfoOf(const QObject* control) {
    return InfoOf<AccessibleButtonInfo>(control);
}

const AccessibleRangeInfo* RangeInfoOf(const QObject* control) {
    return InfoOf<AccessibleRangeInfo>(control);
}

const AccessibleTextInfo* TextInfoOf(const QObject* control) {
    return InfoOf<AccessibleTextInfo>(control);
}

const AccessibleDisplayInfo* DisplayInfoOf(const QObject* control) {
    return InfoOf<AccessibleDisplayInfo>(control);
}

const AccessibleGridInfo* GridInfoOf(const QObject* control) {
    return InfoOf<AccessibleGridInfo>(control);
}

QStringList AtSpiKeyBinding(const QString& key) {
    const QKeySequence sequence = QKeySequence::fromString(key, QKeySequence::PortableText);
    // Empty text, or anything but a single key combination such as a two-chord sequence, gives an
    // empty list.
    if (key.isEmpty() || sequence.count() != 1)
        return {};
    const QKeyCombination combination = sequence[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    QString shortcut;
    if (modifiers & Qt::ControlModifier)
        shortcut += QStringLiteral("<Control>");
    if (modifiers & Qt::AltModifier)
        shortcut += QStringLiteral("<Alt>");
    if (modifiers & Qt::ShiftModifier)
        shortcut += QStringLiteral("<Shift>");
    if (modifiers & Qt::MetaModifier)
        shortcut += QStringLiteral("<Super>");
    // Modifiers come in the fixed order Control, Alt, Shift, Super, then the key's GTK name:
    // Ctrl+Shift+P becomes <Control><Shift>p, and Alt+PgUp becomes <Alt>Page_Up.
    shortcut += GtkKeyName(QKeySequence(combination.key()).toString(QKeySequence::PortableText));
    // The mnemonic and sequence fields stay empty and the shortcut goes third.
    return {QString(), QString(), shortcut};
}

void AnnounceAccessibleChanges() {
    if (!QAccessible::isActive())
        return;
    // Every described control is reviewed, including those seen for the first time, which only
    // record their baseline.
    for (auto& [object, entry] : Registry())
        Review(entry);
}

void AnnounceAccessibleChange(QWidget* control) {
    if (!QAccessible::isActive())
        return;
    auto& registry = Registry();
    const auto found = registry.find(control);
    // A control that was never described is ignored.
    if (found != registry.end())
        Review(found->second);
}
