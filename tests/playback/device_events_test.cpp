// The window while the sound output is away: it shows what the layer reports (paused, the count
// holding), plays on by itself when the device is back in time unless the user acted, says once what
// happened when it is not; and a pause pressed while a track's end is still in the device holds.
#include "audio/test_hooks.h"
#include "shell/mpris_bridge.h"
#include "support/playback_fixture.h"

#include <algorithm>

namespace {

namespace at = audio::testing;

class DeviceEvents : public PlaybackTest {
protected:
    // A playlist of one long track, playing.
    TMain& playLong() {
        TMain& w = start();
        quiet();
        TDBRec r;
        r.Title = QStringLiteral("long");
        r.FileName = wav(QStringLiteral("long.wav"), 10.0);
        list().Append(r);
        list().SelectRow(0);
        w.sbPlayClick();
        return w;
    }
    void expectPaused(bool paused, const char* where) {
        EXPECT_EQ(window->Paused, paused) << where;
        EXPECT_EQ(lampOf(window->imgPlay), paused ? "GreenOff" : "GreenOn") << where;
        EXPECT_EQ(window->tmrPauseDisplay.isActive(), paused) << where;
        EXPECT_EQ(MprisBridge(*window).PlaybackStatus(),
                  paused ? QStringLiteral("Paused") : QStringLiteral("Playing"))
            << where;
        EXPECT_EQ(BASS_ChannelIsActive(window->CurrentStream),
                  paused ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_PLAYING)
            << where;
    }
};

TEST_F(DeviceEvents, ShownPausedWhileAwayAndPlayingOnWhenBack) {
    struct Case {
        const char* name;
        double backAfterMs; // negative: never
        // What the user does while the device is away: nothing, Play, Stop, Pause over the media controls.
        enum { Nothing, Play, Stop, MprisPause } act;
        bool playsOn;
    };
    for (const Case c :
         {Case{"back, nobody acts", 300, Case::Nothing, true}, Case{"back after Play", 300, Case::Play, true},
          Case{"stopped meanwhile", 300, Case::Stop, false},
          Case{"paused meanwhile", 300, Case::MprisPause, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        TMain& w = playLong();
        at::loseDeviceAfter(500, c.backAfterMs, "No such device");
        play(600);
        expectPaused(true, "lost");
        const double held = w.CurrentLengthSecs;
        w.tmr1SecTimer();
        EXPECT_TRUE(w.pnlTimeLeft->text().isEmpty()) << "the countdown holds";
        EXPECT_DOUBLE_EQ(w.CurrentLengthSecs, held);
        const QWORD heard = BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE);
        if (c.act == Case::Play) {
            w.sbPlayClick();
            expectPaused(true, "Play while away");
        } else if (c.act == Case::Stop) {
            w.sbStopClick();
        } else if (c.act == Case::MprisPause) {
            MprisBridge bridge(w);
            bridge.Pause();
            QCoreApplication::processEvents();
        }
        play(500);
        if (c.playsOn) {
            expectPaused(false, "back");
            EXPECT_GT(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), heard);
        } else if (c.act == Case::MprisPause) {
            expectPaused(true, "back, paused by the user");
            EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), heard);
        } else {
            EXPECT_EQ(w.CurrentStream, 0u);
            EXPECT_FALSE(w.Paused || w.Playing);
        }
        w.tmrDeviceLostTimer(); // the grace would be over now
        EXPECT_TRUE(dialogs.shown.empty()) << "the device came back: nothing to say";
    }
}

TEST_F(DeviceEvents, OneMessageWhenTheDeviceStaysAwayAndPlayTriesAgain) {
    TMain& w = playLong();
    at::loseDeviceAfter(500, -1, "No such device");
    play(600);
    expectPaused(true, "lost");
    EXPECT_TRUE(w.tmrDeviceLost.isActive());
    EXPECT_EQ(w.tmrDeviceLost.interval(), 5000);
    w.tmrDeviceLostTimer();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("The sound output was lost: No such device.\nCheck that a sound "
                             "device is connected and that the sound server (PipeWire or "
                             "PulseAudio) is running, then press Play."));
    w.tmrDeviceLostTimer();
    EXPECT_EQ(dialogs.shown.size(), 1u) << "one message";
    expectPaused(true, "after the message");
    w.sbPlayClick();
    expectPaused(true, "Play, still no device");
    EXPECT_TRUE(w.tmrDeviceLost.isActive()) << "the new try has its own wait";
    play(500);
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(DeviceEvents, APauseWhileTheEndIsInTheDeviceHoldsTheNextTrack) {
    // Each case pauses this far before the end of the first track is heard (the device holds 50 ms).
    for (double beforeEndMs : {40.0, 25.0, 15.0}) {
        SCOPED_TRACE(beforeEndMs);
        TearDown();
        SetUp();
        at::setOutputLatencyMs(50);
        TMain& w = startPlaylist(2);
        w.sbPlayClick();
        play(kTrackSeconds * 1000 + 50 - beforeEndMs);
        ASSERT_EQ(playingTitle(), QStringLiteral("T1"));
        w.sbPlayClick(); // pause
        play(300);
        w.tmr50millisecTimer();
        EXPECT_TRUE(w.Paused);
        EXPECT_EQ(playingTitle(), QStringLiteral("T2")) << "the end moved on to the next track";
        EXPECT_NE(BASS_ChannelIsActive(w.CurrentStream), BASS_ACTIVE_PLAYING) << "which waits";
        EXPECT_EQ(MprisBridge(w).PlaybackStatus(), QStringLiteral("Paused"));
        const size_t quietFrom = at::captured().size();
        play(200);
        EXPECT_TRUE(std::all_of(at::captured().begin() + static_cast<std::ptrdiff_t>(quietFrom),
                                at::captured().end(), [](int16_t s) { return s == 0; }))
            << "nothing plays while paused";
        w.sbPlayClick();
        EXPECT_FALSE(w.Paused);
        EXPECT_EQ(BASS_ChannelIsActive(w.CurrentStream), BASS_ACTIVE_PLAYING);
        at::setOutputLatencyMs(0);
    }
}

} // namespace
