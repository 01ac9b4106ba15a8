/*
 * Exercises the sound controls of the main window: the ten vertical faders, the effects switch,
 * and the volume and balance knobs. Widgets are driven with real mouse events or by calling window
 * methods directly. Results are checked on knob geometry, the positions the window records, effect
 * parameters, the output volume word, and the PCM captured from the virtual output. The sound is
 * advanced only through the fixture's `play`, so each measurement covers exactly the milliseconds
 * it asks for.
 */
#include "sound/uVSlider.h"
#include "support/playback_fixture.h"

#include <cmath>

namespace {

// Adds fader and knob drags, a tone playlist and a left-channel level meter to the playback
// fixture.
class SoundTest : public PlaybackTest {
protected:
    // Drags slider i's knob from its place by `dy` pixels in one move, with real mouse events.
    void dragFader(int i, int dy) {
        ImageControl* knob = window->EqSliders[static_cast<size_t>(i)]->imgKnob;
        // The press lands inside the 17 by 25 knob, and the release is at the moved point, so the
        // knob ends `dy` lower unless it hits an end.
        QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(8, 12));
        QTest::mouseMove(knob, QPoint(8, 12 + dy));
        QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(8, 12 + dy));
    }

    void dragFaderTo(int i, int position) {
        const TVertSlider& s = *window->EqSliders[static_cast<size_t>(i)];
        // The knob's top is y 1 at position 100 and 171 at position 0, 1.7 pixels per step. For
        // example, 50 gives 1 + 85 = 86, and 75 gives 1 + nearbyint(42.5) = 43, since the default
        // rounding takes halves to even.
        const int target = 1 + static_cast<int>(std::nearbyint((100 - position) * 1.7));
        dragFader(i, target - s.imgKnob->y());
    }

    void dragKnob(ImageControl* knob, int dx) {
        QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(19, 13));
        QTest::mouseMove(knob, QPoint(19 + dx, 13));
        QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(19 + dx, 13));
    }

    // RMS level in dB of the left channel rendered over the last `ms`, after `settleMs` of settling.
    double levelDb(double settleMs, double ms) {
        // The first play lets the sound settle, and clearing the capture keeps only the `ms` span
        // that follows.
        play(settleMs);
        audio::testing::captured().clear();
        play(ms);
        const auto& pcm = audio::testing::captured();
        double sum = 0;
        // The capture is interleaved stereo 16-bit, so even indices are the left channel, and
        // dividing by 32768 scales them to about ±1.
        for (size_t i = 0; i < pcm.size(); i += 2)
            sum += (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
        // The 1e-30 keeps silence finite at -300 dB. A sine of peak 0.1 has an RMS of 0.0707,
        // about -23.0 dB.
        return 10 * std::log10(sum / static_cast<double>(pcm.size() / 2) + 1e-30);
    }

    // A list of one long tone at `freq`, the window at full volume.
    TMain& startTone(double freq, double amplitude = 0.1) {
        start();
        quiet();
        TDBRec r;
        r.Title = QStringLiteral("tone");
        r.FileName = QString::fromStdString(dir.path("tone.wav"));
        // Three seconds of stereo float tone outlast every span measured here.
        fixtures::writeWav(dir.path("tone.wav"), fixtures::sine(freq, amplitude, 44100, 2, 44100 * 3), 44100,
                           2, fixtures::WavFormat::Float32);
        list().Append(r);
        // Volume 100 with balance 0 leaves both channels unscaled, so measured levels show only
        // the effects.
        window->SetVolume(100, 0);
        return *window;
    }
};

TEST_F(SoundTest, FadersStandSideBySideWithTheirPictures) {
    TMain& w = start();
    for (int i = 1; i <= 10; ++i) {
        const TVertSlider& s = *w.EqSliders[static_cast<size_t>(i)];
        // Fader 1 sits at x 408, and each next one is 36 pixels to the right. A knob top of 171 is
        // position 0.
        EXPECT_EQ(s.sbxFrame->geometry(), QRect(372 + 36 * i, 346, 36, 200)) << i;
        EXPECT_EQ(s.imgKnob->geometry(), QRect(9, 171, 17, 25)) << "position 0 without settings";
        EXPECT_EQ(s.Index, i);
    }
    // Only the band faders have the white centre tick (row 98 of the scale).
    const QImage reverb = w.EqSliders[1]->imgScale->picture().toImage();
    const QImage band = w.EqSliders[2]->imgScale->picture().toImage();
    EXPECT_EQ(QColor(band.pixel(6, 98)), QColor(Qt::white));
    EXPECT_NE(QColor(reverb.pixel(6, 98)), QColor(Qt::white));
}

