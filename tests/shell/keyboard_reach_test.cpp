// The window without a mouse: Tab reaches every control once, each command has a key, the focused
// control takes its own keys, and the focus mark shows only after the keyboard moved the focus.
#include "platform/focus_mark.h"
#include "shell/uPlayerButton.h"
#include "sound/uVSlider.h"
#include "support/playback_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

namespace {

// Each helper drives the window by sending key events straight to a widget and reads the focus
// back from QApplication, so a test sees exactly where each key left the focus.
class KeyboardReachTest : public PlaybackTest {
protected:
    // A shown, active window whose playlist has the focus, as after a start.
    TMain& shown(int entries) {
        TMain& w = startPlaylist(entries);
        w.show();
        w.activateWindow();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // cannot be used in one that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        // OtherFocusReason is neither Tab nor Backtab, so the starting focus is not a move made by
        // the keyboard.
        grid().setFocus(Qt::OtherFocusReason);
        return w;
    }

    static QWidget* focused() { return QApplication::focusWidget(); }
    static QString nameOf(QWidget* control) {
        // Tab order is checked by these accessible names, so a control with no Name reads as an
        // empty string in the lists below.
        return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
    }
    // A key pressed and let go, as the window gets it (QTest knows no media keys).
    static void key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Both events go through sendEvent, so they are delivered at once and in order, with no
        // focus change in between; QTest::keyClick would map keys itself and has no media keys.
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(target, &release);
    }
    void keyOnFocused(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The focus is read again at every call, so a run of Tabs follows the focus as it moves.
        key(focused(), k, modifiers);
    }
};

// Forty-five names, the last being the playlist itself: starting on the playlist, forty-five Tabs
// must visit every other control once and come back round to it.
TEST_F(KeyboardReachTest, TabVisitsEveryControlOnceInReadingOrder) {
    shown(2);
    const QStringList expected = {
        QStringLiteral("Reverb"),
        QStringLiteral("Equaliser 60 Hz"),
        QStringLiteral("Equaliser 125 Hz"),
        QStringLiteral("Equaliser 250 Hz"),
        QStringLiteral("Equaliser 500 Hz"),
        QStringLiteral("Equaliser 1000 Hz"),
        QStringLiteral("Equaliser 2000 Hz"),
        QStringLiteral("Equaliser 4000 Hz"),
        QStringLiteral("Equaliser 8000 Hz"),
        QStringLiteral("Equaliser 16000 Hz"),
        QStringLiteral("Set graphic equalizer to flat response"),
        QStringLiteral("Load equalizer setup"),
        QStringLiteral("Save equalizer setup"),
        QStringLiteral("Volume"),
        QStringLiteral("Balance"),
        QStringLiteral("Play/Pause"),
        QStringLiteral("Stop"),
        QStringLiteral("Loop current track"),
        QStringLiteral("Shuffle play"),
        QStringLiteral("Loop playlist"),
        QStringLiteral("Turn equalizer and reverb on and off"),
        QStringLiteral("Play first track"),
        QStringLiteral("Play previous track"),
        QStringLiteral("Play next track"),
        QStringLiteral("Play last track"),
        QStringLiteral("Play countdown"),
        QStringLiteral("New playlist"),
        QStringLiteral("Open playlist"),
        QStringLiteral("Save playlist"),
        QStringLiteral("Turn hover hints on and off"),
        QStringLiteral("Open help file"),
        QStringLiteral("Select Spectrum Analyzer range or Envelope display"),
        QStringLiteral("Connect VU Meters to line or output points"),
        QStringLiteral("Open MP3 and WAV files"),
        QStringLiteral("Copy track"),
        QStringLiteral("Cut track"),
        QStringLiteral("Paste track"),
        QStringLiteral("Move file up"),
        QStringLiteral("Move file down"),
        QStringLiteral("Open and play single .mp3"),
        QStringLiteral("Cursor to top"),
        QStringLiteral("Cursor up"),
        QStringLiteral("Cursor down"),
        QStringLiteral("Cursor to end"),
        QStringLiteral("Playlist"),
    };
    QStringList forward;
    // Exactly one Tab per expected name, so a control visited twice or skipped shifts the list and
    // the comparison fails.
    for (qsizetype i = 0; i < expected.size(); ++i) {
        keyOnFocused(Qt::Key_Tab);
        forward << nameOf(focused());
    }
    EXPECT_EQ(forward, expected) << "and back to the playlist";

    QStringList backward;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Shift+Tab arrives as Key_Backtab with the Shift modifier.
        keyOnFocused(Qt::Key_Backtab, Qt::ShiftModifier);
        // Prepending reverses the walk, so the list reads in forward order and can be compared to
        // the forward names.
        backward.prepend(nameOf(focused()));
    }
    QStringList rotated = expected;
    // Going back from the playlist, the forty-fifth Shift+Tab lands on the playlist again and is
    // prepended last, so the expected list has "Playlist" moved to the front: Playlist, Reverb, …,
    // Cursor to end.
    rotated.prepend(rotated.takeLast());
    EXPECT_EQ(backward, rotated) << "Shift+Tab goes the same way back";
}

