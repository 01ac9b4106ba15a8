/*
 * Checks the main window's bar of player buttons, using the shared fixture whose start() builds a
 * TMain. Each test reads the Buttons array, whose slots run from 1 to TMain::kButtonCount. The
 * first test checks each button's picture, and checks a sample for position and tooltip. The next
 * two send mouse events to a button's image widget and watch its x position and w.HintsOn, which
 * changes each time button 4's command runs. The last test calls ButtonClick, ButtonDown and
 * ButtonUp directly.
 */
#include "shell/uPlayerButton.h"
#include "support/main_window_fixture.h"

#include <QTest>

namespace {

// n is the slot in Buttons, left and top the image's expected corner, size the side of its square,
// hint the expected tooltip.
struct ButtonRow {
    int n;
    int left, top, size;
    const char* hint;
};

// A sample of the bar: every group, both sizes, the shared small picture.
const ButtonRow kRows[] = {
    {1, 28, 11, 24, "New playlist"},
    {4, 153, 11, 24, "Turn hover hints on and off"},
    {10, 161, 194, 24, "Move file up"},
    {16, 356, 194, 24, "Cursor to end"},
    {17, 489, 147, 24, "Play/Pause"},
    {26, 681, 179, 24, "Play last track"},
    {27, 390, 122, 16, "Select Spectrum Analyzer range or Envelope display"},
    {29, 771, 437, 16, "Set graphic equalizer to flat response"},
    {31, 771, 523, 16, "Save equalizer setup"},
};

// The loop starts at 1 because 0 lies outside the bar. Each filled slot must hold a button whose
// FIndex equals its slot.
TEST_F(MainWindowTest, ButtonsStandAtTheirPlacesWithTheirHints) {
    TMain& w = start();
    for (int n = 1; n <= TMain::kButtonCount; ++n) {
        ASSERT_NE(w.Buttons[n], nullptr) << n;
        EXPECT_EQ(w.Buttons[n]->FIndex, n);
        EXPECT_FALSE(w.Buttons[n]->FImage->picture().isNull()) << "picture of button " << n;
    }
    for (const ButtonRow& r : kRows) {
        const TPlayerButton& b = *w.Buttons[r.n];
        EXPECT_EQ(b.FImage->geometry(), QRect(r.left, r.top, r.size, r.size)) << r.n;
        EXPECT_EQ(b.FLeft, r.left);
        EXPECT_EQ(b.FImage->toolTip(), QString::fromLatin1(r.hint)) << r.n;
    }
    // Two buttons share one resource name and so draw the same picture.
    EXPECT_EQ(w.Buttons[27]->FResName, QStringLiteral("EQFLAT"));
    EXPECT_EQ(w.Buttons[28]->FResName, QStringLiteral("EQFLAT"));
}

TEST_F(MainWindowTest, PressedButtonStandsOnePixelRightUntilReleased) {
    TMain& w = start();
    w.show();
    TPlayerButton& b = *w.Buttons[4];
    // Every mouse button shifts the image to FLeft + 1 while it is held, and its release puts the
    // image back exactly at FLeft.
    for (Qt::MouseButton mouse : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(b.FImage, mouse, {}, QPoint(5, 5));
        EXPECT_EQ(b.FImage->x(), b.FLeft + 1) << mouse;
        QTest::mouseRelease(b.FImage, mouse, {}, QPoint(5, 5));
        EXPECT_EQ(b.FImage->x(), b.FLeft) << mouse;
    }
}

TEST_F(MainWindowTest, OnlyALeftClickOverTheButtonRunsItsCommand) {
    TMain& w = start();
    w.show();
    QWidget* image = w.Buttons[4]->FImage; // the hints switch: its lamp shows every run
    const uint8_t before = w.HintsOn;

    QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(w.HintsOn, before) << "a left click runs the command";
    // Restores HintsOn so the checks below compare against the same starting value.
    w.HintsOn = before;

    QTest::mouseClick(image, Qt::RightButton, {}, QPoint(5, 5));
    QTest::mouseClick(image, Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_EQ(w.HintsOn, before) << "other buttons only press and release";

    QTest::mousePress(image, Qt::LeftButton, {}, QPoint(5, 5));
    // x 60 lies outside the 24-pixel image, so this release runs no command but still moves the
    // image back.
    QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(60, 5)); // moved off before releasing
    EXPECT_EQ(w.HintsOn, before);
    EXPECT_EQ(image->x(), w.Buttons[4]->FLeft) << "springs back";

    // A double click: press, release (click), second press, release (no click).
    doubleClick(image, QPoint(5, 5));
    // HintsOn differs from before only if an odd number of commands ran; two commands would have
    // restored it.
    EXPECT_NE(w.HintsOn, before) << "one command for a double click";
}

TEST_F(MainWindowTest, NumbersOutsideTheBarDoNothing) {
    TMain& w = start();
    const uint8_t before = w.HintsOn;
    // -1 and 0 lie below slot 1, and 32 and 1000 lie past the bar.
    for (int n : {0, -1, 32, 1000}) {
        w.ButtonClick(n);
        w.ButtonDown(n);
        w.ButtonUp(n);
    }
    EXPECT_EQ(w.HintsOn, before);
    // Shows that the direct call does run a command, so the unchanged value above means the
    // numbers were refused.
    w.ButtonClick(4);
    EXPECT_NE(w.HintsOn, before);
}

} // namespace