TEST_F(SoundTest, SetPositionAndGetPositionAgreeAndClamp) {
    TMain& w = start();
    TVertSlider& s = *w.EqSliders[3];
    for (int p = 0; p <= 100; ++p) {
        s.SetPosition(p);
        ASSERT_EQ(s.GetPosition(), p);
    }
    s.SetPosition(50);
    // 50 maps to 86. Out-of-range values clamp: -5 acts as 0 (y 171) and 250 as 100 (y 1).
    EXPECT_EQ(s.imgKnob->y(), 86);
    s.SetPosition(-5);
    EXPECT_EQ(s.imgKnob->y(), 171);
    s.SetPosition(250);
    EXPECT_EQ(s.imgKnob->y(), 1);
    // EqPositions is set only by drags, so SetPosition leaves it at its start value.
    EXPECT_EQ(w.EqPositions[3], 0) << "SetPosition never reports";
}

TEST_F(SoundTest, DragsStopAtBothEndsAndReportEveryMove) {
    TMain& w = start();
    TVertSlider& s = *w.EqSliders[5];
    ImageControl* knob = s.imgKnob;
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(8, 12));
    // Dragging far above the scale stops the knob at y 1, position 100.
    QTest::mouseMove(knob, QPoint(8, -400));
    EXPECT_EQ(knob->y(), 1);
    EXPECT_EQ(w.EqPositions[5], 100);
    // -1 proves the next move reports again rather than leaving the old value.
    w.EqPositions[5] = -1;
    QTest::mouseMove(knob, QPoint(8, -10));
    EXPECT_EQ(w.EqPositions[5], 100) << "still at the end, still reporting";
    QTest::mouseMove(knob, QPoint(8, 900));
    EXPECT_EQ(knob->y(), 171);
    EXPECT_EQ(w.EqPositions[5], 0);
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(8, 900));
    // After the release, 42 must survive a move, because without a press nothing is reported.
    w.EqPositions[5] = 42;
    QTest::mouseMove(knob, QPoint(8, -400));
    EXPECT_EQ(knob->y(), 171) << "no move without a press";
    EXPECT_EQ(w.EqPositions[5], 42);
}

TEST_F(SoundTest, EffectsSwitchAttachesOneChainAndDetachesIt) {
    TMain& w = startPlaylist(2);
    w.sbPlayClick();
    // A zero handle means no effect is attached for that fader.
    for (HFX h : w.FxHandles)
        EXPECT_EQ(h, 0u) << "no effects while the switch is off";
    w.ButtonClick(22);
    EXPECT_TRUE(w.EffectsOn);
    EXPECT_EQ(lampOf(w.imgRampSet), "GreenOn");
    for (int i = 1; i <= 10; ++i)
        EXPECT_NE(w.FxHandles[static_cast<size_t>(i)], 0u) << i;
    for (int i = 2; i <= 10; ++i)
        EXPECT_LT(w.FxHandles[1], w.FxHandles[static_cast<size_t>(i)]) << "the reverb is attached first";
    EXPECT_FLOAT_EQ(w.ReverbParams.reverbTimeMs, 600.0f);
    EXPECT_FLOAT_EQ(w.ReverbParams.reverbMixDb, -96.0f) << "reverb fader at 0";
    // The band handle is kept to show, after switch-off, that the stream no longer accepts it.
    const HFX band = w.FxHandles[4];
    w.ButtonClick(22);
    EXPECT_FALSE(w.EffectsOn);
    for (HFX h : w.FxHandles)
        EXPECT_EQ(h, 0u);
    const BASS_PARAMEQ_PARAMETERS p{309, 18, 5};
    EXPECT_FALSE(BASS_FXSetParameters(band, &p)) << "the effect is gone from the stream";
    w.sbNextTrackClick();
    for (HFX h : w.FxHandles)
        EXPECT_EQ(h, 0u) << "the next track starts without effects";
    w.ButtonClick(22);
    w.sbPreviousTrackClick();
    // The switch goes on without a stream change, then the previous track starts and must carry
    // the chain.
    EXPECT_NE(w.FxHandles[1], 0u) << "a new track gets the chain while the switch is on";
}

TEST_F(SoundTest, SwitchWithoutAStreamOnlySetsTheFlag) {
    TMain& w = start();
    w.sbRampSetClick();
    EXPECT_TRUE(w.EffectsOn);
    EXPECT_EQ(lampOf(w.imgRampSet), "GreenOn");
    for (HFX h : w.FxHandles)
        EXPECT_EQ(h, 0u);
}

