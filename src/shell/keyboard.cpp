// The window-wide keys, seen before the focused control, and the help page.
#include "shell/frmMain.h"

#include <QFileInfo>
#include <QKeyEvent>

namespace {
constexpr uint16_t kVkEnter = 13;
constexpr uint16_t kVkSpace = 32;
constexpr uint16_t kVkLeft = 37;
constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkF1 = 112;
constexpr uint16_t kVkPlusKey = 187;  // the =/+ key of the main keyboard
constexpr uint16_t kVkMinusKey = 189; // the -/_ key of the main keyboard
} // namespace

const char* const kHelpFileName = "PlayerHelp.html";

uint16_t TMain::VirtualKeyOf(const QKeyEvent& event) {
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<uint16_t>(key); // letters share their codes with Qt
    const bool keypad = event.modifiers() & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kVkEnter;
    case Qt::Key_Space:
        return kVkSpace;
    case Qt::Key_Left:
        return kVkLeft;
    case Qt::Key_Right:
        return kVkRight;
    case Qt::Key_F1:
        return kVkF1;
    // The keypad's plus and minus are other keys and leave the volume alone.
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return keypad ? 0 : kVkPlusKey;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return keypad ? 0 : kVkMinusKey;
    default:
        return 0;
    }
}

void TMain::FormKeyDown(uint16_t& Key, Qt::KeyboardModifiers Shift) {
    if (Shift & Qt::ControlModifier) {
        switch (Key) {
        case kVkLeft:
        case kVkRight:
            Key = 0; // the playlist grid never scrolls sideways
            break;
        case 'D':
            AddCurrentFile();
            break;
        case 'N':
            sbNewPlaylistClick();
            break;
        case 'O':
            sbOpenPlaylistClick();
            break;
        case 'S':
            QuickSave();
            break;
        default:
            break;
        }
        return;
    }
    switch (Key) {
    case kVkEnter:
        PlaySelected();
        Key = 0; // the grid must not start the same entry again
        break;
    case kVkSpace:
        sbPlayClick();
        break;
    case kVkF1:
        OpenHelp();
        break;
    case kVkPlusKey:
        VolumeUp();
        break;
    case kVkMinusKey:
        VolumeDown();
        break;
    default:
        break;
    }
}

// Key preview: the window sees a key once, before the control that has the focus. The focused
// control's own keys come first (a button takes Space and Enter), then the keys of the commands.
bool TMain::PreviewKey(QObject* receiver, QKeyEvent* event) {
    // A window whose start-up stopped early has no playlist or player for the keys to act on.
    if (!StartupDone)
        return false;
    // Qt hands an unused key on to the parents and shows it to us each time: only the control
    // that has the window's focus gets it first. A dialog's keys go to the dialog's controls.
    QWidget* first = focusWidget();
    if (!first)
        first = this;
    if (receiver != first)
        return false;
    if (FocusedControlKey(first, *event))
        return true;
    if (event->type() != QEvent::KeyPress)
        return false;
    if (CommandKeyDown(*event))
        return true;
    uint16_t key = VirtualKeyOf(*event);
    if (key == 0)
        return false;
    FormKeyDown(key, event->modifiers());
    return key == 0;
}

void TMain::OpenHelp() {
    // The page beside the program only where the settings may live too, a folder of the user's own
    // that no one else can write: elsewhere (a shared folder) anyone could have put a page there.
    const bool besideProgram = SettingsDir == ExeDir;
    for (const QString& folder : HelpFolders(ExeDir, besideProgram)) {
        const QString path = folder + QLatin1String(kHelpFileName);
        if (QFileInfo::exists(path)) {
            dialogs().OpenDocument(path);
            return;
        }
    }
}
