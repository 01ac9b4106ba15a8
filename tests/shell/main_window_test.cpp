/*
 * Tests TMain, the fixed-size main window, as a first start builds it: its default state, where
 * each control stands and what the grabbed window looks like. Two parameterised cases make audio
 * start-up fail, one by a version the player rejects and one by a failed init, and check the
 * single message, the half-built window and that closing leaves the saved settings untouched.
 * Further tests cover release of the audio layer on close, the hints flag as a byte, hover hints
 * on each kind of control and the saved lamp.
 */
#include "platform/bevel_box.h"
#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "shell/settings_file.h"
#include "shell/uPlayerButton.h"
#include "support/main_window_fixture.h"

#include <QAbstractScrollArea>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolTip>

namespace {

TEST_F(MainWindowTest, FirstStartWithoutSettingsFile) {
    TMain& w = start();
    EXPECT_TRUE(w.StartupDone);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Zelvo's MP3 Player"));
    // Equal minimum and maximum size, together with no maximise button, make the window fixed.
    EXPECT_EQ(w.size(), QSize(794, 568));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "fixed size";
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w.ExeDir.endsWith(QLatin1Char('/')));

    EXPECT_EQ(w.HintsOn, 1);
    EXPECT_FALSE(w.EffectsOn);
    EXPECT_FALSE(w.MeterOnLine);
    EXPECT_TRUE(w.SaRange4k);
    EXPECT_FALSE(w.SaRange20k || w.EnvelopeMode || w.Playing || w.SinglePlay || w.Paused);
    EXPECT_EQ(w.Volume, 0);
    EXPECT_EQ(w.Balance, 0);
    EXPECT_EQ(w.CurrentStream, 0u);

    EXPECT_EQ(lampOf(w.imgSave), "RedOff");
    EXPECT_EQ(lampOf(w.imgHints), "GreenOn");
    EXPECT_EQ(lampOf(w.imgOut), "GreenOn") << "meters on the output";
    EXPECT_EQ(lampOf(w.img4KHz), "GreenOn") << "the 3.7 kHz analyser";
    for (const ImageControl* lamp : {w.imgPlayOnce, w.imgPlay, w.imgLoopTrack, w.imgShuttle, w.imgLoopList,
                                     w.imgRampSet, w.imgLine, w.imgEnv, w.img20KHz})
        EXPECT_EQ(lampOf(lamp), "GreenOff") << lamp->geometry().x() << "," << lamp->geometry().y();

    EXPECT_TRUE(w.tmr10Millisec.isActive());
    // The "10 ms" timer actually ticks once per screen refresh, at the interval FrameClock derives
    // from the screen's rate.
    EXPECT_EQ(w.tmr10Millisec.interval(), FrameClock::intervalMs(w.screen()->refreshRate()))
        << "once per screen refresh";
    EXPECT_FALSE(w.tmrPauseDisplay.isActive());
    EXPECT_EQ(w.tmrPauseDisplay.interval(), 400);
    EXPECT_FALSE(w.tmrAutoRepeat.isActive());
}

