/*
 * Tests of the main window's spectrum analyser, its envelope of the whole file and its level
 * needles. Each test plays sound on the virtual output with the fixture's play, then calls the
 * window's ticks by hand. DisplayTest adds helpers that write tone files into the test directory
 * and put one in the list, plus a pixel reader of the analyser's own picture. Tests about
 * presenting compare a grab of the window's backing store with the control's own picture, so a
 * frame that was drawn but never shown fails. Tests about waking replace the window's time source
 * with a value the test moves, and reset its tick clocks to it.
 */
#include "displays/uMeter.h"
#include "support/playback_fixture.h"

#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// Colour of the bars and the baseline; the envelope is drawn in it too.
const QColor kLime(0, 0xFF, 0);
// Background colour, which is also what a cleared window shows.
const QColor kNavy(0, 0, 0x80);

class DisplayTest : public PlaybackTest {
protected:
    // Reads the control's picture, not the screen, so it sees what was drawn whether or not a
    // frame presented it.
    QColor pixel(int x, int y) { return QColor(window->imgWindow->picture().toImage().pixel(x, y)); }

    // Writes a stereo 32-bit float WAV at 44100 Hz with one amplitude per channel, so {0.8, 0.0}
    // gives a loud left and a silent right; the frame count is seconds × 44100 truncated, 88200
    // for 2.0 s.
    QString toneFile(const QString& name, double freq, std::vector<double> amplitudes, double seconds) {
        const std::string path = dir.path(name.toStdString());
        fixtures::writeWav(path,
                           fixtures::sine(freq, amplitudes, 44100, static_cast<int64_t>(seconds * 44100)),
                           44100, 2, fixtures::WavFormat::Float32);
        return QString::fromStdString(path);
    }

    // A shown window at full volume whose list holds one file, not yet playing.
    TMain& startWithFile(const QString& title, const QString& path) {
        TMain& w = start();
        quiet();
        w.show();
        w.SetVolume(100, 0);
        TDBRec r;
        r.Title = title;
        r.FileName = path;
        // The record is only appended: nothing is selected or started, so each test decides when
        // to press play.
        list().Append(r);
        return w;
    }

    // The same with one 2-second 1 kHz tone.
    TMain& startWithTone(const char* fileName) {
        // Amplitude 0.5 in both channels; in the 3.7 kHz range the tests find its bar at x = 4 ×
        // 23.
        return startWithFile(QStringLiteral("tone"),
                             toneFile(QString::fromLatin1(fileName), 1000.0, {0.5, 0.5}, 2.0));
    }
};

TEST_F(DisplayTest, SmoothingAndBarHeights) {
    TMain& w = start();
    // A single 1.0 reads back as a tenth of itself, since the rest of the history is still zero.
    EXPECT_FLOAT_EQ(w.AvgSALevels(5, 1.0f), 0.1f) << "one value in an empty history";
    // The row the test expects for a level is round(−10·ln(level)): ln 0.1 = −2.303, so row 23.
    EXPECT_EQ(std::nearbyint(-10 * std::log(0.1)), 23);
    float a = 0;
    for (int i = 0; i < 20; ++i)
        a = w.AvgSALevels(6, 0.5f);
    // The expectations fit eleven held values summed and divided by ten: 11 × 0.5 / 10 = 0.55, and
    // 11 × 1.0 / 10 = 1.1 below.
    EXPECT_FLOAT_EQ(a, 0.55f) << "a full history reads 1.1 times its value";
    // Bin 7 has its own history; bin 6's values do not reach it.
    for (int i = 0; i < 11; ++i)
        a = w.AvgSALevels(7, 1.0f);
    EXPECT_FLOAT_EQ(a, 1.1f);
    // A level above 1 gives a row above the top: −10·ln 1.1 = −0.95, rounded to −1.
    EXPECT_EQ(std::nearbyint(-10 * std::log(a)), -1);
    // Bin 6 still holds eleven 0.5s, and a 0 in place of the oldest leaves 10 × 0.5 / 10 = 0.5.
    EXPECT_FLOAT_EQ(w.AvgSALevels(6, 0.0f), 0.5f) << "the oldest value drops out";
}

