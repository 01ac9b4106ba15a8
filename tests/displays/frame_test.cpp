// The window's frame clock: how many 10 ms ticks its wake-ups run, and how often the displays repaint.
#include "displays/uMeter.h"
#include "support/playback_fixture.h"

#include <QEvent>
#include <QSignalSpy>
#include <QTest>
#include <map>

namespace {

TEST(FrameClockTest, IntervalFollowsTheScreenUpTo60PerSecond) {
    const std::pair<double, int> cases[] = {{60.0, 17}, {59.95, 17}, {144.0, 17}, {50.0, 20},
                                            {30.0, 34}, {0.0, 17},   {-1.0, 17}};
    for (const auto& [hz, ms] : cases)
        EXPECT_EQ(FrameClock::intervalMs(hz), ms) << hz << " Hz";
}

TEST(FrameClockTest, WakeUpsRunTheTicksThatFellDue) {
    struct Case {
        const char* name;
        int frames;       // wake-ups over one second
        int64_t expected; // ticks they run
    };
    const Case cases[] = {
        {"60 Hz", 60, 100}, {"50 Hz", 50, 100}, {"slow idle wake", 10, 100}, {"100 Hz", 100, 100}};
    for (const Case& c : cases) {
        FrameClock clock;
        clock.reset(FrameClock::kTickUs); // the tick at 0 ran with the frame before
        int64_t ticks = 0;
        int most = 0;
        for (int k = 1; k <= c.frames; ++k) {
            const int n = clock.due(int64_t{1000000} * k / c.frames, 20);
            ticks += n;
            most = std::max(most, n);
        }
        EXPECT_EQ(ticks, c.expected) << c.name;
        EXPECT_LE(most, (100 + c.frames - 1) / c.frames) << c.name << ": no burst";
    }
}

TEST(FrameClockTest, AStallIsDroppedNotOwed) {
    FrameClock clock;
    clock.reset(0);
    EXPECT_EQ(clock.due(0, 20), 1);
    EXPECT_EQ(clock.due(1000000, 20), 20) << "a second-long stall runs at most the limit";
    EXPECT_EQ(clock.due(1016667, 20), 1) << "and the next frame runs only its own ticks";
    EXPECT_EQ(clock.due(1016668, 1), 0);
    EXPECT_EQ(clock.due(1500000, 1), 1) << "a one-tick wake drops the rest";
    EXPECT_EQ(clock.due(1510000, 20), 1);
}

// Counts the repaints of the controls it watches.
class PaintCounter : public QObject {
public:
    std::map<const QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints[watched];
        return false;
    }
};

class FrameTest : public PlaybackTest {
protected:
    static constexpr int kFramesPerSecond = 60;

    // A shown window at full volume playing a steady 441 Hz tone (a sample on each crest), its frame
    // clock on the test's time.
    TMain& startTone() {
        TMain& w = start();
        quiet();
        w.show();
        QCoreApplication::processEvents();
        w.SetVolume(100, 0);
        TDBRec r;
        r.Title = QStringLiteral("tone");
        r.FileName = QString::fromStdString(dir.path("tone.wav"));
        fixtures::writeWav(dir.path("tone.wav"), fixtures::sine(441.0, 0.295, 44100, 2, 44100 * 3), 44100, 2,
                           fixtures::WavFormat::Float32);
        list().Append(r);
        list().SelectRow(0);
        w.FrameTimeUs = [this] { return nowUs; };
        w.Frames.reset(FrameClock::kTickUs);
        for (const QWidget* control : displays())
            const_cast<QWidget*>(control)->installEventFilter(&counter);
        return w;
    }

    std::vector<const QWidget*> displays() const {
        return {window->imgWindow, window->MeterLeft->imgMeter, window->MeterRight->imgMeter};
    }

    // One refresh of a 60 Hz screen: the sound of one frame plays, the window wakes and repaints.
    void frame() {
        ++frames;
        audio::testing::advanceFrames(44100 * frames / kFramesPerSecond -
                                      44100 * (frames - 1) / kFramesPerSecond);
        nowUs = int64_t{1000000} * frames / kFramesPerSecond;
        window->RunFrame();
        QCoreApplication::processEvents();
    }

    int64_t nowUs = 0;
    int64_t frames = 0;
    PaintCounter counter;
};

TEST_F(FrameTest, ASecondOf60FramesRuns100TicksAndRepaintsEachDisplayAtMostOncePerFrame) {
    TMain& w = startTone();
    w.sbPlayClick();
    const int64_t ticksBefore = w.TicksRun;
    std::map<const QObject*, int> painted;
    for (int k = 0; k < kFramesPerSecond; ++k) {
        counter.paints.clear();
        frame();
        for (const QWidget* control : displays()) {
            EXPECT_LE(counter.paints[control], 1) << "frame " << k << ", control at " << control->x();
            painted[control] += counter.paints[control];
        }
    }
    EXPECT_EQ(w.TicksRun - ticksBefore, 100);
    for (const QWidget* control : displays())
        EXPECT_GT(painted[control], 0) << "control at " << control->x() << " follows the tone";
}