TEST_F(MainWindowTest, FixedControlsStandWhereTheyBelong) {
    TMain& w = start();
    struct Place {
        const QWidget* control;
        QRect rect;
    };
    const Place places[] = {
        {w.pnlClock, {259, 12, 121, 24}},      {w.sbxWindow, {33, 51, 347, 92}},
        {w.pnlScriptname, {33, 158, 184, 24}}, {w.pnlTimeLeft, {260, 158, 121, 24}},
        {w.sbxFileEdit, {33, 228, 347, 317}},  {w.ScrollBox1, {479, 203, 297, 121}},
        {w.imgSave, {122, 17, 13, 13}},        {w.imgHints, {185, 17, 13, 13}},
        {w.imgPlayOnce, {231, 164, 13, 13}},   {w.imgEnv, {392, 55, 13, 13}},
        {w.img4KHz, {392, 78, 13, 13}},        {w.img20KHz, {392, 101, 13, 13}},
        {w.imgPlay, {495, 124, 13, 13}},       {w.imgLoopTrack, {589, 124, 13, 13}},
        {w.imgShuttle, {637, 124, 13, 13}},    {w.imgLoopList, {686, 124, 13, 13}},
        {w.imgRampSet, {732, 124, 13, 13}},    {w.imgOut, {611, 38, 13, 13}},
        {w.imgLine, {611, 74, 13, 13}},        {w.imgVolBkgnd, {9, 9, 268, 52}},
        {w.imgBalBkgnd, {9, 60, 268, 52}},     {w.imgVolSlider, {0, 22, 39, 27}},
        {w.imgBalSlider, {125, 73, 39, 27}},
    };
    for (const Place& p : places)
        EXPECT_EQ(p.control->geometry(), p.rect) << p.rect.x() << "," << p.rect.y();
    EXPECT_EQ(w.imgWindow->size(), QSize(343, 92));
    EXPECT_EQ(w.pnlClock->text(), QStringLiteral("12:00:00 AM"));
    EXPECT_EQ(w.pnlTimeLeft->toolTip(), QStringLiteral("Play countdown\nClick to position playback point"));
    EXPECT_EQ(w.EnvelopeBitmap->size(), w.imgWindow->size());

    // What a user sees: navy panels, lit hints lamp, a picture on every button, black elsewhere.
    const QImage shot = w.grab().toImage();
    const QColor navy(0, 0, 0x80);
    for (const QPoint p : {QPoint(300, 30), QPoint(100, 100), QPoint(60, 175), QPoint(300, 175)})
        EXPECT_EQ(QColor(shot.pixel(p)), navy) << p.x() << "," << p.y();
    EXPECT_EQ(QColor(shot.pixel(450, 500)), QColor(Qt::black));
    EXPECT_GT(QColor(shot.pixel(191, 23)).green(), 150) << "hints lamp lit";
    for (int n = 1; n <= TMain::kButtonCount; ++n) {
        const QRect r = w.Buttons[n]->FImage->geometry();
        int coloured = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                coloured += QColor(shot.pixel(x, y)) != QColor(Qt::black);
        // A button counts as drawn when more than a third of its picture's pixels are not black.
        EXPECT_GT(coloured, r.width() * r.height() / 3) << "button " << n;
    }
}

struct EarlyExit {
    const char* name;
    bool wrongVersion;
    ScriptedDialogs::Shown::Kind kind;
    // A function pointer, so each case's text is built only when the test runs.
    QString (*text)();
};

class EarlyExitTest : public MainWindowTest, public ::testing::WithParamInterface<EarlyExit> {};

TEST_P(EarlyExitTest, ShowsItsMessageAndLeavesAWindowThatClosesCleanly) {
    const EarlyExit c = GetParam();
    // overrideVersion makes the version check fail; failInit makes the audio init itself fail.
    if (c.wrongVersion)
        audio::testing::overrideVersion(0x02030005);
    else
        audio::testing::failInit(true);
    TMain& w = start();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, c.kind);
    EXPECT_EQ(dialogs.shown[0].text, c.text());
    EXPECT_FALSE(w.StartupDone);
    // After an early exit nothing further is built: no buttons, no lamp images, no envelope
    // bitmap.
    EXPECT_EQ(w.Buttons[1], nullptr);
    EXPECT_EQ(w.GreenOn, nullptr);
    EXPECT_EQ(w.EnvelopeBitmap, nullptr);
    // A timer tick called by hand must cope with the missing parts.
    w.tmr10MillisecTimer();
    w.show();
    EXPECT_TRUE(w.close());
    window.reset();
    // After the window is destroyed, BASS_Free returns false because init never succeeded.
    EXPECT_FALSE(BASS_Free()) << "the audio layer was never initialised";
}

