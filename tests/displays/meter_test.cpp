// The needle meters: the moving average, the needle's geometry, and the two meters fed from the
// 10 ms tick while a tone plays on the virtual output.
#include "displays/uMeter.h"
#include "platform/image_control.h"
#include "support/playback_fixture.h"

#include <QImage>
#include <QWidget>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

const QColor kNeedle(0x40, 0x40, 0x40);

struct AverageCase {
    const char* name;
    std::vector<int32_t> pushes; // levels pushed in order into a fresh meter
    int32_t mean;                // what the last push returns
};

class MeterUnitTest : public ::testing::Test {
protected:
    QWidget owner;
};

TEST_F(MeterUnitTest, AverageIsTheMeanOfTheLast35Levels) {
    std::vector<int32_t> full(35, 35);
    std::vector<int32_t> thenDropped = full; // the 36th push drops the first 35 out
    thenDropped.push_back(0);
    std::vector<int32_t> oneLeft(1, 35); // the first 35 still counts after 34 more pushes
    oneLeft.insert(oneLeft.end(), 34, 0);
    std::vector<int32_t> oneGone = oneLeft;
    oneGone.push_back(0);
    const AverageCase cases[] = {
        {"one 35 among zeros", {35}, 1},
        {"one 34 rounds down", {34}, 0},
        {"sum 70", {35, 35}, 2},
        {"sum 69", {35, 34}, 1},
        {"full history", full, 35},
        {"thirty-fifth is the oldest", oneLeft, 1},
        {"thirty-sixth has gone", oneGone, 0},
        {"full history less one", thenDropped, 34},
        {"unclamped negative truncates", {-35}, -1},
        {"small negative truncates to 0", {-34}, 0},
    };
    for (const auto& c : cases) {
        TMeter m(0, 0, &owner);
        int32_t got = 0;
        for (int32_t v : c.pushes)
            got = m.Average(v);
        EXPECT_EQ(got, c.mean) << c.name;
        EXPECT_EQ(m.History[0], c.pushes.back()) << c.name << ": newest first";
    }
}

TEST_F(MeterUnitTest, SetLevelClampsBeforeAveraging) {
    const std::pair<int32_t, int32_t> cases[] = {{250, 100}, {101, 100}, {-5, 0},
                                                 {100, 100}, {0, 0},     {42, 42}};
    for (const auto& [given, pushed] : cases) {
        TMeter m(0, 0, &owner);
        m.SetLevel(given);
        EXPECT_EQ(m.History[0], pushed) << given;
    }
}

TEST_F(MeterUnitTest, ConstantFullInputRisesIn35Ticks) {
    TMeter m(0, 0, &owner);
    for (int n = 1; n <= 40; ++n) {
        m.SetLevel(100);
        EXPECT_EQ(m.Shown(), 100 * std::min(n, 35) / 35) << "tick " << n;
    }
}

// Distance of p from the segment a-b.
double distanceToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF ab = b - a;
    const double t = std::clamp(QPointF::dotProduct(p - a, ab) / QPointF::dotProduct(ab, ab), 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

TEST_F(MeterUnitTest, NeedleRunsFromItsBaseTowardsItsTip) {
    struct Case {
        int32_t level;
        QPoint base, tip;
    };
    // Tip on the circle of radius 66 around (64, 88) at 128 - 0.76 a degrees; base on row 54.
    const Case cases[] = {{0, {42, 54}, {23, 36}}, {50, {64, 54}, {64, 22}}, {100, {86, 54}, {105, 36}}};
    for (const auto& c : cases) {
        TMeter m(0, 0, &owner);
        for (int i = 0; i < 35; ++i)
            m.SetLevel(c.level);
        ASSERT_EQ(m.Shown(), c.level);
        const QImage shown = m.imgMeter->picture().toImage();
        const QImage face = m.FaceBitmap.toImage().convertToFormat(shown.format());
        ASSERT_EQ(shown.size(), QSize(128, 64));
        int changed = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                if (shown.pixel(x, y) == face.pixel(x, y))
                    continue;
                ++changed;
                EXPECT_LE(distanceToSegment(QPointF(x, y), c.base, c.tip), 2.0)
                    << "level " << c.level << " stray pixel at " << x << "," << y;
            }
        EXPECT_GT(changed, 30) << c.level;
        // Near the tip (it stops one pixel short) and near the base the needle is drawn dark.
        const QPointF dir =
            QPointF(c.tip - c.base) / std::hypot(c.tip.x() - c.base.x(), c.tip.y() - c.base.y());
        for (double back : {2.0, 5.0}) {
            const QPoint p = (QPointF(c.tip) - back * dir).toPoint();
            EXPECT_EQ(QColor(shown.pixel(p)), kNeedle) << "level " << c.level << " near the tip at " << back;
        }
        EXPECT_EQ(QColor(shown.pixel((QPointF(c.base) + 1.0 * dir).toPoint())), kNeedle) << c.level;
    }
}