// Each case starts a three-entry window, titled T1 to T3, optionally runs a "before" step, sends
// one key to the grid and reads one state as a word.
TEST_F(KeyboardReachTest, EveryCommandHasAKey) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<void(TMain&)> before;
        std::function<std::string(TMain&)> seen;
        std::string expected;
    };
    // A default-constructed flag set, meaning no modifier.
    const Qt::KeyboardModifiers none;
    const auto play = [](TMain& w) { w.sbPlayClick(); };
    const auto playing = [this](TMain& w) {
        // Paused is tested before Playing, so a window with both set reads "paused".
        return w.Paused ? "paused" : w.Playing ? "playing " + playingTitle().toStdString() : "stopped";
    };
    // Playing the second entry gives the "previous" keys somewhere to go: from T2 they must land
    // on T1.
    const auto onSecond = [](TMain& w) {
        w.Playlist->SelectRow(1);
        w.sbPlayClick();
    };
    // Turns a pointer to a bool member into a reader of "on" or "off", so one helper serves every
    // toggle case.
    const auto flag = [](const bool TMain::*member) {
        return [member](TMain& w) { return std::string(w.*member ? "on" : "off"); };
    };
    const auto dialog = [this](TMain&) {
        // No dialog yields an empty string, so a key that opened nothing fails against its
        // expected filter.
        if (dialogs.fileDialogs.empty())
            return std::string();
        const FileDialogSettings& d = dialogs.fileDialogs.back();
        return (d.kind == FileDialogSettings::Save ? "save " : "open ") + d.filter.toStdString();
    };
    // Worked cases: N after playing T1 gives T2, Shift+N gives the last entry T3, H turns hints
    // from their starting 1 to 0, and F brings band 3 from 90 back to 50.
    const Case cases[] = {
        {Qt::Key_S, none, play, playing, "stopped"},
        {Qt::Key_MediaStop, none, play, playing, "stopped"},
        {Qt::Key_P, none, onSecond, playing, "playing T1"},
        {Qt::Key_MediaPrevious, none, onSecond, playing, "playing T1"},
        {Qt::Key_N, none, play, playing, "playing T2"},
        {Qt::Key_MediaNext, none, play, playing, "playing T2"},
        {Qt::Key_P, Qt::ShiftModifier, onSecond, playing, "playing T1"},
        {Qt::Key_N, Qt::ShiftModifier, play, playing, "playing T3"},
        {Qt::Key_MediaPlay, none, {}, playing, "playing T1"},
        {Qt::Key_MediaTogglePlayPause, none, play, playing, "paused"},
        {Qt::Key_MediaPause, none, play, playing, "paused"},
        {Qt::Key_MediaPause, none, {}, playing, "stopped"}, // the pause key only pauses
        {Qt::Key_R, none, {}, flag(&TMain::LoopTrack), "on"},
        {Qt::Key_L, none, {}, flag(&TMain::LoopList), "on"},
        {Qt::Key_U, none, {}, flag(&TMain::Shuffle), "on"},
        {Qt::Key_E, none, {}, flag(&TMain::EffectsOn), "on"},
        {Qt::Key_D, none, {}, flag(&TMain::SaRange20k), "on"},
        {Qt::Key_M, none, {}, flag(&TMain::MeterOnLine), "on"},
        {Qt::Key_H, none, {}, [](TMain& w) { return std::to_string(w.HintsOn); }, "0"},
        {Qt::Key_F, none, [](TMain& w) { w.MoveEqSlider(3, 90); },
         [](TMain& w) { return std::to_string(w.EqPositions[3]); }, "50"},
        {Qt::Key_A, Qt::ControlModifier, {}, dialog, "open MP3 and Wave Files|*.mp3; *.wav"},
        {Qt::Key_P, Qt::ControlModifier, {}, dialog, "open MP3 Files (*.mp3)|*.mp3"},
        {Qt::Key_L, Qt::ControlModifier, {}, dialog, "open Equalizer Setups (*.eql)|*.eql"},
        {Qt::Key_E, Qt::ControlModifier, {}, dialog, "save Equalizer Setups (*.eql)|*.eql"},
        {Qt::Key_F12, none, {}, dialog, "save Playlist Files  (*.m3u)|*.m3u|Spreadsheet Files (*.csv)|*.csv"},
        // Only the keys as given: other modifiers leave them alone.
        {Qt::Key_S, Qt::ShiftModifier, play, playing, "playing T1"},
        {Qt::Key_N, Qt::AltModifier, play, playing, "playing T1"},
        {Qt::Key_E, Qt::AltModifier, {}, flag(&TMain::EffectsOn), "off"},
        // The playlist's own letter keeps its meaning.
        {Qt::Key_T, none, {}, [](TMain& w) { return std::to_string(w.Playlist->IsSkipped(0)); }, "1"},
    };
    for (const Case& c : cases) {
        // The trace names the key combination, so a failing case shows which key it was.
        SCOPED_TRACE(
            QKeySequence(static_cast<int>(c.key) | static_cast<int>(c.modifiers)).toString().toStdString());
        // A new window per case, so a toggle from an earlier case cannot leak into a later one.
        TMain& w = startPlaylist(3);
        if (c.before)
            c.before(w);
        // The key is sent to the grid directly; the window was never shown, so it does not rely on
        // the grid holding the focus.
        key(&grid(), c.key, c.modifiers);
        EXPECT_EQ(c.seen(w), c.expected);
    }
}