// Whatever the user does to a window without playlist, buttons or meters does nothing, and closing
// it leaves the settings of the last good run as they were.
TEST_P(EarlyExitTest, KeysClicksAndTimersDoNothing) {
    const EarlyExit c = GetParam();
    if (c.wrongVersion)
        audio::testing::overrideVersion(0x02030005);
    else
        audio::testing::failInit(true);
    const QString settingsPath = QString::fromStdString(dir.path(kSettingsFileName));
    SettingsRecord saved;
    saved.volume = 55;
    saved.playlistFile = QStringLiteral("/music/list.m3u");
    // The settings of a "last good run" are written first, so the test can check that closing
    // leaves these exact bytes in place.
    const QByteArray savedBytes = EncodeSettingsRecord(saved);
    {
        QFile f(settingsPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(savedBytes), savedBytes.size());
    }
    // A help page exists, so F1 would have something to open; documentsOpened must still stay
    // empty.
    QFile help(QString::fromStdString(dir.path(kHelpFileName)));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();

    TMain& w = start();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (QTimer* timer : {&w.tmr10Millisec, &w.tmrPauseDisplay, &w.tmrAutoRepeat})
        EXPECT_FALSE(timer->isActive()) << timer->interval() << " ms timer runs with nothing to drive";

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_Space, {}},
                {Qt::Key_Return, {}},
                {Qt::Key_Enter, Qt::KeypadModifier},
                {Qt::Key_S, Qt::ControlModifier},
                {Qt::Key_N, Qt::ControlModifier},
                {Qt::Key_O, Qt::ControlModifier},
                {Qt::Key_D, Qt::ControlModifier},
                {Qt::Key_Left, Qt::ControlModifier},
                {Qt::Key_F1, {}},
                {Qt::Key_Equal, {}},
                {Qt::Key_Minus, {}}};
    for (const auto& k : keys) {
        // Keys go to the focused widget, or to the window when nothing has the focus.
        QWidget* target = w.focusWidget() ? w.focusWidget() : &w;
        QTest::keyClick(target, k.key, k.modifiers);
        EXPECT_EQ(dialogs.shown.size(), 1u) << "key " << k.key;
    }
    QTest::mouseClick(w.imgWindow, Qt::LeftButton, {}, QPoint(100, 40));
    QTest::mouseClick(w.pnlTimeLeft, Qt::LeftButton, {}, QPoint(60, 12));
    w.showMinimized();
    w.BringToFront(); // a later copy of the program was started
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.documentsOpened.isEmpty());
    EXPECT_EQ(w.Volume, 0);

    EXPECT_TRUE(w.close());
    window.reset();
    QFile f(settingsPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), savedBytes);
}

// The name generator uses each case's name field as the test name.
INSTANTIATE_TEST_SUITE_P(
    Exits, EarlyExitTest,
    ::testing::Values(EarlyExit{"WrongVersion", true, ScriptedDialogs::Shown::Error,
                                [] { return QString::fromLatin1(kWrongVersionText); }},
                      EarlyExit{"InitFails", false, ScriptedDialogs::Shown::Message,
                                [] { return InitFailedText(QStringLiteral("Device unavailable")); }}),
    [](const ::testing::TestParamInfo<EarlyExit>& p) { return std::string(p.param.name); });

// What a user without a working sound output reads: what failed here, the system's reason, and what
// to do; nothing about files of another system.
TEST_F(MainWindowTest, EarlyExitTextsSayWhatFailedAndWhatToDo) {
    EXPECT_STREQ(kWrongVersionText, "The player's sound engine is not the version it was built for.\n"
                                    "Reinstall the player, then restart.");
    EXPECT_EQ(
        InitFailedText(QStringLiteral("Device unavailable")),
        QStringLiteral("Could not open the sound output: Device unavailable.\nCheck that a sound device "
                       "is connected and that the sound server (PipeWire or PulseAudio) is running, then "
                       "restart."));
    EXPECT_EQ(
        InitFailedText(QString()),
        QStringLiteral("Could not open the sound output.\nCheck that a sound device is connected and that "
                       "the sound server (PipeWire or PulseAudio) is running, then restart."));
}