TEST_F(DisplayTest, ModeCycleWithItsLamps) {
    TMain& w = start();
    EXPECT_TRUE(w.SaRange4k);
    EXPECT_EQ(lampOf(w.img4KHz), "GreenOn");
    // Expected flags after each press of button 27: from the starting 3.7 kHz range to 15 kHz,
    // then the envelope, then back, with one lamp lit per step.
    struct Step {
        bool four, fifteen, env;
    };
    for (const Step s : {Step{false, true, false}, Step{false, false, true}, Step{true, false, false}}) {
        w.ButtonClick(27);
        EXPECT_EQ(w.SaRange4k, s.four);
        EXPECT_EQ(w.SaRange20k, s.fifteen);
        EXPECT_EQ(w.EnvelopeMode, s.env);
        EXPECT_EQ(lampOf(w.img4KHz), s.four ? "GreenOn" : "GreenOff");
        EXPECT_EQ(lampOf(w.img20KHz), s.fifteen ? "GreenOn" : "GreenOff");
        EXPECT_EQ(lampOf(w.imgEnv), s.env ? "GreenOn" : "GreenOff");
        // No envelope has been scanned yet, so entering the mode leaves only the background.
        if (s.env) {
            EXPECT_EQ(pixel(100, 40), kNavy) << "entering the envelope clears the window";
        }
    }
}

TEST_F(DisplayTest, AToneLightsTheBarOfItsBinInBothRanges) {
    TMain& w = startWithTone("k.wav");
    w.sbPlayClick();
    struct Range {
        bool wide;
        int toneX, farX;
    };
    // In the 3.7 kHz range bars sit four pixels apart, so the tone's bar is at x 92 and a far one
    // at 240; in the 15 kHz range the tone is expected at x 23 and the far column at 200.
    for (const Range c : {Range{false, 4 * 23, 4 * 60}, Range{true, 23, 200}}) {
        // Setting the flags skips the click handler; the fifteen ticks that follow are more than
        // the eleven values a bar averages, so the old range's levels are gone.
        w.SaRange4k = !c.wide;
        w.SaRange20k = c.wide;
        for (int i = 0; i < 15; ++i) {
            play(10);
            w.tmr10MillisecTimer();
        }
        // Row 20 is near the top of the 92-row window; row 84 is the baseline.
        EXPECT_EQ(pixel(c.toneX, 20), kLime) << "the tone's bar reaches high";
        EXPECT_NE(pixel(c.farX, 20), kLime) << "a bar far from the tone stays low";
        EXPECT_EQ(pixel(c.farX, 84), kLime) << "every bar covers its base row";
    }
    // Paused: the last picture stays.
    const QImage before = w.imgWindow->picture().toImage();
    // The second press pauses; a tick while paused must leave the picture pixel for pixel as it
    // was.
    w.sbPlayClick();
    w.tmr10MillisecTimer();
    EXPECT_EQ(w.imgWindow->picture().toImage(), before);
}

