// The mixer's rewind on its own, driven by hand as an output's thread drives it: what it takes back
// is taken back from every stream or from none, and the position heard never counts frames taken back.
#include "audio/mixer.h"
#include "audio/stream.h"
#include "support/fixtures.h"
#include "virtual_engine.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

class MixerRewind : public ::testing::Test {
protected:
    void SetUp() override { mixer_.setRate(kRate); }
    void TearDown() override {
        for (auto& s : streams_)
            mixer_.detach(s.get());
    }

    // A playing stream of pink noise, attached; its samples as the device carries them.
    audio::Stream* add(const std::string& name, std::vector<int16_t>* pcm) {
        const std::string path = dir_.path(name);
        *pcm = audio::testing::ToPcm16(audio::testing::WriteNoise(path, kRate, kRate));
        audio::StreamConfig config;
        config.deviceRate = kRate;
        streams_.push_back(audio::Stream::open(static_cast<uint32_t>(streams_.size() + 1), path, false,
                                               config, mixer_.gate()));
        audio::Stream* s = streams_.back().get();
        EXPECT_NE(s, nullptr);
        s->fillAll();
        EXPECT_TRUE(mixer_.attach(s));
        return s;
    }
    void render(std::vector<int16_t>& out, int64_t frames) {
        const size_t at = out.size();
        out.resize(at + 2 * static_cast<size_t>(frames));
        for (auto& s : streams_)
            s->fillAll();
        mixer_.render(out.data() + at, static_cast<int>(frames), 0.0);
    }

    audio::Mixer mixer_;
    fixtures::TempDir dir_;
    std::vector<std::unique_ptr<audio::Stream>> streams_;
};

TEST_F(MixerRewind, ThePositionHeardLeavesOutWhatWasTakenBack) {
    std::vector<int16_t> pcm, out;
    audio::Stream* s = add("a.wav", &pcm);
    ASSERT_TRUE(s->play(false));
    render(out, 2048);
    EXPECT_EQ(s->heardPosition(2048), 2048);
    ASSERT_EQ(mixer_.rewindable(1024), 1024);
    ASSERT_TRUE(mixer_.rewind(1024));
    // Before it is rendered again (a pause may come now), mixer frames from 1024 on are not out.
    EXPECT_EQ(s->heardPosition(2048), 1024);
    EXPECT_EQ(s->heardPosition(1000), 1000);
}

TEST_F(MixerRewind, AStreamThatCannotGoBackKeepsEveryStreamWhereItIs) {
    std::vector<int16_t> first, second, out;
    audio::Stream* a = add("a.wav", &first);
    audio::Stream* b = add("b.wav", &second);
    ASSERT_TRUE(a->play(false));
    render(out, 1200);
    ASSERT_TRUE(b->play(false)); // after the checkpoint at 1024: b cannot go back there
    render(out, 848);
    ASSERT_EQ(mixer_.rewindable(1024), 512) << "the earliest checkpoint both can reach";
    // Asked for more than that (the streams changed since the question), it takes nothing back.
    if (mixer_.rewind(1024)) {
        out.resize(2 * 1024);
        render(out, 1024);
    }
    render(out, 1024);
    // a from its first frame, b from mixer frame 1200, both without a frame lost or doubled.
    for (int64_t i = 0; i < 3072; ++i) {
        int expected = first[2 * static_cast<size_t>(i)];
        if (i >= 1200)
            expected += second[2 * static_cast<size_t>(i - 1200)];
        ASSERT_NEAR(out[2 * static_cast<size_t>(i)], std::clamp(expected, -32768, 32767), 1) << "frame " << i;
    }
}

} // namespace