TEST_F(KeyboardReachTest, ShiftLeftAndRightSeekInThePlayingTrackAndSoDoLeftAndRightOnTheCountdown) {
    TMain& w = shown(1);
    // A second, 20-second entry gives room to seek 5 seconds either way.
    TDBRec longer;
    longer.Title = QStringLiteral("Long");
    longer.FileName = wav(QStringLiteral("long.wav"), 20.0);
    list().Append(longer);
    w.sbPlayClick();
    // Lets about 0.1 s play; with one 5-second step forward the position becomes 5.1 s, and 20 −
    // 5.1 leaves the 14.9 s countdown checked below.
    play(100);
    // The position in seconds, converted from BASS's byte position of the current stream.
    const auto at = [&w] {
        return BASS_ChannelBytes2Seconds(w.CurrentStream,
                                         BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE));
    };
    key(&grid(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_NEAR(at(), 5.1, 0.05);
    EXPECT_NEAR(w.CurrentLengthSecs, 14.9, 0.05) << "the countdown follows";
    key(&grid(), Qt::Key_Left, Qt::ShiftModifier);
    // From 5.1 s the first step back reaches 0.1 s; the second would go below zero and stops at 0.
    key(&grid(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_NEAR(at(), 0.0, 0.001) << "not before the start";
    // With the countdown focused, plain Right and Left seek as well: 0 + 5 + 5 − 5 = 5 s.
    w.pnlTimeLeft->setFocus(Qt::TabFocusReason);
    keyOnFocused(Qt::Key_Right);
    keyOnFocused(Qt::Key_Right);
    keyOnFocused(Qt::Key_Left);
    EXPECT_NEAR(at(), 5.0, 0.05) << "the focused countdown";
    // A second click on Play/Pause pauses; both the Shift and the plain key then leave the
    // position at 5 s.
    w.sbPlayClick();
    key(&grid(), Qt::Key_Right, Qt::ShiftModifier);
    keyOnFocused(Qt::Key_Right);
    EXPECT_NEAR(at(), 5.0, 0.05)
        << "paused: as the countdown, which takes a click only while the sound plays";
}

TEST_F(KeyboardReachTest, AFocusedButtonIsPressedBySpaceOrEnterAsAClickPressesIt) {
    TMain& w = shown(3);
    w.sbPlayClick();
    // Buttons are indexed from 1; the messages below name this one as Stop.
    TPlayerButton& stop = *w.Buttons[18];
    // TabFocusReason makes the focus count as moved by the keyboard.
    stop.FImage->setFocus(Qt::TabFocusReason);
    keyOnFocused(Qt::Key_Space);
    EXPECT_FALSE(w.Playing) << "Space stops: it is the Stop button's, not Play/Pause";

    w.Buttons[21]->FImage->setFocus(Qt::TabFocusReason);
    keyOnFocused(Qt::Key_Return);
    // Buttons[21] is the button that turns LoopList on; Return pressed it rather than starting the
    // entry under the cursor.
    EXPECT_TRUE(w.LoopList);
    EXPECT_FALSE(w.Playing) << "Enter presses the button instead of playing the entry";

    // Held down, a repeating button repeats by itself and springs back when the key is let go.
    TPlayerButton& down = *w.Buttons[15];
    // The cursor starts on entry 0; one press on this button moves it to 1 at once, before any
    // repeat.
    down.FImage->setFocus(Qt::TabFocusReason);
    QTest::keyPress(focused(), Qt::Key_Space);
    EXPECT_EQ(list().CurrentIndex(), 1);
    // A pressed button's picture sits one pixel right of its resting FLeft.
    EXPECT_EQ(down.FImage->x(), down.FLeft + 1) << "the pressed look";
    EXPECT_TRUE(w.tmrAutoRepeat.isActive());
    // The last argument marks the event as the keyboard's own auto-repeat; the button must ignore
    // it and leave the repeating to tmrAutoRepeat.
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(focused(), &repeated);
    EXPECT_EQ(list().CurrentIndex(), 1) << "the key's own repeats are not presses";
    QTest::keyRelease(focused(), Qt::Key_Space);
    // Release stops the repeat timer and puts the picture back at FLeft.
    EXPECT_FALSE(w.tmrAutoRepeat.isActive());
    EXPECT_EQ(down.FImage->x(), down.FLeft);

    // Let go elsewhere: the focus moved off first, as a mouse moving off: no click, no repeating.
    TPlayerButton& top = *w.Buttons[13];
    QTest::keyPress(focused(), Qt::Key_Space);
    // The second press moves the cursor from 1 to 2.
    EXPECT_EQ(list().CurrentIndex(), 2);
    top.FImage->setFocus(Qt::TabFocusReason);
    // Moving the focus away acts like the mouse leaving the button: the repeat stops and the
    // picture springs back.
    EXPECT_FALSE(w.tmrAutoRepeat.isActive());
    EXPECT_EQ(down.FImage->x(), down.FLeft);
    QTest::keyRelease(focused(), Qt::Key_Space);
    // The index stays 2, so neither the old button nor the newly focused one acted on the release.
    EXPECT_EQ(list().CurrentIndex(), 2) << "the release pressed nothing";

    // Keys of the window still work on a focused button.
    keyOnFocused(Qt::Key_Equal);
    // Equal is a window-wide key that raises the volume one step, here to 1; it still works while
    // a button holds the focus.
    EXPECT_EQ(w.Volume, 1);
}

// Each case focuses one knob or fader after setting band 3 and the volume to 50 and sends one key;
// Up and Down step 1, PageUp and PageDown step 10, and Home and End go to the ends of the range.
TEST_F(KeyboardReachTest, AFocusedFaderOrKnobMovesAsADragWould) {
    struct Case {
        std::function<QWidget*(TMain&)> control;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<int(TMain&)> value;
        int expected;
    };
    const auto band = [](TMain& w) -> QWidget* { return w.EqSliders[3]->imgKnob; };
    const auto bandValue = [](TMain& w) { return w.EqPositions[3]; };
    const auto balance = [](TMain& w) -> QWidget* { return w.imgBalSlider; };
    const auto balanceValue = [](TMain& w) { return w.Balance; };
    const auto volume = [](TMain& w) -> QWidget* { return w.imgVolSlider; };
    const auto volumeValue = [](TMain& w) { return w.Volume; };
    const Qt::KeyboardModifiers none;
    // Band: 50 becomes 51, 49, 60, 40, 0 or 100; Ctrl+Up leaves it at 50. Balance starts at 0 and
    // goes to −1, 1, −50 or 50. Volume: 50 becomes 51 or 40.
    const Case cases[] = {
        {band, Qt::Key_Up, none, bandValue, 51},
        {band, Qt::Key_Down, none, bandValue, 49},
        {band, Qt::Key_PageUp, none, bandValue, 60},
        {band, Qt::Key_PageDown, none, bandValue, 40},
        {band, Qt::Key_Home, none, bandValue, 0},
        {band, Qt::Key_End, none, bandValue, 100},
        {band, Qt::Key_Up, Qt::ControlModifier, bandValue, 50},
        {balance, Qt::Key_Left, none, balanceValue, -1},
        {balance, Qt::Key_Right, none, balanceValue, 1},
        {balance, Qt::Key_Home, none, balanceValue, -50},
        {balance, Qt::Key_End, none, balanceValue, 50},
        {volume, Qt::Key_Right, none, volumeValue, 51},
        {volume, Qt::Key_PageDown, none, volumeValue, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QKeySequence(static_cast<int>(c.key) | static_cast<int>(c.modifiers)).toString().toStdString());
        TMain& w = shown(1);
        // Each case starts from known positions, so the expected values are the start plus one
        // step.
        w.MoveEqSlider(3, 50);
        w.SetVolumeKnob(50);
        c.control(w)->setFocus(Qt::TabFocusReason);
        keyOnFocused(c.key, c.modifiers);
        EXPECT_EQ(c.value(w), c.expected);
    }
    TMain& w = shown(1);
    w.MoveEqSlider(3, 50);
    w.EqSliders[3]->imgKnob->setFocus(Qt::TabFocusReason);
    keyOnFocused(Qt::Key_PageUp);
    // Checks where the knob widget stands, not just the stored value, so a key move and a drag to
    // the same value place the knob alike.
    EXPECT_EQ(w.EqSliders[3]->imgKnob->y(), 1 + 68) << "the knob stands where a drag to 60 leaves it";
}

TEST_F(KeyboardReachTest, TheFocusMarkShowsOnlyAfterTheKeyboardMovedTheFocus) {
    TMain& w = shown(2);
    // The one mark widget is moved over whichever control holds the focus.
    FocusMark& mark = *w.KeyboardFocusMark;
    QWidget* hints = w.Buttons[4]->FImage;
    // Buttons[4] is clicked here only to show that a click moves no focus; what the button does is
    // not checked.
    QTest::mouseClick(hints, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(focused(), &grid()) << "a click leaves the focus where it was";
    EXPECT_FALSE(mark.isVisible());
    QTest::mouseClick(w.EqSliders[1]->imgKnob, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(focused(), &grid());
    EXPECT_FALSE(mark.isVisible());

    // The first control after the playlist in Tab order is band 1's knob.
    keyOnFocused(Qt::Key_Tab);
    ASSERT_EQ(focused(), w.EqSliders[1]->imgKnob);
    ASSERT_TRUE(mark.isVisible());
    // The ring lies over the fader's frame, grown by 2 pixels on each side.
    EXPECT_EQ(mark.geometry(), w.EqSliders[1]->sbxFrame->geometry().adjusted(-2, -2, 2, 2))
        << "around the fader";
    EXPECT_TRUE(mark.mask().contains(QPoint(0, 0)));
    // Its mask takes in the corner but not the middle, so only a ring is drawn and the fader stays
    // visible inside it.
    EXPECT_FALSE(mark.mask().contains(mark.rect().center())) << "the fader shows through";

    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_EQ(focused(), &grid());
    // A click back in the playlist hides the mark.
    EXPECT_FALSE(mark.isVisible()) << "the playlist has its own mark";
    keyOnFocused(Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift+Tab from the playlist goes to the last control before it, Buttons[16], and the mark
    // rings that button's picture, again 2 pixels larger all round.
    EXPECT_EQ(focused(), w.Buttons[16]->FImage);
    EXPECT_EQ(mark.geometry(), w.Buttons[16]->FImage->geometry().adjusted(-2, -2, 2, 2));
}

// The playlist's mark is the ring the other controls have, on the cursor's row: it follows the
// cursor and the scroll, and rings the whole list while the row is out of view.
TEST_F(KeyboardReachTest, TheKeyboardsMarkInThePlaylistRingsTheCursorsRow) {
    // Forty entries, so the list is long enough to scroll.
    TMain& w = shown(40);
    FocusMark& mark = *w.KeyboardFocusMark;
    QWidget* view = grid().viewport();
    const auto rowRing = [&](int rowInView) {
        // Rows are 21 pixels high and the ring is 325 wide; row 2 in view starts 42 pixels down
        // the viewport, mapped into window coordinates.
        return QRect(view->mapTo(&w, QPoint(0, rowInView * 21)), QSize(325, 21));
    };
    keyOnFocused(Qt::Key_Tab);
    // Tab away and Shift+Tab back, so the playlist gets the focus by keyboard and the mark
    // appears.
    keyOnFocused(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focused(), &grid());
    ASSERT_TRUE(mark.isVisible());
    EXPECT_EQ(mark.geometry(), rowRing(0));
    EXPECT_TRUE(mark.mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(mark.mask().contains(QPoint(1, 1)));
    // (0,0) and (1,1) are in the mask but (2,2) is not, so the ring is two pixels thick.
    EXPECT_FALSE(mark.mask().contains(QPoint(2, 2))) << "two pixels wide, the row's text shows through";

    keyOnFocused(Qt::Key_Down);
    keyOnFocused(Qt::Key_Down);
    EXPECT_EQ(list().CurrentIndex(), 2);
    EXPECT_EQ(mark.geometry(), rowRing(2)) << "with the cursor";
    // Scrolled by one row, cursor row 2 is shown as row 1 of the view.
    grid().verticalScrollBar()->setValue(1);
    EXPECT_EQ(mark.geometry(), rowRing(1)) << "with the scroll";
    grid().verticalScrollBar()->setValue(10);
    // At scroll value 10 row 2 is out of view, so the mark falls back to ringing the whole
    // viewport.
    EXPECT_EQ(mark.geometry(), QRect(view->mapTo(&w, QPoint(0, 0)), view->size())) << "out of view: the list";

    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_FALSE(mark.isVisible()) << "a mouse user sees no mark";
}

} // namespace