TEST_F(FrameTest, DisplaysThatDoNotChangeRepaintNothing) {
    TMain& w = startTone();
    for (int k = 0; k < 10; ++k)
        frame(); // nothing plays: the needles rest where start-up drew them
    counter.paints.clear();
    for (int k = 0; k < 30; ++k)
        frame();
    for (const QWidget* control : displays())
        EXPECT_EQ(counter.paints[control], 0) << "stopped: control at " << control->x();

    // Envelope mode while the tone plays: the analyser's picture stays put, the needles move.
    w.sbSADispSelectClick();
    w.sbSADispSelectClick();
    ASSERT_TRUE(w.EnvelopeMode);
    w.sbPlayClick();
    frame();
    counter.paints.clear();
    for (int k = 0; k < 30; ++k)
        frame();
    EXPECT_EQ(counter.paints[w.imgWindow], 0);
    EXPECT_GT(counter.paints[w.MeterLeft->imgMeter], 0);
}

TEST_F(FrameTest, MeterAveragesEqualThoseOfSingleTicksFedTheSameLevels) {
    TMain& w = startTone();
    w.sbPlayClick();
    for (int k = 0; k < kFramesPerSecond; ++k)
        frame();
    const int32_t level = w.MeterLeft->History[0];
    ASSERT_GT(level, 50);
    w.sbPlayClick(); // pause: the ticks feed zeros
    for (int k = 0; k < kFramesPerSecond / 5; ++k)
        frame();

    // 100 ticks of the tone, then 20 of silence, one at a time.
    QWidget owner;
    TMeter single(0, 0, &owner);
    for (int i = 0; i < 100; ++i)
        single.SetLevel(level);
    for (int i = 0; i < 20; ++i)
        single.SetLevel(0);
    for (const TMeter* meter : {w.MeterLeft.get(), w.MeterRight.get()}) {
        EXPECT_EQ(meter->History, single.History);
        EXPECT_EQ(meter->Shown(), single.Shown());
    }
}

// The 50 ms and 1 s ticks ride on the same clock. With nothing to show or publish it wakes only for
// the next second's tick; input brings the 50 ms tick back for a while, and playing the displays.
TEST_F(FrameTest, AnIdleWindowWakesOnlyForTheClockUntilSomethingHappens) {
    TMain& w = startTone();
    w.FiftyMsTicks.reset(50000);
    w.SecondTicks.reset(1000000);
    w.StirredUntilUs = 0; // start-up's own events were on the real clock
    int clockReads = 0;
    w.LocalTime = [&clockReads] {
        ++clockReads;
        return QTime(10, 0);
    };
    QSignalSpy fiftyMs(&w, &TMain::Ticked50ms);
    w.tmr10Millisec.start(); // running as in the program; the test's clock decides the ticks
    // The wake-up the clock asks for: the next one lands there.
    const auto wake = [&] {
        nowUs += int64_t{1000} * w.tmr10Millisec.interval();
        w.RunFrame();
        QCoreApplication::processEvents();
    };

    frame();
    ASSERT_TRUE(w.DisplaysResting) << "stopped, needles at rest";
    // Wake-ups are whole milliseconds, never early.
    const auto onSecond = [&](int64_t s) { return nowUs >= s * 1000000 && nowUs < s * 1000000 + 1000; };
    nowUs += 1000 * w.tmr10Millisec.interval();
    EXPECT_TRUE(onSecond(1)) << "next wake-up: the clock's second, not " << nowUs;
    nowUs -= 1000 * w.tmr10Millisec.interval();
    wake();
    EXPECT_EQ(clockReads, 1);
    EXPECT_EQ(fiftyMs.count(), 1) << "one 50 ms tick stands for the second";
    for (int s = 2; s <= 4; ++s) {
        wake();
        EXPECT_TRUE(onSecond(s)) << nowUs;
    }
    EXPECT_EQ(clockReads, 4);
    EXPECT_EQ(fiftyMs.count(), 4);

    // A key (one the window has no use for) may have changed what the media controls show.
    QTest::keyClick(&w, Qt::Key_F12);
    const int64_t pressedUs = nowUs;
    EXPECT_LE(w.tmr10Millisec.interval(), 50) << "the next 50 ms tick";
    fiftyMs.clear();
    while (nowUs < pressedUs + TMain::kStirredUs)
        wake();
    EXPECT_GE(fiftyMs.count(), 19);
    EXPECT_LE(fiftyMs.count(), 21);
    EXPECT_TRUE(w.DisplaysResting) << "the displays had nothing to show";
    wake();
    EXPECT_TRUE(onSecond(6)) << "a second after the key, back to the clock's second, not " << nowUs;

    w.sbPlayClick();
    EXPECT_FALSE(w.DisplaysResting);
    EXPECT_EQ(w.tmr10Millisec.interval(), FrameClock::intervalMs(w.screen()->refreshRate()));
}

} // namespace
