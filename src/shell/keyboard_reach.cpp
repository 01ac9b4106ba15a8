// Every control within reach of the keyboard: the order Tab visits them in, the mark of the focus,
// and the keys of the control that has the focus. A button is pressed with Space or Enter as a click
// presses it; a fader or a knob moves with the arrows, Page Up and Page Down, Home and End as a drag
// would move it; the countdown seeks with Left and Right. Only the keyboard moves the focus to these
// controls: a click on one leaves the focus where it was, so a mouse user sees nothing new.
#include "platform/bevel_box.h"
#include "platform/focus_mark.h"
#include "platform/image_control.h"
#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"
#include "shell/uPlayerButton.h"
#include "sound/uVSlider.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

namespace {

constexpr int kPageStep = 10;

bool IsPressKey(const QKeyEvent& event) {
    const int key = event.key();
    const bool modified =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return !modified && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

// The new place of a knob at `value` in min..max for a moving key; false for any other key.
bool KnobStep(const QKeyEvent& event, int value, int min, int max, int& moved) {
    if (event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        moved = value + 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        moved = value - 1;
        break;
    case Qt::Key_PageUp:
        moved = value + kPageStep;
        break;
    case Qt::Key_PageDown:
        moved = value - kPageStep;
        break;
    case Qt::Key_Home:
        moved = min;
        break;
    case Qt::Key_End:
        moved = max;
        break;
    default:
        return false;
    }
    moved = std::clamp(moved, min, max);
    return true;
}

} // namespace

void TMain::SetUpKeyboardReach() {
    KeyboardFocusMark = new FocusMark(this);
    // Reading order: the playlist, the faders with their equaliser buttons, the knobs, then the
    // groups of buttons from the transport to the playlist's own row.
    // The playlist: the ring lies on the cursor's row (on the whole list while the row is out of
    // view), over the grid's own dotted outline.
    TStringGrid* grid = Playlist->Grid();
    KeyboardFocusMark->watch(grid, [this, grid] {
        const QRect row = grid->CursorRowRect();
        QWidget* view = grid->viewport();
        const QRect inView = row.isEmpty() ? view->rect() : row;
        // Inside the row: the ring, just outside its area, covers the row's own edge.
        return QRect(view->mapTo(this, inView.topLeft()), inView.size()).adjusted(2, 2, -2, -2);
    });
    grid->OnViewMoved = [this, grid] { KeyboardFocusMark->follow(grid); };
    std::vector<QWidget*> order{grid};
    const auto add = [&](QWidget* control, std::function<QRect()> area = {}) {
        control->setFocusPolicy(Qt::TabFocus);
        KeyboardFocusMark->watch(control, std::move(area));
        order.push_back(control);
    };
    const auto addButtons = [&](std::initializer_list<int> numbers) {
        for (int n : numbers)
            add(Buttons[static_cast<size_t>(n)]->FImage);
    };
    for (int i = 1; i <= 10; ++i) {
        const TVertSlider* slider = EqSliders[static_cast<size_t>(i)].get();
        add(slider->imgKnob, [slider] { return slider->sbxFrame->geometry(); });
    }
    addButtons({29, 30, 31});
    add(imgVolSlider);
    add(imgBalSlider);
    addButtons({17, 18, 19, 20, 21, 22, 23, 24, 25, 26});
    add(pnlTimeLeft);
    addButtons({1, 2, 3, 4, 5, 27, 28, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
    // A button held down by a key springs back, with no click, when the focus leaves it (Tab, or
    // another window): as when the mouse moves off a button before letting go.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget*) {
        if (ButtonHeldByKey == 0 || old != Buttons[static_cast<size_t>(ButtonHeldByKey)]->FImage)
            return;
        TPlayerButton& button = *Buttons[static_cast<size_t>(ButtonHeldByKey)];
        ButtonHeldByKey = 0;
        button.ImageMouseUp();
    });
}

bool TMain::FocusedControlKey(QWidget* focused, const QKeyEvent& event) {
    const bool press = event.type() == QEvent::KeyPress;
    // A button held down by a key springs back when that key is let go.
    if (!press) {
        if (ButtonHeldByKey == 0 || !IsPressKey(event) || event.isAutoRepeat())
            return false;
        TPlayerButton& button = *Buttons[static_cast<size_t>(ButtonHeldByKey)];
        ButtonHeldByKey = 0;
        button.ImageClick(); // as a mouse click: the command first, then the button springs back
        button.ImageMouseUp();
        return true;
    }
    for (int n = 1; n <= kButtonCount; ++n) {
        TPlayerButton& button = *Buttons[static_cast<size_t>(n)];
        if (button.FImage != focused || !IsPressKey(event))
            continue;
        // A held key repeats: the held button repeats by itself, as under a held mouse button.
        if (ButtonHeldByKey == 0 && !event.isAutoRepeat()) {
            ButtonHeldByKey = n;
            button.ImageMouseDown();
        }
        return true;
    }
    int moved = 0;
    for (int i = 1; i <= 10; ++i) {
        const TVertSlider& slider = *EqSliders[static_cast<size_t>(i)];
        if (slider.imgKnob == focused) {
            if (!KnobStep(event, slider.GetPosition(), 0, 100, moved))
                return false;
            MoveEqSlider(i, moved);
            return true;
        }
    }
    if (focused == imgVolSlider && KnobStep(event, Volume, 0, 100, moved)) {
        SetVolumeKnob(moved);
        return true;
    }
    if (focused == imgBalSlider && KnobStep(event, Balance, -50, 50, moved)) {
        SetBalanceKnob(moved);
        return true;
    }
    const bool unmodified =
        !(event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (focused == pnlTimeLeft && unmodified &&
        (event.key() == Qt::Key_Left || event.key() == Qt::Key_Right)) {
        SeekBy(event.key() == Qt::Key_Left ? -kSeekStepSeconds : kSeekStepSeconds);
        return true;
    }
    return false;
}