// What the screen shows of `control` where it is not clipped: the window's backing store, not the
// control's own picture.
QImage onScreen(const TMain& w, const QWidget* control) {
    // Only the unclipped part is compared, the same rectangle ownPicture copies.
    const QRect shown = control->visibleRegion().boundingRect();
    const QPoint at = control->mapTo(&w, shown.topLeft());
    // Both this and ownPicture convert to RGB32, so the two images share one format before they
    // are compared.
    return w.screen()
        ->grabWindow(w.winId(), at.x(), at.y(), shown.width(), shown.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The same part of the control's own picture.
QImage ownPicture(const ImageControl* control) {
    // Copies in the control's own coordinates, the rectangle onScreen grabs.
    return control->picture()
        .toImage()
        .copy(control->visibleRegion().boundingRect())
        .convertToFormat(QImage::Format_RGB32);
}

// After any mode change the whole window shows the new mode, not only the bars that moved: a steady
// tone leaves most bars where they were.
TEST_F(DisplayTest, AModeChangeRepaintsTheWholeWindow) {
    // The grid's colour.
    const QColor grey(0x80, 0x80, 0x80);
    TMain& w = startWithTone("m.wav");
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            play(10);
            w.tmr10MillisecTimer();
        }
    };
    // What the screen shows once the frame is presented, not only the control's own picture.
    auto shown = [&](int x, int y) {
        // The grab comes after present and after pending events run, so it sees the screen as the
        // frame left it.
        w.imgWindow->present();
        QCoreApplication::processEvents();
        return QColor(onScreen(w, w.imgWindow).pixel(x, y));
    };
    // Fifteen ticks in each range leave bars at many heights, which a partial repaint would leave
    // behind.
    w.sbPlayClick();
    ticks(15);
    w.sbSADispSelectClick(); // 15 kHz
    ticks(15);
    w.sbSADispSelectClick(); // envelope
    // Half a second of sound moves the position off the start before the 50 ms tick draws the
    // line.
    play(500);
    w.tmr50millisecTimer();
    const int line = w.LastProgressX;
    ASSERT_EQ(shown(line, 40), QColor(Qt::white));

    // With a steady tone most bars stay put, so the grid at the right edge and the erased line can
    // only come from a whole repaint.
    w.sbSADispSelectClick(); // 3.7 kHz
    ticks(1);
    // Columns 340 and 342 lie right of the last bar, where only the envelope had drawn.
    EXPECT_EQ(shown(340, 11), grey) << "the grid reaches the right edge, not the envelope";
    EXPECT_EQ(shown(342, 84), kLime) << "so does the baseline";
    EXPECT_NE(shown(line, 40), QColor(Qt::white)) << "the position line is gone";

    w.sbSADispSelectClick(); // 15 kHz
    ticks(1);
    // The 15 kHz range draws nothing in column 0, so the narrow range's bar there must be erased.
    EXPECT_EQ(shown(0, 84), kNavy) << "no bar 0 in the wide range";
    EXPECT_EQ(shown(0, 50), kNavy);

    // Paused: the modes still show their own pictures.
    w.sbSADispSelectClick(); // envelope
    // Pauses; the checks below read the control's own picture, not the screen.
    w.sbPlayClick();
    ASSERT_TRUE(w.Paused);
    // Draws the envelope with the line where playback stopped, kept for the last check.
    w.tmr50millisecTimer();
    const int pausedLine = w.LastProgressX;
    w.sbSADispSelectClick(); // 3.7 kHz
    w.tmr10MillisecTimer();
    EXPECT_EQ(pixel(93, 5), grey) << "3.7 kHz grid while paused";
    EXPECT_EQ(pixel(2, 84), kLime) << "3.7 kHz baseline while paused";
    w.sbSADispSelectClick(); // 15 kHz
    w.tmr10MillisecTimer();
    EXPECT_EQ(pixel(47, 5), grey) << "15 kHz grid while paused";
    // Where the 3.7 kHz grid was, the 15 kHz picture leaves background.
    EXPECT_EQ(pixel(186, 5), kNavy) << "no 3.7 kHz grid left";
    w.sbSADispSelectClick(); // envelope
    w.tmr50millisecTimer();
    EXPECT_EQ(pixel(pausedLine, 40), QColor(Qt::white)) << "the envelope and its line come back";
    EXPECT_NE(pixel(47, 5), grey) << "no 15 kHz grid left";
}

