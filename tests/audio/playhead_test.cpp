// The playhead the displays read (Mixer::leavingFrame): exactly what a steady device reports, and on a
// device that takes its buffers in bursts, a playhead that keeps moving between them without ever
// running ahead of the sound.
#include "audio/analysis.h"
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kPeriod = 1024;

class PlayheadTest : public ::testing::Test {
protected:
    PlayheadTest() : buffer_(2 * 4 * kPeriod) { mixer_.setRate(kRate); }

    // One device call of `frames` frames that leave the device from `dacTime` on.
    void render(int frames, double dacTime) {
        mixer_.render(buffer_.data(), frames, dacTime);
        end_ += frames;
        lastFrames_ = frames;
        lastDac_ = dacTime;
    }

    // What the device's own report says leaves it at `now`: the last call's first frame leaves at its
    // time, everything after it follows.
    double reported(double now) const {
        const double unheard =
            std::clamp(lastFrames_ - (now - lastDac_) * kRate, 0.0, double(audio::History::kMaxUnheard));
        return std::max(0.0, static_cast<double>(end_) - unheard);
    }

    audio::Mixer mixer_;
    std::vector<int16_t> buffer_;
    int64_t end_ = 0;
    int lastFrames_ = 0;
    double lastDac_ = 0.0;
};

TEST_F(PlayheadTest, ASteadyDeviceIsFollowedExactly) {
    const double latency = 0.060;
    double t = 1.0;
    for (int call = 0; call < 200; ++call) {
        render(kPeriod, t + latency);
        // Several readers between two calls, as the display ticks and the position read do.
        for (double dt : {0.0, 0.004, 0.011, 0.019}) {
            const double now = t + dt;
            ASSERT_NEAR(static_cast<double>(mixer_.leavingFrame(now)), reported(now), 1.0) << "call " << call;
        }
        t += static_cast<double>(kPeriod) / kRate;
    }
}

TEST_F(PlayheadTest, BurstsDoNotStopThePlayheadNorPushItAheadOfTheDevice) {
    // Four periods in one burst every four periods' time, each reported as leaving at once: the report
    // races through the burst and then stands still for three quarters of the time.
    constexpr int kBurst = 4;
    const double burstSeconds = double(kBurst * kPeriod) / kRate;
    const double frameSeconds = 1.0 / 60.0;
    double nextBurst = 1.0;
    double now = 1.0;
    uint64_t last = 0;
    int stillFrames = 0;
    int reportStill = 0;
    double lastReported = -1.0;
    for (int frame = 0; frame < 600; ++frame, now += frameSeconds) {
        while (nextBurst <= now) {
            for (int i = 0; i < kBurst; ++i)
                render(kPeriod, nextBurst);
            nextBurst += burstSeconds;
        }
        const uint64_t shown = mixer_.leavingFrame(now);
        ASSERT_LE(static_cast<double>(shown), reported(now) + 0.5) << "frame " << frame;
        if (frame >= 120) { // a second to settle
            stillFrames += shown == last ? 1 : 0;
            reportStill += reported(now) == lastReported ? 1 : 0;
            EXPECT_GT(static_cast<double>(shown), reported(now) - kBurst * kPeriod) << "frame " << frame;
        }
        last = shown;
        lastReported = reported(now);
    }
    EXPECT_GT(reportStill, 100) << "the case must stall the device's own report";
    EXPECT_EQ(stillFrames, 0);
}

TEST_F(PlayheadTest, WakesAndDroppedBuffersAreTakenAtTheDevicesWord) {
    const double period = double(kPeriod) / kRate;
    double t = 1.0;
    for (int call = 0; call < 50; ++call, t += period) {
        render(kPeriod, t + 0.1);
        mixer_.leavingFrame(t);
    }
    // Resting: nothing rendered for three seconds, everything heard.
    t += 3.0;
    EXPECT_NEAR(static_cast<double>(mixer_.leavingFrame(t)), reported(t), 0.5);
    // Woken: the device fills its buffer at once and the first of it leaves 100 ms later.
    for (int i = 0; i < 4; ++i)
        render(kPeriod, t + 0.1 + i * period);
    EXPECT_NEAR(static_cast<double>(mixer_.leavingFrame(t + 0.001)), reported(t + 0.001), 0.5);
    // The device drops what it held (an underrun): its playhead jumps 300 ms ahead and is taken at once.
    for (int call = 0; call < 50; ++call, t += period) {
        render(kPeriod, t + 0.4);
        mixer_.leavingFrame(t);
    }
    render(kPeriod, t + 0.1);
    EXPECT_NEAR(static_cast<double>(mixer_.leavingFrame(t)), reported(t), 0.5);
}

} // namespace
