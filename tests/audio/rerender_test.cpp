// Volume, balance, effect and position changes are heard within 50 ms however much the device holds:
// the device gives back what it holds and the mixer renders it again from a checkpoint. Nothing is
// lost or played twice across that, the position stays the one heard, and an end inside the device
// is not rendered again. On the virtual output with a device latency as large as the real device's.
#include "audio/bass.h"
#include "audio/decoder.h"
#include "audio/effect.h"
#include "audio/gain_ramp.h"
#include "audio/limiter.h"
#include "audio/test_hooks.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace at = audio::testing;

constexpr int kRate = 44100;
constexpr int64_t kLatency = 5120;           // frames the device holds, as the real device is asked for
constexpr int64_t kPlayed = 22050;           // frames rendered before the change
constexpr int64_t kAfter = 22050;            // and after it
constexpr int64_t kHeardWithin = kRate / 20; // 50 ms

class Rerender : public at::OnVirtualEngine<> {
protected:
    void SetUp() override { StartEngine(kRate, kLatency * 1000.0 / kRate); }

    // Two seconds of pink noise; source_ holds the decoded samples.
    HSTREAM openNoise(const std::string& name = "noise.wav", int64_t frames = 2 * kRate) {
        const std::string path = dir_.path(name);
        source_ = at::WriteNoise(path, frames, kRate);
        return BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    }

    // Plays kPlayed frames, makes the change, plays kAfter more; captured() then holds what the device
    // played from the start, a frame at index i being heard kLatency frames after it was rendered.
    void playAround(HSTREAM h, const std::function<void()>& change) {
        ASSERT_TRUE(BASS_ChannelPlay(h, false));
        at::captured().clear();
        at::advanceFrames(kPlayed);
        change();
        at::advanceFrames(kAfter);
        ASSERT_EQ(at::captured().size(), static_cast<size_t>(2 * (kPlayed + kAfter)));
    }

    // How long after the change the frame at captured index `index` was heard.
    static int64_t heardAfterChange(int64_t index) { return index + kLatency - kPlayed; }

    fixtures::TempDir dir_;
    std::vector<float> source_;
};

// The sample the mixer makes of `x` at a gain of 0..0xFFFF.
int16_t atGain(float x, uint32_t gain) {
    const float g = static_cast<float>(gain) / 65535.0f;
    return static_cast<int16_t>(std::lrint(std::clamp(x * g * 32768.0f, -32768.0f, 32767.0f)));
}

struct VolumeCase {
    const char* name;
    uint32_t before, after; // BASS_OutputSetVolume levels
};

class VolumeChange : public Rerender, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeChange, IsHeardWithin50msWithNothingLostOrDoubled) {
    const VolumeCase c = GetParam();
    const HSTREAM h = openNoise();
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_OutputSetVolume(c.before));
    playAround(h, [&] { ASSERT_TRUE(BASS_OutputSetVolume(c.after)); });

    // The file in order, at the old gains up to one frame, gliding to the new ones over the ramp, and
    // at the new ones from there on.
    const std::vector<int16_t>& got = at::captured();
    const auto expected = [&](int64_t i, uint32_t levels) {
        return std::pair{atGain(source_[2 * i], levels & 0xFFFF), atGain(source_[2 * i + 1], levels >> 16)};
    };
    const auto frame = [&](int64_t i) { return std::pair{got[2 * i], got[2 * i + 1]}; };
    int64_t splice = 0;
    while (splice < kPlayed + kAfter && frame(splice) == expected(splice, c.before))
        ++splice;
    const int64_t ramp = audio::GainRamp(kRate).rampFrames();
    for (int64_t i = splice; i < std::min(splice + ramp, kPlayed + kAfter); ++i) {
        const auto [was, will] = std::pair{expected(i, c.before), expected(i, c.after)};
        EXPECT_LE(std::abs(frame(i).first - will.first), std::abs(was.first - will.first) + 1)
            << "frame " << i;
        EXPECT_LE(std::abs(frame(i).second - will.second), std::abs(was.second - will.second) + 1)
            << "frame " << i;
    }
    for (int64_t i = splice + ramp; i < kPlayed + kAfter; ++i)
        ASSERT_EQ(frame(i), expected(i, c.after)) << "frame " << i << ", the new gain from frame " << splice;
    EXPECT_GE(heardAfterChange(splice), 0) << "nothing already heard changes";
    EXPECT_LE(heardAfterChange(splice), kHeardWithin) << "the change is heard within 50 ms";
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE), static_cast<QWORD>(kPlayed + kAfter - kLatency) * 4)
        << "the position is the frame heard";
}