TEST_F(SoundTest, ReverbMixAndBandGainFollowTheFaders) {
    TMain& w = startPlaylist(1);
    w.sbRampSetClick();
    w.sbPlayClick();
    struct Case {
        int position;
        float mix, gain;
    };
    // Band gain is (position - 50) / 5 dB, so 25 gives -5. The reverb mix follows its own table,
    // with position 0 at -96 dB.
    for (const Case c : {Case{0, -96.0f, -10.0f}, Case{25, -40.5f, -5.0f}, Case{50, -12.0f, 0.0f},
                         Case{75, -1.5f, 5.0f}, Case{100, 0.0f, 10.0f}}) {
        w.EqSliders[1]->SetPosition(c.position);
        // SetPosition does not report, so UpdateFX is called to apply the fader.
        w.UpdateFX(1);
        EXPECT_NEAR(w.ReverbParams.reverbMixDb, c.mix, 1e-4) << c.position;
        w.EqSliders[7]->SetPosition(c.position);
        w.UpdateFX(7);
        EXPECT_FLOAT_EQ(w.EqParams.gainDb, c.gain) << c.position;
        // Fader 7's centre and bandwidth stay fixed while only its gain follows the knob.
        EXPECT_FLOAT_EQ(w.EqParams.centerHz, 2117.0f);
        EXPECT_FLOAT_EQ(w.EqParams.bandwidthSemitones, 18.0f);
    }
}

TEST_F(SoundTest, DraggingABandFaderChangesTheGainAtItsCentre) {
    TMain& w = startTone(1114.0);
    w.sbRampSetClick();
    w.sbSetFlatClick();
    w.sbPlayClick();
    const double flat = levelDb(100, 200);
    // With flat bands and the reverb at -96 dB, the tone comes out unchanged at about -23.0 dB.
    EXPECT_NEAR(flat, 20 * std::log10(0.1 / std::sqrt(2.0)), 0.5) << "flat bands, reverb at -96 dB: dry";
    struct Case {
        int position;
        double gainDb;
    };
    // Both extremes come first, then the middle, so each step moves the knob a long way.
    for (const Case c : {Case{0, -10.0}, Case{100, 10.0}, Case{50, 0.0}, Case{75, 5.0}}) {
        dragFaderTo(6, c.position);
        // The drag must land exactly on the position before the level is judged.
        ASSERT_EQ(w.EqPositions[6], c.position);
        EXPECT_NEAR(levelDb(100, 200) - flat, c.gainDb, 0.5) << "position " << c.position;
    }
}

TEST_F(SoundTest, FlatResetsTheBandsAndLeavesTheReverb) {
    TMain& w = start();
    for (int i = 1; i <= 10; ++i) {
        w.EqSliders[static_cast<size_t>(i)]->SetPosition(90);
        w.EqPositions[static_cast<size_t>(i)] = 90;
    }
    w.ButtonClick(29);
    // The reverb fader, number 1, keeps its 90, while every band returns to 50.
    EXPECT_EQ(w.EqSliders[1]->GetPosition(), 90);
    EXPECT_EQ(w.EqPositions[1], 90);
    for (int i = 2; i <= 10; ++i) {
        EXPECT_EQ(w.EqSliders[static_cast<size_t>(i)]->GetPosition(), 50);
        EXPECT_EQ(w.EqPositions[static_cast<size_t>(i)], 50);
    }
}

TEST_F(SoundTest, InvalidFxChannelIsReportedOnlyWithAStream) {
    TMain& w = startPlaylist(1);
    // Channel 11 is past the ten faders. With no stream playing, no message appears.
    w.UpdateFX(11);
    EXPECT_TRUE(dialogs.shown.empty());
    w.sbPlayClick();
    w.UpdateFX(11);
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message),
              QStringList{QStringLiteral("UpdateFX called with invalid channel number")});
}