TEST_F(DisplayTest, BarsRedrawnWhereTheyMovedMatchTheWholePicture) {
    // Noise that swells and fades every 60 ms: bars rise and fall in every column.
    std::vector<float> noise(2 * 2 * 44100); // two seconds, stereo
    uint32_t seed = 12345;
    for (size_t i = 0; i < noise.size(); i += 2) {
        // A linear congruential step; the top 24 bits, seed >> 8, divided by 2^23 and less 1 give
        // a sample in [−1, 1).
        seed = seed * 1664525u + 1013904223u;
        // i / 2 is the frame index; a period of 2646 frames is 60 ms at 44100 Hz, and 0.5 +
        // 0.5·sin runs the loudness from 0 to 1.
        const double swell = 0.5 + 0.5 * std::sin(2.0 * 3.14159265 * static_cast<double>(i / 2) / 2646.0);
        noise[i] = noise[i + 1] =
            static_cast<float>(swell * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    const std::string path = dir.path("noise.wav");
    ASSERT_TRUE(fixtures::writeWav(path, noise, 44100, 2, fixtures::WavFormat::Float32));
    TMain& w = startWithFile(QStringLiteral("noise"), QString::fromStdString(path));
    w.sbPlayClick();
    for (const bool wide : {false, true}) {
        w.SaRange4k = !wide;
        w.SaRange20k = wide;
        for (int tick = 0; tick < 60; ++tick) {
            play(10);
            w.tmr10MillisecTimer();
            // The full picture drawn afresh from the current tops; any difference from the
            // window's picture is a bar the redraw missed or left behind.
            QPixmap whole(w.imgWindow->size());
            {
                QPainter p(&whole);
                TMain::DrawAnalyser(p, w.SaTops, wide, whole.width(), whole.height());
            }
            ASSERT_EQ(w.imgWindow->picture().toImage(), whole.toImage())
                << (wide ? "15 kHz" : "3.7 kHz") << ", tick " << tick;
        }
    }
}

// On a scaled screen the analyser is drawn in device pixels: every grid line and every bar equally
// thick, also at 1.5x, where lines placed by the plain scale come out one and two pixels by turns.
TEST(AnalyserPicture, LinesAndBarsAreEquallyThickAtEveryScale) {
    const QColor grid(0x80, 0x80, 0x80);
    std::array<int32_t, TMain::kSaBars> tops{};
    tops.fill(30); // every bar up to row 31
    const struct {
        qreal ratio;
        int thickness;
    } cases[] = {{1.0, 1}, {1.5, 2}, {2.0, 2}, {3.0, 3}};
    for (const auto& c : cases) {
        const QSize size(343, 92);
        // The device size is the logical 343 × 92 times the ratio, rounded up: 515 × 138 at 1.5x.
        QPixmap picture(static_cast<int>(std::ceil(size.width() * c.ratio)),
                        static_cast<int>(std::ceil(size.height() * c.ratio)));
        picture.setDevicePixelRatio(c.ratio);
        {
            QPainter p(&picture);
            TMain::DrawAnalyser(p, tops, false, size.width(), size.height());
        }
        const QImage image = picture.toImage();
        // Runs of one colour along a device row or column, from `from` on, `step` at a time.
        const auto runs = [&](QPoint from, QPoint step, const QColor& colour) {
            std::vector<int> found;
            int run = 0;
            for (QPoint at = from; image.rect().contains(at); at += step) {
                if (QColor(image.pixel(at)) == colour) {
                    ++run;
                } else if (run > 0) {
                    found.push_back(run);
                    run = 0;
                }
            }
            return found;
        };
        // Down a column left of every bar: the seven grid lines. Across a row halfway up the bars: the
        // bars, four display pixels apart.
        const std::vector<int> lines = runs(QPoint(static_cast<int>(2 * c.ratio), 0), QPoint(0, 1), grid);
        const std::vector<int> bars =
            runs(QPoint(0, static_cast<int>(50 * c.ratio)), QPoint(1, 0), QColor(0, 0xFF, 0));
        ASSERT_EQ(lines.size(), 7u) << c.ratio;
        // 343 pixels at four per bar give about 85 bars; at least 80 must show as runs.
        ASSERT_GE(bars.size(), 80u) << c.ratio;
        for (int t : lines)
            EXPECT_EQ(t, c.thickness) << "a grid line at " << c.ratio << "x";
        for (int t : bars)
            EXPECT_EQ(t, c.thickness) << "a bar at " << c.ratio << "x";
    }
}

TEST_F(DisplayTest, AHiddenWindowLeavesItsDisplaysAloneAndCatchesUpWhenBack) {
    struct Case {
        const char* name;
        void (*hide)(TMain&);
        void (*back)(TMain&);
    };
    // Captureless lambdas convert to Case's function pointers: one way to hide the window and one
    // to bring it back.
    const Case cases[] = {
        {"minimised", [](TMain& w) { w.showMinimized(); }, [](TMain& w) { w.showNormal(); }},
        {"hidden", [](TMain& w) { w.hide(); }, [](TMain& w) { w.show(); }},
    };
    for (const Case& c : cases) {
        TMain& w = startWithTone("h.wav");
        QCoreApplication::processEvents();
        // The needle as drawn at rest, used later to tell that it moved.
        const QImage restingNeedle = onScreen(w, w.MeterLeft->imgMeter);
        int64_t now = 0;
        // From here the window's time is now, which only the test moves; the three tick clocks
        // start from 0 on it.
        w.FrameTimeUs = [&now] { return now; };
        w.Frames.reset(0);
        w.FiftyMsTicks.reset(0);
        w.SecondTicks.reset(0);
        w.StirredUntilUs = 0; // startup's input stirred it by the other clock

        c.hide(w);
        QCoreApplication::processEvents();
        w.sbPlayClick();
        w.RunFrame(); // the 50 ms tick starts the envelope's scan
        ASSERT_TRUE(w.EnvelopeReady) << c.name;
        // Hidden, the timer wakes once a second.
        EXPECT_EQ(w.tmr10Millisec.interval(), 1000) << c.name << ": only the clock wakes it";
        // While it plays unseen, wake-ups leave the needles and the bars alone.
        const int64_t ticksBefore = w.TicksRun;
        // Each wake is a second later on the window's clock; emitting timeout takes the same path
        // as the real timer.
        for (int wake = 1; wake <= 3; ++wake) {
            play(300); // the tone is short; the window's clock is what counts here
            now = wake * 1000000;
            QMetaObject::invokeMethod(&w.tmr10Millisec, "timeout");
            EXPECT_EQ(w.tmr10Millisec.interval(), 1000) << c.name << ", wake " << wake;
        }
        // Input, or a track ending, brings the 50 ms tick back: a stop or the media controls wait on it.
        w.Stir();
        EXPECT_EQ(w.tmr10Millisec.interval(), 50) << c.name << ": stirred";
        // No display tick ran during the hidden wakes, so the needle and analyser histories are
        // still zero.
        EXPECT_EQ(w.TicksRun, ticksBefore) << c.name;
        EXPECT_EQ(w.MeterLeft->History[0], 0) << c.name;
        EXPECT_EQ(w.SaHistory[23][0], 0.0f) << c.name;

        // Seen again, the first frame runs the ticks of the last two needle spans, from the sound now.
        c.back(w);
        QCoreApplication::processEvents();
        // Seen again, the timer goes back to the screen's frame interval.
        EXPECT_EQ(w.tmr10Millisec.interval(), FrameClock::intervalMs(w.screen()->refreshRate())) << c.name;
        play(10);
        // 10 ms later, the single frame runs kMaxTicksPerWake ticks, not the three seconds' worth
        // that passed.
        now += 10000;
        w.RunFrame();
        EXPECT_EQ(w.TicksRun - ticksBefore, TMain::kMaxTicksPerWake) << c.name;
        const auto& history = w.MeterLeft->History;
        // Every slot of the needle's history holds the same level, because all the catch-up ticks
        // read the sound playing now.
        EXPECT_EQ(std::count(history.begin(), history.end(), history[0]), TMeter::kHistory) << c.name;
        EXPECT_GT(history[0], 0) << c.name;
        // Bin 23's oldest slot is filled too, so the catch-up covered the bar's whole history.
        EXPECT_GT(w.SaHistory[23][TMain::kSaDepth - 1], 0.0f)
            << c.name << ": the tone's bar, all its history";
        EXPECT_GT(w.MeterLeft->Shown(), 20) << c.name;
        EXPECT_GT(w.MeterRight->Shown(), 20) << c.name;
        QCoreApplication::processEvents();
        // Each display on screen must match its own picture: the catch-up frame was presented, not
        // only drawn.
        const QWidget* controls[] = {w.imgWindow, w.MeterLeft->imgMeter, w.MeterRight->imgMeter};
        for (const QWidget* control : controls) {
            EXPECT_EQ(onScreen(w, control), ownPicture(static_cast<const ImageControl*>(control)))
                << c.name << ": the screen shows the picture of the control at " << control->x();
        }
        EXPECT_NE(onScreen(w, w.MeterLeft->imgMeter), restingNeedle) << c.name << ": the needle is up";
        // x 92 is the tone's bar in the 3.7 kHz range.
        EXPECT_EQ(QColor(onScreen(w, w.imgWindow).pixel(4 * 23, 20)), kLime) << c.name << ": the tone's bar";
    }
}

TEST_F(DisplayTest, AHiddenWindowStopsAtTheEndOfItsListAtOnce) {
    TMain& w = startWithTone("e.wav");
    w.showMinimized();
    QCoreApplication::processEvents();
    int64_t now = 0;
    w.FrameTimeUs = [&now] { return now; };
    w.Frames.reset(0);
    w.FiftyMsTicks.reset(0);
    w.SecondTicks.reset(0);
    w.StirredUntilUs = 0; // input so far stirred it by the other clock
    w.sbPlayClick();
    w.RunFrame();
    // Minimised and playing, the timer is expected to wake once a second.
    ASSERT_EQ(w.tmr10Millisec.interval(), 1000);

    now = 300000;
    // Ending the only entry asks for a stop; the timer must drop to the 50 ms tick rather than
    // wait for the second.
    w.EndOfStream(w.CurrentStream); // the list's only entry ends
    EXPECT_LE(w.tmr10Millisec.interval(), 50) << "the stop waits for the next 50 ms tick, not the clock";
    now = 350000;
    // One frame 50 ms later finishes the stop: nothing plays and no request is left.
    w.RunFrame();
    EXPECT_FALSE(w.Playing);
    EXPECT_FALSE(w.StopRequested);
}

TEST_F(DisplayTest, WithNothingToFollowTheTickWakesSlowly) {
    TMain& w = startWithTone("i.wav");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w)) << "seen: a window nobody sees wakes slower still";
    // Has the window choose its interval now, then reads it.
    auto rate = [&w] {
        w.UpdateTickRate();
        return w.tmr10Millisec.interval();
    };
    const int slow = TMain::kSlowTickMs;
    const int full = FrameClock::intervalMs(w.screen()->refreshRate());
    w.tmr10MillisecTimer();
    EXPECT_EQ(rate(), slow) << "stopped, needles at rest";

    w.sbPlayClick();
    EXPECT_EQ(rate(), full) << "playing";
    for (int i = 0; i < 10; ++i) {
        play(10);
        w.tmr10MillisecTimer();
    }
    w.sbPlayClick(); // pause
    // Paused ticks feed zeros; after kHistory − 1 of them a level is still in the needles'
    // history, and the next tick empties it.
    for (int i = 0; i < TMeter::kHistory - 1; ++i)
        w.tmr10MillisecTimer();
    EXPECT_EQ(rate(), full) << "paused, the needles still falling";
    w.tmr10MillisecTimer();
    EXPECT_EQ(rate(), slow) << "paused, the needles at rest";
}