INSTANTIATE_TEST_SUITE_P(Cases, VolumeChange,
                         ::testing::Values(VolumeCase{"Volume", 0xFFFFFFFF, 0x80008000},
                                           VolumeCase{"Balance", 0xFFFFFFFF, 0x4000FFFF},
                                           VolumeCase{"Mute", 0x60006000, 0}),
                         [](const ::testing::TestParamInfo<VolumeCase>& p) {
                             return std::string(p.param.name);
                         });

struct EffectCase {
    const char* name;
    int type;
    // Two records of the effect's type, before and after the change.
    std::function<const void*(bool after)> params;
};

const BASS_PARAMEQ_PARAMETERS kEq[2] = {{1000.0f, 12.0f, 12.0f}, {1000.0f, 12.0f, -12.0f}};
const BASS_REVERB_PARAMETERS kReverb[2] = {{0.0f, -20.0f, 600.0f, 0.1f}, {0.0f, 0.0f, 1200.0f, 0.5f}};

class EffectChange : public Rerender, public ::testing::WithParamInterface<EffectCase> {
protected:
    // The file through a fresh effect whose parameters change at frame `splice`, in blocks that end at
    // every multiple of `a` and of `b` (where the mixer's blocks may end), as the device would play it.
    std::vector<int16_t> reference(int64_t splice, int64_t frames) const {
        const EffectCase& c = GetParam();
        auto fx = audio::makeEffect(c.type, kRate);
        fx->setParameters(c.params(false));
        audio::Limiter limiter(kRate); // what the output puts after the effects
        std::vector<float> out(source_.begin(), source_.begin() + 2 * frames);
        for (int64_t at = 0; at < frames;) {
            int64_t next = std::min({(at / 441 + 1) * 441, (at / 512 + 1) * 512, frames});
            if (at < splice && next > splice)
                next = splice;
            if (at == splice)
                fx->setParameters(c.params(true));
            fx->process(out.data() + 2 * at, static_cast<int>(next - at));
            limiter.process(out.data() + 2 * at, static_cast<int>(next - at));
            at = next;
        }
        std::vector<int16_t> pcm(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            pcm[i] = atGain(out[i], 0xFFFF);
        return pcm;
    }
};

TEST_P(EffectChange, IsHeardWithin50msFromTheStateTheEffectHadThere) {
    const EffectCase& c = GetParam();
    const HSTREAM h = openNoise();
    ASSERT_NE(h, 0u);
    const HFX fx = BASS_ChannelSetFX(h, c.type, 1);
    ASSERT_NE(fx, 0u);
    ASSERT_TRUE(BASS_FXSetParameters(fx, c.params(false)));
    playAround(h, [&] { ASSERT_TRUE(BASS_FXSetParameters(fx, c.params(true))); });

    // The new parameters take over at a block boundary; the effect's state there is the one it had
    // when it first went past that frame, so the output is one effect whose parameters changed there.
    const std::vector<int16_t>& got = at::captured();
    const int64_t frames = kPlayed + kAfter;
    int64_t splice = -1;
    for (int64_t s = 0; s <= kPlayed && splice < 0; ++s) {
        if (s % 441 != 0 && s % 512 != 0)
            continue;
        const std::vector<int16_t> ref = reference(s, frames);
        // Blocks that end elsewhere may round a sample the other way.
        if (std::equal(got.begin(), got.end(), ref.begin(),
                       [](int16_t a, int16_t b) { return std::abs(a - b) <= 1; }))
            splice = s;
    }
    ASSERT_GE(splice, 0) << "the output is the file through the effect, the parameters changing at one frame";
    EXPECT_GE(heardAfterChange(splice), 0);
    EXPECT_LE(heardAfterChange(splice), kHeardWithin) << "the change is heard within 50 ms";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EffectChange,
    ::testing::Values(EffectCase{"Equaliser", BASS_FX_PARAMEQ, [](bool a) -> const void* { return &kEq[a]; }},
                      EffectCase{"Reverb", BASS_FX_REVERB,
                                 [](bool a) -> const void* { return &kReverb[a]; }}),
    [](const ::testing::TestParamInfo<EffectCase>& p) { return std::string(p.param.name); });

TEST_F(Rerender, ASeekIsHeardWithin50msAndThePositionFollowsWhatIsHeard) {
    const HSTREAM h = openNoise();
    ASSERT_NE(h, 0u);
    constexpr int64_t kTarget = 60000;
    QWORD positionAtSeek = 0;
    playAround(h, [&] {
        ASSERT_TRUE(BASS_ChannelSetPosition(h, kTarget * 4, BASS_POS_BYTE));
        positionAtSeek = BASS_ChannelGetPosition(h, BASS_POS_BYTE);
    });
    EXPECT_EQ(positionAtSeek, static_cast<QWORD>(kTarget) * 4);

    // The file up to one frame, then the file from the target on.
    const std::vector<int16_t>& got = at::captured();
    const auto sample = [&](int64_t frame, int ch) { return atGain(source_[2 * frame + ch], 0xFFFF); };
    int64_t splice = 0;
    while (splice < kPlayed + kAfter && got[2 * splice] == sample(splice, 0) &&
           got[2 * splice + 1] == sample(splice, 1))
        ++splice;
    for (int64_t i = splice; i < kPlayed + kAfter; ++i) {
        ASSERT_EQ(got[2 * i], sample(kTarget + i - splice, 0)) << "frame " << i;
        ASSERT_EQ(got[2 * i + 1], sample(kTarget + i - splice, 1)) << "frame " << i;
    }
    EXPECT_GE(heardAfterChange(splice), 0);
    EXPECT_LE(heardAfterChange(splice), kHeardWithin) << "the seek is heard within 50 ms";
    EXPECT_EQ(BASS_ChannelGetPosition(h, BASS_POS_BYTE),
              static_cast<QWORD>(kTarget + kPlayed + kAfter - kLatency - splice) * 4)
        << "the position is the frame heard";
}

TEST_F(Rerender, TheMetersReadTheSoundRenderedAgainOnceItIsHeard) {
    // A 1 kHz tone that swells steadily, so what the meters read says which frames they read.
    const auto amplitude = [](double frame) { return 0.1 + 0.8 * frame / (2.0 * kRate); };
    const auto tone = [&](int64_t frame) {
        return amplitude(frame) * std::sin(2 * M_PI * 1000.0 * frame / kRate);
    };
    std::vector<float> swell(4 * kRate);
    for (int64_t i = 0; i < 2 * kRate; ++i)
        swell[2 * i] = swell[2 * i + 1] = static_cast<float>(tone(i));
    const std::string path = dir_.path("swell.wav");
    ASSERT_TRUE(fixtures::writeWav(path, swell, kRate, 2, fixtures::WavFormat::Float32));
    const HSTREAM h = BASS_StreamCreateFile(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u);
    const HFX fx = BASS_ChannelSetFX(h, BASS_FX_PARAMEQ, 1);
    const BASS_PARAMEQ_PARAMETERS flat{1000.0f, 12.0f, 0.0f}, cut{1000.0f, 12.0f, -15.0f};
    ASSERT_TRUE(BASS_FXSetParameters(fx, &flat));
    ASSERT_TRUE(BASS_ChannelPlay(h, false));
    at::captured().clear();
    at::advanceFrames(kPlayed);
    ASSERT_TRUE(BASS_FXSetParameters(fx, &cut));
    at::advanceFrames(1); // renders again what the device holds, and one frame more

    // Where the cut starts in what the device plays, and when that is heard.
    const std::vector<int16_t>& got = at::captured();
    int64_t splice = kPlayed - kLatency;
    while (splice < kPlayed && std::abs(got[2 * splice] - std::lrint(tone(splice) * 32768)) <= 1)
        ++splice;
    ASSERT_LT(splice, kPlayed) << "the cut was rendered again into what the device held";
    const auto levelAt = [&](int64_t time) { // device time, counted from the clear
        at::advanceFrames(time - static_cast<int64_t>(got.size() / 2));
        return (BASS_ChannelGetLevel(h) & 0xFFFF) / 32768.0;
    };
    const int64_t heard = splice + kLatency;
    EXPECT_NEAR(levelAt(heard - 1), amplitude(splice), 0.01)
        << "until the cut is heard, the meters read the tone";
    const int64_t later = kRate * 3 / 100;
    EXPECT_NEAR(levelAt(heard + later), amplitude(splice + later) * std::pow(10.0, -15.0 / 20.0), 0.01)
        << "30 ms after it is heard, they read the cut";
}

// An end inside the device (a track's end with the next one queued, a loop's wrap) is rendered once:
// a change made while it is there is heard only after it, nothing is lost or doubled, one sync comes.
struct EndCase {
    const char* name;
    bool loop;
};

class ChangeAroundAnEnd : public Rerender, public ::testing::WithParamInterface<EndCase> {
protected:
    static void count(HSYNC, HCHANNEL, uint32_t, void* user) {
        static_cast<std::atomic<int>*>(user)->fetch_add(1);
    }
};

TEST_P(ChangeAroundAnEnd, IsNotRenderedTwice) {
    constexpr int64_t kTrack = kPlayed - 2000; // its end is in the device when the change comes
    const HSTREAM h = openNoise("a.wav", kTrack);
    ASSERT_NE(h, 0u);
    std::vector<float> played = source_;
    std::atomic<int> ends{0};
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &ChangeAroundAnEnd::count, &ends), 0u);
    if (GetParam().loop) {
        BASS_ChannelFlags(h, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
        for (int wraps = 0; wraps < 2; ++wraps)
            played.insert(played.end(), source_.begin(), source_.end());
    } else {
        const HSTREAM next = openNoise("b.wav", 2 * kRate);
        ASSERT_TRUE(BASS_ChannelSetNext(h, next));
        played.insert(played.end(), source_.begin(), source_.end());
    }
    playAround(h, [] { ASSERT_TRUE(BASS_OutputSetVolume(0x80008000)); });
    at::waitForSyncs();

    const std::vector<int16_t>& got = at::captured();
    int64_t splice = 0;
    while (splice < kPlayed + kAfter && got[2 * splice] == atGain(played[2 * splice], 0xFFFF))
        ++splice;
    // After the glide to the new gain.
    for (int64_t i = splice + audio::GainRamp(kRate).rampFrames(); i < kPlayed + kAfter; ++i)
        ASSERT_EQ(got[2 * i], atGain(played[2 * i], 0x8000))
            << "frame " << i << ", the new gain from " << splice;
    EXPECT_GE(splice, kTrack) << "nothing before the end is rendered again";
    EXPECT_LE(heardAfterChange(splice), kLatency);
    EXPECT_EQ(ends.load(), 1) << "the end sync comes once";
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeAroundAnEnd,
                         ::testing::Values(EndCase{"NextTrack", false}, EndCase{"LoopWrap", true}),
                         [](const ::testing::TestParamInfo<EndCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