TEST_F(SoundTest, KnobPlacesAndValues) {
    TMain& w = start();
    dragKnob(w.imgVolSlider, 400);
    // A drag of 400 stops the volume knob at x 250, its right end, which is volume 100.
    EXPECT_EQ(w.imgVolSlider->x(), 250);
    EXPECT_EQ(w.Volume, 100);
    // The output word holds two 16-bit halves, all ones at full volume and zero at volume 0.
    EXPECT_EQ(BASS_OutputGetVolume(), 0xFFFFFFFFu);
    dragKnob(w.imgVolSlider, -400);
    EXPECT_EQ(w.imgVolSlider->x(), 0);
    EXPECT_EQ(w.Volume, 0);
    EXPECT_EQ(BASS_OutputGetVolume(), 0u);

    w.Volume = 100;
    struct Case {
        int dx;
        int left, balance, leftLevel, rightLevel;
    };
    // The balance knob starts centred at 125.
    for (const Case c :
         {Case{-400, 0, -50, 100, 0}, Case{400, 250, 50, 0, 100}, Case{-125, 125, 0, 100, 100}}) {
        dragKnob(w.imgBalSlider, c.dx);
        EXPECT_EQ(w.imgBalSlider->x(), c.left);
        EXPECT_EQ(w.Balance, c.balance);
        EXPECT_EQ(w.LeftLevel, c.leftLevel);
        EXPECT_EQ(w.RightLevel, c.rightLevel);
    }
    // A move without a press does nothing.
    QTest::mouseMove(w.imgBalSlider, QPoint(300, 13));
    EXPECT_EQ(w.imgBalSlider->x(), 125);
}

TEST_F(SoundTest, LevelsAndOutputWords) {
    TMain& w = start();
    w.SetVolume(80, 25);
    // Balance 25 halves the left side, 80 × (1 - 25/50) = 40. In the word, the low half is left,
    // 40% of 65535 giving 26214, and the high half is right, 80% giving 52428.
    EXPECT_EQ(w.LeftLevel, 40);
    EXPECT_EQ(w.RightLevel, 80);
    EXPECT_EQ(BASS_OutputGetVolume(), 26214u | (52428u << 16));
    w.SetVolume(80, -25);
    EXPECT_EQ(w.LeftLevel, 80);
    EXPECT_EQ(w.RightLevel, 40);
}

TEST_F(SoundTest, VolumeKeysStepAndStopAtTheEnds) {
    TMain& w = start();
    w.VolumeUp();
    EXPECT_EQ(w.Volume, 1);
    // One volume step moves the knob from x 0 to x 2.
    EXPECT_EQ(w.imgVolSlider->x(), 2);
    w.VolumeDown();
    w.VolumeDown();
    EXPECT_EQ(w.Volume, 0);
    // 123 is a marker. If a step applied the volume, the word would change.
    BASS_OutputSetVolume(123);
    w.VolumeDown();
    EXPECT_EQ(BASS_OutputGetVolume(), 123u) << "nothing applied at the end";
    w.Volume = 100;
    w.VolumeUp();
    EXPECT_EQ(w.Volume, 100);
    EXPECT_EQ(BASS_OutputGetVolume(), 123u);
}

TEST_F(SoundTest, RenderedOutputFollowsVolumeAndBalance) {
    TMain& w = startTone(500.0, 0.5);
    w.sbPlayClick();
    struct Case {
        int volume, balance;
        double leftDb, rightDb; // relative to full volume
    };
    // A sine of peak 0.5 is about -9.03 dB. Each case is measured relative to it.
    const double full = 20 * std::log10(0.5 / std::sqrt(2.0));
    for (const Case c :
         {Case{100, 0, 0, 0}, Case{50, 0, -6.02, -6.02}, Case{100, 25, -6.02, 0}, Case{100, -50, 0, -300}}) {
        w.SetVolume(c.volume, c.balance);
        play(20);
        audio::testing::captured().clear();
        play(100);
        const auto& pcm = audio::testing::captured();
        double l = 0, r = 0;
        for (size_t i = 0; i < pcm.size(); i += 2) {
            l += (pcm[i] / 32768.0) * (pcm[i] / 32768.0);
            r += (pcm[i + 1] / 32768.0) * (pcm[i + 1] / 32768.0);
        }
        const double n = static_cast<double>(pcm.size() / 2);
        const double ldb = 10 * std::log10(l / n + 1e-30) - full;
        const double rdb = 10 * std::log10(r / n + 1e-30) - full;
        EXPECT_NEAR(ldb, c.leftDb, 0.1) << c.volume << "/" << c.balance;
        // A silent right side reads about -300 dB from the floor, minus the reference, so it lies
        // far below -200.
        if (c.rightDb < -200)
            EXPECT_LT(rdb, -200) << "silent side";
        else
            EXPECT_NEAR(rdb, c.rightDb, 0.1) << c.volume << "/" << c.balance;
    }
    // At volume 0 every captured sample must be exactly zero, not merely quiet.
    w.SetVolume(0, 0);
    play(20);
    audio::testing::captured().clear();
    play(50);
    EXPECT_TRUE(std::all_of(audio::testing::captured().begin(), audio::testing::captured().end(),
                            [](int16_t s) { return s == 0; }));
}

} // namespace