TEST_F(DisplayTest, WhileOnlyTheNeedlesMoveTheWindowWakesAtTheirRate) {
    TMain& w = startWithTone("n.wav");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto rate = [&w] {
        w.UpdateTickRate();
        return w.tmr10Millisec.interval();
    };
    const int full = FrameClock::intervalMs(w.screen()->refreshRate());
    w.sbPlayClick();
    EXPECT_EQ(rate(), full) << "3.7 kHz analyser";
    w.sbSADispSelectClick();
    EXPECT_EQ(rate(), full) << "15 kHz analyser";
    w.sbSADispSelectClick();
    ASSERT_TRUE(w.EnvelopeMode);
    // The envelope's picture does not move, so the needles set the pace: kNeedlesOnlyHz's
    // interval, never shorter than the screen's.
    EXPECT_EQ(rate(), std::max(full, FrameClock::intervalMs(TMain::kNeedlesOnlyHz))) << "envelope";
    w.sbSADispSelectClick();
    EXPECT_EQ(rate(), full) << "3.7 kHz analyser again";
}

// With nothing to follow and nothing left to show, the displays rest; whatever can move a display
// wakes them at once, and the rest loses nothing that was shown.
TEST_F(DisplayTest, TheDisplayTimerRestsWhileNothingCanMove) {
    TMain& w = startWithTone("r.wav");
    int64_t now = 0;
    w.FrameTimeUs = [&now] { return now; };
    w.Frames.reset(0);
    w.tmr10Millisec.start(); // running as in the program; the test's clock decides the ticks
    const auto awake = [&w] { return !w.DisplaysResting; };
    const auto frame = [&] {
        // Each frame moves the clock by one tick span and emits timeout, as the running timer
        // would.
        now += FrameClock::kTickUs;
        QMetaObject::invokeMethod(&w.tmr10Millisec, "timeout");
        QCoreApplication::processEvents();
    };
    const QWidget* controls[] = {w.imgWindow, w.MeterLeft->imgMeter, w.MeterRight->imgMeter};
    const auto screenShowsAll = [&](const char* when) {
        for (const QWidget* control : controls) {
            EXPECT_EQ(onScreen(w, control), ownPicture(static_cast<const ImageControl*>(control)))
                << when << ": the control at " << control->x();
        }
    };
    QCoreApplication::processEvents();

    frame();
    EXPECT_FALSE(awake()) << "stopped, the needles at rest";
    w.UpdateTickRate(); // as the 50 ms tick does
    EXPECT_FALSE(awake()) << "the 50 ms tick finds nothing to wake for";

    // A mode change draws on the display: it wakes the timer for the frame that shows it.
    const char* modes[] = {"15 kHz", "envelope", "3.7 kHz"};
    // Three presses go round 15 kHz, then the envelope, then back to 3.7 kHz.
    for (const char* mode : modes) {
        w.ButtonClick(27);
        // Only the analyser ranges leave a frame to show; after that frame the displays rest
        // again.
        EXPECT_EQ(awake(), !w.EnvelopeMode) << mode; // the envelope's blank picture needs no frame
        if (awake())
            frame();
        EXPECT_FALSE(awake()) << mode << ": shown, then at rest again";
        QCoreApplication::processEvents();
        screenShowsAll(mode);
    }

    // Drawn while nobody sees the window: shown once the window is seen again.
    w.hide();
    QCoreApplication::processEvents();
    // The change is drawn while hidden; its frame is not asked for until the window is seen.
    w.ButtonClick(27); // 15 kHz
    if (awake())
        frame();
    EXPECT_FALSE(awake()) << "nothing can be shown while hidden";
    w.show();
    QCoreApplication::processEvents();
    // Showing the window wakes the displays for the change still off screen.
    EXPECT_TRUE(awake()) << "seen again with a change not yet shown";
    frame();
    EXPECT_FALSE(awake());
    QCoreApplication::processEvents();
    screenShowsAll("seen again");
    // Two presses from 15 kHz: the envelope, then 3.7 kHz.
    for (int i = 0; i < 2; ++i) // back to 3.7 kHz
        w.ButtonClick(27);
    if (awake())
        frame();

    w.sbPlayClick();
    EXPECT_TRUE(awake()) << "play";
    for (int i = 0; i < 30; ++i) {
        play(10);
        frame();
    }
    EXPECT_GT(w.MeterLeft->Shown(), 20);
    w.sbPlayClick(); // pause
    EXPECT_TRUE(w.Paused);
    // Each paused frame lowers the needles one step, and they rest after kHistory frames.
    for (int i = 0; i < TMeter::kHistory - 1; ++i) {
        frame();
        ASSERT_TRUE(awake()) << "paused, the needles still falling";
    }
    frame();
    EXPECT_FALSE(awake()) << "paused, the needles at rest";
    screenShowsAll("at rest");
    // Snapshots of the screen and the analyser's averages at rest, to compare after resuming.
    std::vector<QImage> before;
    for (const QWidget* control : controls)
        before.push_back(onScreen(w, control));
    const auto history = w.SaHistory;

    // Resuming wakes the displays at once but repaints nothing before new sound, so the screen
    // still matches the snapshot.
    w.sbPlayClick(); // resume
    EXPECT_FALSE(w.Paused);
    EXPECT_TRUE(awake()) << "resume";
    EXPECT_EQ(w.SaHistory, history) << "the analyser's averages went through the rest untouched";
    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_EQ(onScreen(w, controls[k]), before[k])
            << "after resuming, the control at " << controls[k]->x();
    play(10);
    frame();
    EXPECT_TRUE(awake());
    // One frame of sound puts a level back into the needles' history.
    EXPECT_GT(w.MeterLeft->History[0], 0) << "the needles follow the sound again";
}