TEST_F(MainWindowTest, ClosingReleasesTheAudioLayer) {
    start();
    EXPECT_TRUE(window->close());
    window.reset();
    // BASS_Free failing here shows the window already freed the audio layer; BASS_Init with no
    // sound then proves it can start again.
    EXPECT_FALSE(BASS_Free()) << "already released by the window";
    EXPECT_TRUE(BASS_Init(BASS_DEVICE_NOSOUND, 44100, 0, nullptr, nullptr)) << "and can be initialised again";
    // Frees it again so the next test starts without an initialised audio layer.
    BASS_Free();
}

TEST_F(MainWindowTest, HintsToggleTreatsTheFlagAsAByte) {
    TMain& w = start();
    struct Case {
        uint8_t before, after;
        const char* lamp;
    };
    // 1 becomes 0, and every other byte, 2 and 255 included, becomes 1.
    for (const Case c :
         {Case{1, 0, "GreenOff"}, Case{0, 1, "GreenOn"}, Case{2, 1, "GreenOn"}, Case{255, 1, "GreenOn"}}) {
        w.HintsOn = c.before;
        w.sbHintsOnClick();
        EXPECT_EQ(w.HintsOn, c.after) << int(c.before);
        EXPECT_EQ(lampOf(w.imgHints), c.lamp) << int(c.before);
    }
}

TEST_F(MainWindowTest, HintsSwitchGovernsEveryControl) {
    TMain& w = start();
    w.show();
    auto hover = [&](QWidget* control) {
        QToolTip::hideText();
        // A hidden tip fades out for 300 ms; a busy machine may take longer.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 10000));
        // A ToolTip help event at (5,5) inside the control, as a hovering mouse would send.
        QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), control->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(control, &event);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // The grid's tips are asked for on its viewport, where the mouse actually is.
    auto* gridArea = qobject_cast<QAbstractScrollArea*>(w.Playlist->Grid());
    auto labelOf = [&](const char* caption) {
        for (QLabel* label : w.findChildren<QLabel*>())
            if (label->text() == QLatin1String(caption))
                return static_cast<QWidget*>(label);
        // No label with that caption gives null, which the ASSERT_NE below catches.
        return static_cast<QWidget*>(nullptr);
    };
    const std::pair<QWidget*, QString> controls[] = {
        {w.Buttons[17]->FImage, QStringLiteral("Play/Pause")},
        {gridArea->viewport(), w.Playlist->Grid()->toolTip()},
        {w.imgBalSlider, QStringLiteral("Balance")},
        {w.pnlClock, QStringLiteral("Local Time")},
        {labelOf("Env"), QStringLiteral("Show current media file's envelope")},
    };
    for (const auto& [control, hint] : controls) {
        ASSERT_NE(control, nullptr);
        EXPECT_FALSE(hint.isEmpty());
        EXPECT_EQ(hover(control), hint);
        // Hints off: the same hover must show nothing. The second click turns hints back on for
        // the next control.
        w.sbHintsOnClick();
        EXPECT_EQ(hover(control), QString());
        w.sbHintsOnClick();
    }
    // Hides any last tip so it cannot reach the next test.
    QToolTip::hideText();
}

TEST_F(MainWindowTest, UnsavedLampFollowsShowUnsavedAndShowSaved) {
    TMain& w = start();
    w.ShowUnsaved();
    EXPECT_EQ(lampOf(w.imgSave), "RedOn");
    w.ShowSaved();
    EXPECT_EQ(lampOf(w.imgSave), "RedOff");
}

TEST_F(MainWindowTest, BringToFrontRestoresAMinimisedWindow) {
    TMain& w = start();
    w.show();
    w.showMinimized();
    ASSERT_TRUE(w.isMinimized());
    w.BringToFront();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());
}

} // namespace
