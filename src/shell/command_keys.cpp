// Keys for the commands that had none, the keyboard's media keys, and the list of every key that runs
// a button's command (what a screen reader offers with the button's action and the help page lists).
#include "shell/frmMain.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <algorithm>
#include <cmath>
#include <span>

namespace {

struct CommandKey {
    int button;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

constexpr Qt::KeyboardModifiers kPlain = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

// The keys this file runs. None of them meant anything before: plain letters other than T reach
// the playlist, which ignores them; the Ctrl letters here are not the window's nor the playlist's.
const CommandKey kNewKeys[] = {
    {3, Qt::Key_F12, kPlain},        {4, Qt::Key_H, kPlain},
    {6, Qt::Key_A, kCtrl},           {12, Qt::Key_P, kCtrl},
    {18, Qt::Key_S, kPlain},         {19, Qt::Key_R, kPlain},
    {20, Qt::Key_U, kPlain},         {21, Qt::Key_L, kPlain},
    {22, Qt::Key_E, kPlain},         {23, Qt::Key_P, kShift},
    {24, Qt::Key_P, kPlain},         {25, Qt::Key_N, kPlain},
    {26, Qt::Key_N, kShift},         {27, Qt::Key_D, kPlain},
    {28, Qt::Key_M, kPlain},         {29, Qt::Key_F, kPlain},
    {30, Qt::Key_L, kCtrl},          {31, Qt::Key_E, kCtrl},
    {17, Qt::Key_MediaPlay, kPlain}, {17, Qt::Key_MediaTogglePlayPause, kPlain},
    {18, Qt::Key_MediaStop, kPlain}, {24, Qt::Key_MediaPrevious, kPlain},
    {25, Qt::Key_MediaNext, kPlain},
};

// Keys that ran a button's command already: the window's own and the playlist's (with the playlist
// focused). Listed, not run, here.
const CommandKey kOlderKeys[] = {
    {1, Qt::Key_N, kCtrl},       {2, Qt::Key_O, kCtrl},       {5, Qt::Key_F1, kPlain},
    {7, Qt::Key_C, kCtrl},       {8, Qt::Key_X, kCtrl},       {9, Qt::Key_V, kCtrl},
    {9, Qt::Key_Insert, kPlain}, {10, Qt::Key_Up, kCtrl},     {11, Qt::Key_Down, kCtrl},
    {13, Qt::Key_Home, kCtrl},   {14, Qt::Key_Up, kPlain},    {15, Qt::Key_Down, kPlain},
    {16, Qt::Key_End, kCtrl},    {17, Qt::Key_Space, kPlain},
};

bool IsMediaKey(int key) {
    return key >= Qt::Key_MediaPlay && key <= Qt::Key_MediaLast;
}

bool Matches(const CommandKey& k, const QKeyEvent& event) {
    if (event.key() != k.key)
        return false;
    if (IsMediaKey(k.key))
        return true;
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // As with the window's older Ctrl keys, Shift and Alt change nothing with Ctrl held.
    if (k.modifiers & Qt::ControlModifier)
        return (held & Qt::ControlModifier) && !(held & Qt::MetaModifier);
    return held == k.modifiers;
}

QString KeyText(const CommandKey& k) {
    return QKeySequence(QKeyCombination(k.modifiers, k.key)).toString(QKeySequence::PortableText);
}

} // namespace

QStringList TMain::KeysOfButton(int32_t n, bool mediaKeys) {
    QStringList keys;
    const auto add = [&](std::span<const CommandKey> table) {
        for (const CommandKey& k : table)
            if (k.button == n && (mediaKeys || !IsMediaKey(k.key)))
                keys << KeyText(k);
    };
    add(kOlderKeys);
    add(kNewKeys);
    return keys;
}

bool TMain::CommandKeyDown(const QKeyEvent& event) {
    // Escape stops a folder being added; it means nothing else to the window.
    if (event.key() == Qt::Key_Escape && StopFolderAdd())
        return true;
    // Ctrl+Shift+A adds a folder; Ctrl+A, with or without Alt, adds files (below).
    const Qt::KeyboardModifiers held =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event.key() == Qt::Key_A && (held & ~Qt::AltModifier) == (Qt::ControlModifier | Qt::ShiftModifier)) {
        sbOpenFolderClick();
        return true;
    }
    // Back and forward 5 s in the playing track, as a click on the countdown moves it.
    if ((event.key() == Qt::Key_Left || event.key() == Qt::Key_Right) &&
        (event.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        SeekBy(event.key() == Qt::Key_Left ? -kSeekStepSeconds : kSeekStepSeconds);
        return true;
    }
    // The pause key only pauses; the play key is the play/pause key of most keyboards.
    if (event.key() == Qt::Key_MediaPause) {
        if ((Playing || SinglePlay) && !Paused)
            ButtonClick(17);
        return true;
    }
    const auto found = std::find_if(std::begin(kNewKeys), std::end(kNewKeys),
                                    [&event](const CommandKey& k) { return Matches(k, event); });
    if (found == std::end(kNewKeys))
        return false;
    ButtonClick(found->button);
    return true;
}

void TMain::SeekBy(double seconds) {
    if (BASS_ChannelIsActive(CurrentStream) != BASS_ACTIVE_PLAYING)
        return; // as the countdown, which takes a click only while the sound plays
    BASS_CHANNELINFO info{};
    const QWORD at = BASS_ChannelGetPosition(CurrentStream, BASS_POS_BYTE);
    if (!BASS_ChannelGetInfo(CurrentStream, &info) || info.chans == 0 || at == ~QWORD{0})
        return;
    const int64_t frame = 2 * int64_t{info.chans};
    const int64_t step = std::llround(seconds * info.freq) * frame;
    const int64_t to =
        std::clamp<int64_t>(static_cast<int64_t>(at) + step, 0, std::max<int64_t>(0, CurrentLengthBytes - 1));
    SeekTo(static_cast<QWORD>(to / frame * frame));
}