TEST_F(DisplayTest, EnvelopeOfALoudLeftAndASilentRight) {
    TMain& w = start();
    struct Case {
        std::vector<double> amplitudes;
        bool leftLoud;
    };
    for (const Case& c : {Case{{0.8, 0.0}, true}, Case{{0.0, 0.8}, false}}) {
        // Each case scans its own one-second file as the current one.
        w.CurrentFile =
            toneFile(c.leftLoud ? QStringLiteral("l.wav") : QStringLiteral("r.wav"), 300, c.amplitudes, 1.0);
        w.EnvelopeReady = false;
        w.ScanEnvelope();
        ASSERT_TRUE(w.EnvelopeReady);
        // One envelope point per 20 ms.
        ASSERT_EQ(w.EnvelopeLeft.size(), 49u) << "Trunc(0.99999 s / 0.02)";
        // The loud channel's peak is 0.8 × 32768 = 26214, within 1%.
        EXPECT_NEAR(c.leftLoud ? w.EnvelopeLeft[10] : w.EnvelopeRight[10], 0.8 * 32768, 0.8 * 32768 * 0.01);
        EXPECT_EQ(c.leftLoud ? w.EnvelopeRight[10] : w.EnvelopeLeft[10], 0u);
        const QImage env = w.EnvelopeBitmap->toImage();
        const int mid = 44;
        // 0.8 × 92 × 0.89 = 65.5, rounded to 66 and halved to 33 rows each way from row 44.
        const int h = 33; // Round(0.8 * 92 * 0.89) div 2
        EXPECT_EQ(QColor(env.pixel(100, mid)), kNavy);
        // A loud left is drawn up from the middle to row 11, a loud right down to row 77; the
        // silent side stays empty, checked five rows in.
        const int loudEdge = c.leftLoud ? mid - h : mid + h;
        const int quietRow = c.leftLoud ? mid + 5 : mid - 5;
        EXPECT_EQ(QColor(env.pixel(100, loudEdge)), kLime);
        // The row past the edge is background, so the edge is exactly 33 rows out.
        EXPECT_EQ(QColor(env.pixel(100, c.leftLoud ? loudEdge - 1 : loudEdge + 1)), kNavy);
        EXPECT_EQ(QColor(env.pixel(100, quietRow)), kNavy);
    }
}