// The needle covers its base pixel on row 54 and stops one pixel short of its tip, at every level.
TEST_F(MeterUnitTest, NeedleCoversItsBaseRowAndStopsShortOfItsTip) {
    // The top row: below the tip's row where the needle stands steep; a slanting needle's 2-pixel
    // end still reaches into the tip's row, beside the tip.
    const std::pair<int, int> levelsAndTops[] = {{0, 36},  {10, 31}, {25, 27}, {33, 25}, {50, 23},
                                                 {67, 25}, {75, 27}, {90, 31}, {100, 36}};
    for (const auto& [level, expectedTop] : levelsAndTops) {
        TMeter m(0, 0, &owner);
        for (int i = 0; i < 35; ++i)
            m.SetLevel(level);
        const double theta = (128.0 - 0.76 * level) * std::numbers::pi / 180.0;
        const QPoint tip(64 + static_cast<int>(std::nearbyint(66.0 * std::cos(theta))),
                         88 - static_cast<int>(std::nearbyint(66.0 * std::sin(theta))));
        const QPoint base(static_cast<int>(std::nearbyint(0.44 * level + 42.0)), 54);
        const QImage shown = m.imgMeter->picture().toImage();
        const QImage face = m.FaceBitmap.toImage().convertToFormat(shown.format());
        EXPECT_EQ(QColor(shown.pixel(base)), kNeedle) << "level " << level << ": the base pixel";
        EXPECT_EQ(shown.pixel(tip), face.pixel(tip)) << "level " << level << ": the tip pixel";
        int top = 64, bottom = -1;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x)
                if (shown.pixel(x, y) != face.pixel(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        EXPECT_EQ(bottom, 54) << "level " << level;
        EXPECT_EQ(top, expectedTop) << "level " << level;
        EXPECT_GE(top, tip.y()) << "level " << level;
    }
}

// The main window's meters fed by its tick while a tone plays.
class MeterTest : public PlaybackTest {
protected:
    // A list of one 2 s tone of `amplitude` on both channels; 441 Hz puts a sample on each crest.
    TMain& startTone(double amplitude) {
        start();
        quiet();
        TDBRec r;
        r.Title = QStringLiteral("tone");
        r.FileName = QString::fromStdString(dir.path("tone.wav"));
        fixtures::writeWav(dir.path("tone.wav"), fixtures::sine(441.0, amplitude, 44100, 2, 44100 * 2), 44100,
                           2, fixtures::WavFormat::Float32);
        list().Append(r);
        list().SelectRow(0);
        return *window;
    }

    // Runs `n` ticks of 10 ms; returns the largest level either needle showed.
    int32_t ticks(int n) {
        int32_t most = 0;
        for (int i = 0; i < n; ++i) {
            play(10);
            window->MeterTick();
            most = std::max({most, window->MeterLeft->Shown(), window->MeterRight->Shown()});
        }
        return most;
    }
};

TEST_F(MeterTest, BothMetersStandAtRestAfterStartUp) {
    TMain& w = start();
    const std::pair<TMeter*, QRect> meters[] = {{w.MeterLeft.get(), {467, 24, 128, 64}},
                                                {w.MeterRight.get(), {639, 24, 128, 64}}};
    for (const auto& [meter, place] : meters) {
        ASSERT_NE(meter, nullptr);
        EXPECT_EQ(meter->imgMeter->geometry(), place);
        EXPECT_EQ(meter->imgMeter->parentWidget(), &w);
        EXPECT_EQ(meter->Shown(), 0);
        EXPECT_FALSE(meter->FaceBitmap.isNull());
        EXPECT_EQ(meter->imgMeter->picture().size(), QSize(128, 64));
        EXPECT_EQ(QColor(meter->imgMeter->picture().toImage().pixel(25, 38)), kNeedle) << "needle at rest";
    }
}

TEST_F(MeterTest, SourceSwitchTogglesAndLightsItsLamp) {
    TMain& w = start();
    // No settings file: "Out".
    ASSERT_FALSE(w.MeterOnLine);
    struct Step {
        bool online;
        const char* out;
        const char* line;
    };
    const Step steps[] = {
        {false, "GreenOn", "GreenOff"}, {true, "GreenOff", "GreenOn"}, {false, "GreenOn", "GreenOff"}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (i > 0)
            w.ButtonClick(28);
        EXPECT_EQ(w.MeterOnLine, steps[i].online) << i;
        EXPECT_EQ(lampOf(w.imgOut), steps[i].out) << i;
        EXPECT_EQ(lampOf(w.imgLine), steps[i].line) << i;
    }
}

TEST_F(MeterTest, RestoredLineSourceLightsTheLineLamp) {
    TMain& w = start();
    w.MeterOnLine = true;
    w.WriteSettings();
    TMain& again = start();
    EXPECT_TRUE(again.MeterOnLine);
    EXPECT_EQ(lampOf(again.imgOut), "GreenOff");
    EXPECT_EQ(lampOf(again.imgLine), "GreenOn");
}

TEST_F(MeterTest, LineNeverPasses67AtFullScale) {
    TMain& w = startTone(1.0);
    w.sbMeterClick();
    ASSERT_TRUE(w.MeterOnLine);
    w.SetVolume(100, 0);
    w.sbPlayClick();
    const int32_t most = ticks(60);
    EXPECT_EQ(most, 67);
    EXPECT_EQ(w.MeterLeft->Shown(), 67);
    EXPECT_EQ(w.MeterRight->Shown(), 67);
}

TEST_F(MeterTest, OutFollowsVolumeAndBalance) {
    struct Case {
        int32_t volume, balance;
        int32_t left, right;
    };
    // A level of about 9670 of 32768 reads 15 after the first step: at volume 100 that is full scale.
    const Case cases[] = {
        {100, 0, 100, 100}, {0, 0, 0, 0}, {100, 50, 0, 100}, {100, -50, 100, 0}, {20, 0, 20, 20}};
    for (const auto& c : cases) {
        TMain& w = startTone(0.295);
        ASSERT_FALSE(w.MeterOnLine);
        w.SetVolume(c.volume, c.balance);
        w.sbPlayClick();
        const int32_t most = ticks(40);
        if (c.left == 0 && c.right == 0) {
            EXPECT_EQ(most, 0) << "silent output keeps the needles at rest";
        }
        EXPECT_NEAR(w.MeterLeft->Shown(), c.left, 1) << c.volume << " " << c.balance;
        EXPECT_NEAR(w.MeterRight->Shown(), c.right, 1) << c.volume << " " << c.balance;
    }
}

TEST_F(MeterTest, PauseBringsTheNeedlesToRestWithin35Ticks) {
    TMain& w = startTone(0.295);
    w.SetVolume(100, 0);
    w.sbPlayClick();
    ticks(40);
    ASSERT_GE(w.MeterLeft->Shown(), 99);
    w.sbPlayClick();
    ASSERT_TRUE(w.Paused);
    int32_t previous = w.MeterLeft->Shown();
    for (int n = 1; n <= 35; ++n) {
        ticks(1);
        EXPECT_LE(w.MeterLeft->Shown(), previous) << "tick " << n;
        previous = w.MeterLeft->Shown();
    }
    EXPECT_EQ(w.MeterLeft->Shown(), 0);
    EXPECT_EQ(w.MeterRight->Shown(), 0);
}

} // namespace