TEST_F(DisplayTest, ANewerScanDuringAScanLeavesTheNewerFilesEnvelope) {
    TMain& w = start();
    // The first file is three seconds in the left channel and the second one second in the right,
    // so the result tells by length and channel which file was scanned.
    const QString first = toneFile(QStringLiteral("a.wav"), 300, {0.8, 0.0}, 3.0);
    const QString second = toneFile(QStringLiteral("b.wav"), 300, {0.0, 0.5}, 1.0);
    w.CurrentFile = first;
    bool fired = false;
    // A zero-delay timer fires only when the scan lets events through; it swaps the file and asks
    // for a new scan in the middle of the first.
    QTimer::singleShot(0, &w, [&] {
        fired = true;
        w.CurrentFile = second;
        w.StartEnvelopeScan();
    });
    w.ScanEnvelope();
    ASSERT_TRUE(fired);
    EXPECT_TRUE(w.EnvelopeReady);
    // 49 points means one second, not the first file's three.
    ASSERT_EQ(w.EnvelopeLeft.size(), 49u) << "the second file's length";
    EXPECT_EQ(w.EnvelopeLeft[5], 0u);
    EXPECT_NEAR(w.EnvelopeRight[5], 0.5 * 32768, 0.5 * 32768 * 0.01);
}

TEST_F(DisplayTest, AStopDuringAScanLeavesNoEnvelope) {
    TMain& w = startPlaylist(1);
    w.sbPlayClick();
    w.EnvelopeReady = false;
    // The stop arrives while the scan is processing events.
    QTimer::singleShot(0, &w, [&] { w.sbStopClick(); });
    w.ScanEnvelope();
    EXPECT_FALSE(w.EnvelopeReady);
}

TEST_F(DisplayTest, ClosingTheWindowDuringAScanEndsItSafely) {
    TMain& w = start();
    w.show();
    w.CurrentFile = toneFile(QStringLiteral("c.wav"), 300, {0.5, 0.5}, 5.0);
    // The close arrives mid-scan; the scan must end without an envelope.
    QTimer::singleShot(0, &w, [&] { w.close(); });
    w.ScanEnvelope();
    EXPECT_FALSE(w.EnvelopeReady);
    // The window is dropped only after the scan has returned.
    window.reset();
}

TEST_F(DisplayTest, ProgressLineAndSeekOnTheEnvelope) {
    TMain& w = start();
    quiet();
    w.show();
    TDBRec r;
    r.Title = QStringLiteral("tone");
    r.FileName = toneFile(QStringLiteral("p.wav"), 300, {0.5, 0.5}, 2.0);
    list().Append(r);
    w.sbPlayClick(); // scans at once
    ASSERT_TRUE(w.EnvelopeReady);
    w.sbSADispSelectClick(); // 15 kHz
    w.sbSADispSelectClick(); // envelope
    ASSERT_TRUE(w.EnvelopeMode);
    play(500);
    w.tmr50millisecTimer();
    // The line's column is the played share of 343 pixels, truncated; a quarter of the way through
    // would give 85.
    const int x = static_cast<int>(343.0 * BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE) /
                                   w.CurrentLengthBytes);
    EXPECT_EQ(w.LastProgressX, x);
    // The line runs from row 83 up to row 4 and is one pixel wide.
    EXPECT_EQ(pixel(x, 83), QColor(Qt::white));
    EXPECT_EQ(pixel(x, 4), QColor(Qt::white));
    EXPECT_NE(pixel(x, 3), QColor(Qt::white)) << "the end point stays undrawn";
    EXPECT_NE(pixel(x + 1, 40), QColor(Qt::white));

    w.sbPlayClick(); // paused: the envelope still seeks, truncating
    // Clicking at x 171 seeks to 171 × 100 / 343 = 49.85% of the last byte's offset, truncated.
    w.imgWindowMouseDown(171);
    const float f = 171 * 100.0f / 343.0f;
    const auto pos = static_cast<QWORD>(static_cast<double>(w.CurrentLengthBytes - 1) * f / 100.0);
    // The expected CurrentLengthSecs counts the bytes from the seek point to the end, at 176400 =
    // 44100 × 4 bytes a second.
    EXPECT_DOUBLE_EQ(w.CurrentLengthSecs,
                     static_cast<double>(w.CurrentLengthBytes - static_cast<int64_t>(pos)) / 176400.0);
    // The stream lands on that byte position rounded down to a multiple of 4.
    EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), pos / 4 * 4);
}

} // namespace
