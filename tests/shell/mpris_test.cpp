// The desktop's media controls mapped onto the window: each command acts as its button does, the
// state reads as the window shows it, and every change is announced.
#include "shell/mpris_adaptors.h"
#include "shell/mpris_bridge.h"
#include "support/playback_fixture.h"
#include "tag_bytes.h"

#include <QAccessible>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <unistd.h>

namespace {

using Kind = ScriptedDialogs::Shown::Kind;

class MprisTest : public PlaybackTest {
protected:
    // Each call builds a new bridge for the given window and drops the previous one. Because each
    // lambda's context object is the bridge, the old bridge's connections go with it. The records
    // in announced and seeked are not cleared here, so a looping test sees entries from earlier
    // rounds unless it clears them.
    MprisBridge& bridgeFor(TMain& w) {
        bridge = std::make_unique<MprisBridge>(w);
        QObject::connect(bridge.get(), &MprisBridge::PropertiesChanged, bridge.get(),
                         [this](const QString& interfaceName, const QVariantMap& changed) {
                             // Every PropertiesChanged signal the bridge emits must name the
                             // Player interface. A signal naming any other interface fails the
                             // test right here, inside the slot.
                             EXPECT_EQ(interfaceName, QStringLiteral("org.mpris.MediaPlayer2.Player"));
                             announced.push_back(changed);
                         });
        QObject::connect(bridge.get(), &MprisBridge::Seeked, bridge.get(),
                         [this](qlonglong position) { seeked.push_back(position); });
        return *bridge;
    }

    // The bridge was built from the window, so it is destroyed first, before the base fixture's
    // teardown runs.
    void TearDown() override {
        bridge.reset();
        PlaybackTest::TearDown();
    }

    // The commands run once the caller has its reply, from the event loop.
    static void answered() { QCoreApplication::processEvents(); }

    // Reads the bridge's current metadata on every call. When there is no title key it yields an
    // empty string, and some cases expect exactly that.
    QString title() const { return bridge->Metadata().value(QStringLiteral("xesam:title")).toString(); }
    // The object path of the track the bridge reports. It is the NoTrack path while nothing is
    // loaded.
    QString trackId() const {
        return bridge->Metadata().value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
    }

    // A playlist of `n` tracks of `seconds` each, titled T1, T2, ...
    TMain& startLongTracks(int n, double seconds) {
        // Starts the window with an empty list and silences it. The tracks are then added by hand.
        start();
        quiet();
        for (int i = 1; i <= n; ++i) {
            TDBRec rec;
            rec.Title = QStringLiteral("T%1").arg(i);
            // Each track gets its own third argument (200, 400 and 600 for n = 3), so the files
            // differ.
            rec.FileName = wav(QStringLiteral("t%1.wav").arg(i), seconds, 200.0 * i);
            list().Append(rec);
        }
        // The cursor starts on the first entry, so Play begins with T1.
        list().SelectRow(0);
        window->SetVolumeKnob(100); // so that what plays is heard
        return *window;
    }

    // The loudest sample heard while `ms` more of sound plays.
    int peakOver(double ms) {
        // The capture is emptied first, so the peak covers only the stretch played below.
        audio::testing::captured().clear();
        play(ms);
        // A peak of 0 means silence. The tests use this to tell a paused or stopped player from a
        // playing one.
        int peak = 0;
        for (int16_t s : audio::testing::captured())
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        return peak;
    }

    // The bridge under test, replaced by each bridgeFor call and reset in TearDown.
    std::unique_ptr<MprisBridge> bridge;
    // Each PropertiesChanged map, in the order the signals came.
    std::vector<QVariantMap> announced;
    // The positions carried by each Seeked signal, in microseconds like every position here.
    std::vector<qlonglong> seeked;
};

TEST_F(MprisTest, PlayPauseAndStopActAsThePlayAndStopButtons) {
    MprisBridge& mpris = bridgeFor(startPlaylist(2));
    // One row per command. The state is checked 20 ms after the command runs. The first row runs
    // no command and checks the starting state. CanPlay and CanPause stay true in every row
    // because the list always has a track.
    const struct {
        const char* command;
        void (MprisBridge::*run)();
        const char* status;
        const char* lamp;
        bool canPlay, canPause; // whether there is a track, whatever it does
    } steps[] = {
        {"(start)", nullptr, "Stopped", "GreenOff", true, true},
        {"PlayPause starts", &MprisBridge::PlayPause, "Playing", "GreenOn", true, true},
        {"Play while playing", &MprisBridge::Play, "Playing", "GreenOn", true, true},
        {"Pause", &MprisBridge::Pause, "Paused", "GreenOff", true, true},
        {"Pause while paused", &MprisBridge::Pause, "Paused", "GreenOff", true, true},
        {"Play resumes", &MprisBridge::Play, "Playing", "GreenOn", true, true},
        {"PlayPause pauses", &MprisBridge::PlayPause, "Paused", "GreenOff", true, true},
        {"PlayPause resumes", &MprisBridge::PlayPause, "Playing", "GreenOn", true, true},
        {"Stop", &MprisBridge::Stop, "Stopped", "GreenOff", true, true},
        {"Stop while stopped", &MprisBridge::Stop, "Stopped", "GreenOff", true, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.command);
        // The starting row has no command to run.
        if (s.run)
            (mpris.*s.run)();
        // Lets 20 ms of playback pass, so each row reads the state after the command has taken
        // effect.
        play(20);
        EXPECT_EQ(mpris.PlaybackStatus(), QString::fromLatin1(s.status));
        EXPECT_EQ(lampOf(window->imgPlay), s.lamp);
        EXPECT_EQ(mpris.CanPlay(), s.canPlay);
        EXPECT_EQ(mpris.CanPause(), s.canPause);
        // Seeking is offered while playing or paused and refused only when stopped.
        EXPECT_EQ(mpris.CanSeek(), std::string(s.status) != "Stopped") << "a paused track can be moved too";
        // The bridge's status must agree with the audio channel itself. For example, Paused maps
        // to BASS_ACTIVE_PAUSED.
        const int expected = std::string(s.status) == "Playing"  ? BASS_ACTIVE_PLAYING
                             : std::string(s.status) == "Paused" ? BASS_ACTIVE_PAUSED
                                                                 : BASS_ACTIVE_STOPPED;
        EXPECT_EQ(BASS_ChannelIsActive(window->CurrentStream), expected);
    }
    // None of the commands may raise a dialog.
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(MprisTest, NextAndPreviousMoveThroughTheListAndTheMetadataFollows) {
    MprisBridge& mpris = bridgeFor(startPlaylist(3));
    // Before anything plays, the cursor is on the first entry and Previous has nothing to do.
    EXPECT_FALSE(mpris.CanGoPrevious());
    EXPECT_TRUE(mpris.CanGoNext());
    // With nothing loaded, the metadata holds only the NoTrack id.
    EXPECT_EQ(trackId(), QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    EXPECT_EQ(mpris.Metadata().size(), 1);

    // Play and Next are queued together and run when the event loop turns, so T1 starts and is
    // left for T2.
    mpris.Play();
    mpris.Next();
    answered();
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
    EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Playing"));
    EXPECT_EQ(lampOf(window->imgPlay), "GreenOn");
    const QVariantMap meta = mpris.Metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("T2"));
    EXPECT_EQ(meta.value(QStringLiteral("xesam:url")).toString(),
              QUrl::fromLocalFile(window->CurrentFile).toString());
    // The length is given in microseconds: 0.25 s becomes 250000.
    EXPECT_EQ(meta.value(QStringLiteral("mpris:length")).toLongLong(), 250000); // 0.25 s
    const QString second = trackId();

    // The cursor wandering off does not rename the track being heard.
    window->sbMoveDownMouseDown();
    // The cursor goes down a row and back. The metadata keeps naming the track heard, not the row
    // under the cursor.
    window->sbMoveDownMouseUp();
    EXPECT_EQ(title(), QStringLiteral("T2"));
    // The cursor is brought back to T2, so the next Next lands on T3.
    window->sbMoveUpMouseDown();
    window->sbMoveUpMouseUp();

    mpris.Next();
    answered();
    EXPECT_EQ(playingTitle(), QStringLiteral("T3"));
    EXPECT_EQ(title(), QStringLiteral("T3"));
    // Each track has its own id.
    EXPECT_NE(trackId(), second);
    EXPECT_FALSE(mpris.CanGoNext());
    // The stream handle is kept, to prove that Next on the last entry starts nothing new.
    const HSTREAM last = window->CurrentStream;
    mpris.Next(); // the last entry: the button would start it over, the media key does nothing
    answered();
    EXPECT_EQ(window->CurrentStream, last);

    // Two queued Previous calls step back twice: T3 to T2, then T2 to T1.
    mpris.Previous();
    mpris.Previous();
    answered();
    EXPECT_EQ(playingTitle(), QStringLiteral("T1"));
    // On the first entry Previous starts it over, as the button does, and says it can.
    EXPECT_TRUE(mpris.CanGoPrevious());
    // After 100 ms in, a restart shows as a position back under 50000 µs and a new stream handle.
    play(100);
    const HSTREAM first = window->CurrentStream;
    mpris.Previous();
    answered();
    EXPECT_EQ(playingTitle(), QStringLiteral("T1"));
    EXPECT_NE(window->CurrentStream, first) << "started over";
    EXPECT_LT(mpris.Position(), 50000);
    // Once stopped on the first entry, Previous has nothing to restart, so it is no longer
    // offered.
    window->sbStopClick();
    EXPECT_FALSE(mpris.CanGoPrevious()) << "stopped on the first entry, Previous does nothing";
    // Play starts T1 again, so its end can carry the list on to T2.
    mpris.Play();
    answered();

    // The end of a track moves on as it always does, and the metadata with it.
    playToEnd();
    EXPECT_EQ(title(), QStringLiteral("T2"));
    EXPECT_TRUE(dialogs.shown.empty());
}

// A paused player stays paused with the new entry loaded at its start; a stopped one moves only the
// cursor. Either way Play then starts the new entry from its start.
TEST_F(MprisTest, NextAndPreviousLeaveAPausedOrStoppedPlayerSo) {
    // The cursor starts on the middle row. Next ends on row 2 and Previous on row 0. A stopped
    // player loads nothing, so its metadata has no title.
    const struct {
        const char* state;
        void (MprisBridge::*run)();
        int32_t row;       // where the cursor ends
        const char* title; // what the metadata names then
    } cases[] = {
        {"Playing", &MprisBridge::Next, 2, "T3"},    {"Paused", &MprisBridge::Next, 2, "T3"},
        {"Stopped", &MprisBridge::Next, 2, ""},      {"Playing", &MprisBridge::Previous, 0, "T1"},
        {"Paused", &MprisBridge::Previous, 0, "T1"}, {"Stopped", &MprisBridge::Previous, 0, ""},
    };
    for (const auto& c : cases) {
        const std::string state = c.state;
        SCOPED_TRACE(state + (c.run == &MprisBridge::Next ? ", Next" : ", Previous"));
        // Each case starts with a fresh window and bridge. The tracks last 1 s, so 300 ms of play
        // never reaches an end.
        MprisBridge& mpris = bridgeFor(startLongTracks(3, 1.0));
        // The middle entry is the one played and then left.
        list().SelectRow(1);
        if (state != "Stopped") {
            mpris.Play();
            answered();
            // Playing 300 ms first makes a later start from 0 tell apart from a resume.
            play(300);
        }
        if (state == "Paused") {
            mpris.Pause();
            answered();
        }
        (mpris.*c.run)();
        answered();
        EXPECT_EQ(mpris.PlaybackStatus(), QString::fromStdString(state));
        EXPECT_EQ(list().CurrentIndex(), c.row);
        EXPECT_EQ(title(), QString::fromLatin1(c.title));
        // The blink timer runs only while paused.
        EXPECT_EQ(window->tmrPauseDisplay.isActive(), state == "Paused")
            << "the Play lamp blinks while paused";
        if (state == "Stopped") {
            EXPECT_EQ(lampOf(window->imgPlay), "GreenOff");
        }
        // Sound is heard afterwards only if the player was playing.
        EXPECT_EQ(peakOver(100) > 0, state == "Playing");

        // Play from each state must end up playing the entry the cursor reached.
        mpris.Play();
        answered();
        play(100);
        EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Playing"));
        // The title follows the row. For example, row 2 gives T3.
        EXPECT_EQ(playingTitle(), QStringLiteral("T%1").arg(c.row + 1));
        if (state != "Playing") {
            // From the entry's start, 100 ms of play reads about 100000 µs, while a resume from
            // 300 ms would read about 400000. The Playing case is left out because its new entry
            // has already played during peakOver.
            EXPECT_NEAR(mpris.Position(), 100000, 60000) << "from the start of the entry";
        }
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST_F(MprisTest, AFilePlayedOnceIsNamedByItsFileNameAndHasNoNeighbours) {
    MprisBridge& mpris = bridgeFor(startPlaylist(2));
    // The file to play once is set directly on the window, then the Play Once button is pressed.
    window->CurrentFile = wav(QStringLiteral("Once Only.wav"), 1.0);
    window->sbPlayOnceClick();
    ASSERT_TRUE(window->SinglePlay);
    EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Playing"));
    // The title is the file name without its extension: "Once Only.wav" becomes "Once Only".
    EXPECT_EQ(title(), QStringLiteral("Once Only")) << "named as its entry in the list would be";
    // A 1.0 s file reports 1000000 µs.
    EXPECT_EQ(mpris.Metadata().value(QStringLiteral("mpris:length")).toLongLong(), 1000000);
    EXPECT_FALSE(mpris.CanGoNext());
    EXPECT_FALSE(mpris.CanGoPrevious());
    // Next has no neighbour in single play and leaves the single play in place.
    mpris.Next();
    answered();
    EXPECT_TRUE(window->SinglePlay);
    EXPECT_EQ(title(), QStringLiteral("Once Only"));
}

TEST_F(MprisTest, AnEmptyListOffersNothingToPlay) {
    start();
    quiet();
    // The bridge is made only after the empty window exists, so it never sees a track.
    MprisBridge& mpris = bridgeFor(*window);
    EXPECT_FALSE(mpris.CanPlay());
    EXPECT_FALSE(mpris.CanGoNext());
    EXPECT_FALSE(mpris.CanGoPrevious());
    // PlayPause and Next on an empty list must neither start anything nor show a box.
    mpris.PlayPause();
    mpris.Next();
    answered();
    EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Stopped"));
    EXPECT_TRUE(dialogs.shown.empty()) << "no complaint about an entry nobody asked for";
}

TEST_F(MprisTest, LoopStatusAndShuffleAreTheLoopAndShuffleSwitches) {
    MprisBridge& mpris = bridgeFor(startPlaylist(2));
    // Each row sets one thing and checks all three switches. Track and Playlist exclude each
    // other. Shuffle on turns both loops off. Track turns shuffle off. None leaves shuffle as it
    // is. LoopStatus reads None whenever neither loop is on, shuffled or not.
    const struct {
        const char* set; // a loop status, or "shuffle on"/"shuffle off"
        bool loopTrack, loopList, shuffle;
        const char* reads;
    } steps[] = {
        {"Track", true, false, false, "Track"},       {"Playlist", false, true, false, "Playlist"},
        {"Playlist", false, true, false, "Playlist"}, {"shuffle on", false, false, true, "None"},
        {"Track", true, false, false, "Track"},       {"None", false, false, false, "None"},
        {"shuffle on", false, false, true, "None"},   {"None", false, false, true, "None"},
        {"shuffle off", false, false, false, "None"}, {"Bogus", false, false, false, "None"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.set);
        const std::string set = s.set;
        // Rows name either a shuffle change or a loop status, and they are told apart by their
        // text.
        if (set == "shuffle on" || set == "shuffle off")
            mpris.SetShuffle(set == "shuffle on");
        else
            mpris.SetLoopStatus(QString::fromStdString(set));
        EXPECT_EQ(window->LoopTrack, s.loopTrack);
        EXPECT_EQ(window->LoopList, s.loopList);
        EXPECT_EQ(window->Shuffle, s.shuffle);
        // The lamps must match the switches, just as when the window's own buttons are pressed.
        EXPECT_EQ(lampOf(window->imgLoopTrack), s.loopTrack ? "GreenOn" : "GreenOff");
        EXPECT_EQ(lampOf(window->imgLoopList), s.loopList ? "GreenOn" : "GreenOff");
        EXPECT_EQ(lampOf(window->imgShuttle), s.shuffle ? "GreenOn" : "GreenOff");
        // The unknown status "Bogus" reads None here, because every switch was already off in the
        // row before it.
        EXPECT_EQ(mpris.LoopStatus(), QString::fromLatin1(s.reads));
        EXPECT_EQ(mpris.Shuffle(), s.shuffle);
    }
    // Looping the playing track reaches the stream, as the switch does.
    mpris.Play();
    // Lets the queued Play run, so a stream exists when the loop is set.
    answered();
    mpris.SetLoopStatus(QStringLiteral("Track"));
    // Zero-filled, so the flags read are only what BASS_ChannelGetInfo writes.
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(window->CurrentStream, &info);
    EXPECT_EQ(info.flags & BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
}

TEST_F(MprisTest, VolumeIsTheVolumeKnob) {
    MprisBridge& mpris = bridgeFor(startPlaylist(1));
    const struct {
        double set;
        int32_t volume;
    } cases[] = {{0.5, 50}, {0.334, 33}, {1.0, 100}, {2.5, 100}, {-1.0, 0}, {0.07, 7}, {std::nan(""), 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        mpris.SetVolume(c.set);
        EXPECT_EQ(window->Volume, c.volume);
        // The slider sits at the volume times 2.5, rounded by nearbyint. 50 gives 125, 7 gives
        // 17.5 which rounds to 18, and 33 gives 82.5 which rounds to 82.
        EXPECT_EQ(window->imgVolSlider->x(), static_cast<int>(std::nearbyint(c.volume * 2.5)));
        // The left level follows the same volume value.
        EXPECT_EQ(window->LeftLevel, c.volume);
        EXPECT_DOUBLE_EQ(mpris.Volume(), c.volume / 100.0);
    }
    // One VolumeUp step from 7 reads 0.08.
    window->VolumeUp();
    EXPECT_DOUBLE_EQ(mpris.Volume(), 0.08);
}

TEST_F(MprisTest, SeekAndSetPositionMoveThePlayingOrPausedTrackAndItsCountdown) {
    MprisBridge& mpris = bridgeFor(startLongTracks(1, 3.0));
    // Nothing plays yet, so seeking is not offered.
    EXPECT_FALSE(mpris.CanSeek());
    mpris.Seek(1'000'000); // nothing plays: nothing to move
    answered();
    EXPECT_TRUE(seeked.empty());

    mpris.PlayPause();
    play(200);
    const qlonglong before = mpris.Position();
    // 200 ms of play reads about 200000 µs.
    EXPECT_NEAR(before, 200000, 60000);

    // Seek is relative. The Seeked signal carries the new absolute position, about 200000 +
    // 1500000.
    mpris.Seek(1'500'000);
    answered();
    ASSERT_EQ(seeked.size(), 1u);
    EXPECT_NEAR(seeked.back(), before + 1'500'000, 30000);
    EXPECT_NEAR(mpris.Position(), seeked.back(), 1000);
    // CurrentLengthSecs holds the time left. A 3.0 s track at about 1.7 s has about 1.3 s to go.
    EXPECT_NEAR(window->CurrentLengthSecs, 3.0 - seeked.back() / 1e6, 0.03)
        << "the countdown starts from there";

    // An offset before the start is clamped to 0, and it still counts as a seek. That makes the
    // second Seeked.
    mpris.Seek(-10'000'000); // before the start: the start
    answered();
    EXPECT_NEAR(mpris.Position(), 0, 30000);

    // The id of the playing track, which SetPosition must name.
    const QDBusObjectPath current(trackId());
    // A different track's id, a position past the 3 s end and a negative position are each
    // ignored. Unlike Seek, SetPosition does not clamp.
    mpris.SetPosition(QDBusObjectPath(QStringLiteral("/org/korvane/Korvane/track/0")), 2'000'000);
    mpris.SetPosition(current, 4'000'000); // past the end
    mpris.SetPosition(current, -1);
    answered();
    EXPECT_EQ(seeked.size(), 2u) << "positions for another track or outside this one are ignored";
    // 2.5 s on the current track is accepted and makes the third Seeked.
    mpris.SetPosition(current, 2'500'000);
    answered();
    ASSERT_EQ(seeked.size(), 3u);
    EXPECT_NEAR(seeked.back(), 2'500'000, 30000);

    // Paused, the track moves and stays paused; the countdown follows, and Play goes on from there.
    mpris.Pause();
    answered();
    // A paused track can still be moved.
    EXPECT_TRUE(mpris.CanSeek());
    // A relative move of -1 s from 2.5 s reaches 1.5 s, leaving 3.0 - 1.5 = 1.5 s on the
    // countdown.
    mpris.Seek(-1'000'000);
    answered();
    ASSERT_EQ(seeked.size(), 4u);
    EXPECT_NEAR(seeked.back(), 1'500'000, 30000);
    EXPECT_NEAR(mpris.Position(), 1'500'000, 30000);
    EXPECT_NEAR(window->CurrentLengthSecs, 1.5, 0.03);
    // An absolute move while paused makes the fifth Seeked.
    mpris.SetPosition(current, 500'000);
    answered();
    ASSERT_EQ(seeked.size(), 5u);
    EXPECT_NEAR(mpris.Position(), 500'000, 30000);
    EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Paused"));
    // Silence after the move shows the player stayed paused.
    EXPECT_EQ(peakOver(100), 0) << "a seek does not resume";
    mpris.Play();
    answered();
    play(200);
    // Play resumes from 500000, and 200 ms later reads about 700000.
    EXPECT_NEAR(mpris.Position(), 700'000, 60000);
}

// Seeking to the end or past it acts as Next: the track after it, in the state the player was in;
// on the last entry, where Next does nothing, nothing happens.
TEST_F(MprisTest, SeekingToTheEndOrPastItActsAsNext) {
    // The extreme offsets check that adding them to the position neither wraps nor fails. The
    // largest acts as Next, and the smallest reaches the start.
    constexpr qlonglong kMax = std::numeric_limits<qlonglong>::max();
    constexpr qlonglong kMin = std::numeric_limits<qlonglong>::min();
    const struct {
        const char* what;
        int32_t row;
        bool loopTrack, paused;
        // When the offset is 0, the case computes the exact distance to the 1 s end from where the
        // track stands.
        qlonglong offset; // 0: to the very end
        const char* title;
        const char* status;
    } cases[] = {
        {"past the end", 0, false, false, 10'000'000, "T2", "Playing"},
        {"to the very end", 0, false, false, 0, "T2", "Playing"},
        {"past the end, looping the track", 0, true, false, 10'000'000, "T2", "Playing"},
        {"past the end, paused", 0, false, true, 10'000'000, "T2", "Paused"},
        {"the largest offset", 0, false, false, kMax, "T2", "Playing"},
        {"past the end of the last entry", 2, false, false, kMax, "T3", "Playing"},
        {"the smallest offset", 1, false, false, kMin, "T2", "Playing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MprisBridge& mpris = bridgeFor(startLongTracks(3, 1.0));
        list().SelectRow(c.row);
        // Looping the track must not stop a seek past the end from moving on.
        if (c.loopTrack)
            mpris.SetLoopStatus(QStringLiteral("Track"));
        mpris.Play();
        answered();
        play(300);
        // The pause is issued after the 300 ms of play.
        if (c.paused)
            mpris.Pause();
        answered();
        const HSTREAM before = window->CurrentStream;
        const qlonglong at = mpris.Position();
        // At about 300000 µs, the "very end" offset is about 700000.
        mpris.Seek(c.offset != 0 ? c.offset : 1'000'000 - at);
        answered();
        EXPECT_EQ(title(), QString::fromLatin1(c.title));
        EXPECT_EQ(mpris.PlaybackStatus(), QString::fromLatin1(c.status));
        // A new stream means the seek moved on to the next track, at its start. The last entry
        // keeps its stream, and only the kMin seek should then have moved it.
        if (window->CurrentStream != before) {
            EXPECT_NEAR(mpris.Position(), 0, 30000) << "the next track from its start";
        } else if (c.offset == kMin) {
            EXPECT_NEAR(mpris.Position(), 0, 30000) << "the start of this track";
        } else {
            // On the last entry the seek leaves the position exactly where it was.
            EXPECT_EQ(mpris.Position(), at) << "no effect";
        }
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST_F(MprisTest, AClickOnTheCountdownIsAnnouncedAsASeek) {
    // An empty list, to which a single 3 s track is added.
    startPlaylist(0);
    TDBRec rec;
    rec.Title = QStringLiteral("Long");
    rec.FileName = wav(QStringLiteral("long.wav"), 3.0);
    list().Append(rec);
    MprisBridge& mpris = bridgeFor(*window);
    mpris.Play();
    play(300);
    // Refresh compares the current state with what was last announced. Steady play moves the
    // position but is not a seek.
    mpris.Refresh();
    EXPECT_TRUE(seeked.empty()) << "steady play is no seek";

    // A click at two thirds of the countdown's width lands two thirds into the 3 s track, at
    // 2000000 µs.
    window->pnlTimeLeftMouseDown(window->pnlTimeLeft->width() * 2 / 3);
    mpris.Refresh();
    ASSERT_EQ(seeked.size(), 1u);
    EXPECT_NEAR(seeked.back(), 2'000'000, 30000);
    // Playing on from the new spot must not count as another seek.
    play(300);
    mpris.Refresh();
    EXPECT_EQ(seeked.size(), 1u);
}

// Paused, the position moves only by a seek (the envelope takes clicks then), and clients hear of it.
TEST_F(MprisTest, AClickOnTheEnvelopeWhilePausedIsAnnouncedAsASeek) {
    startPlaylist(0);
    TDBRec rec;
    rec.Title = QStringLiteral("Long");
    rec.FileName = wav(QStringLiteral("long.wav"), 3.0);
    list().Append(rec);
    // Two clicks of the display selector bring up the envelope, which takes clicks only while
    // paused.
    window->sbSADispSelectClick(); // 15 kHz
    window->sbSADispSelectClick(); // the envelope
    MprisBridge& mpris = bridgeFor(*window);
    mpris.Play();
    play(300);
    // The envelope must be drawn before it can be clicked.
    ASSERT_TRUE(window->EnvelopeReady);
    mpris.Pause();
    answered();
    mpris.Refresh();
    EXPECT_TRUE(seeked.empty()) << "a pause is no seek";

    // A click a third of the way across is 1 s into the 3 s track.
    window->imgWindowMouseDown(window->imgWindow->width() / 3); // from 0.3 to 1 s
    mpris.Refresh();
    ASSERT_EQ(seeked.size(), 1u);
    EXPECT_NEAR(seeked.back(), 1'000'000, 30000);
    mpris.Play();
    play(300);
    mpris.Refresh();
    EXPECT_EQ(seeked.size(), 1u) << "going on from there is no seek";
}

TEST_F(MprisTest, EveryChangeIsAnnouncedOnceWithOnlyWhatChanged) {
    MprisBridge& mpris = bridgeFor(startPlaylist(2));
    // Nothing has changed since the bridge was built, so Refresh sends nothing.
    mpris.Refresh();
    EXPECT_TRUE(announced.empty()) << "nothing changed yet";

    // A change made with the window's own switch is announced with only the LoopStatus key.
    window->sbLoopListClick(); // the window's own switch
    mpris.Refresh();
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced.back().keys(), QStringList{QStringLiteral("LoopStatus")});
    EXPECT_EQ(announced.back().value(QStringLiteral("LoopStatus")).toString(), QStringLiteral("Playlist"));

    // Two steps before one Refresh are announced together, as a single Volume of 0.02. The second
    // Refresh sends nothing.
    window->VolumeUp();
    window->VolumeUp();
    mpris.Refresh();
    mpris.Refresh();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced.back().keys(), QStringList{QStringLiteral("Volume")});
    EXPECT_DOUBLE_EQ(announced.back().value(QStringLiteral("Volume")).toDouble(), 0.02);

    // The command's own run announces the change, with no Refresh called here.
    mpris.PlayPause();
    answered();
    ASSERT_EQ(announced.size(), 3u);
    const QVariantMap playing = announced.back();
    EXPECT_EQ(playing.value(QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    // CanPlay and CanPause were already true, so they are left out.
    EXPECT_FALSE(playing.contains(QStringLiteral("CanPlay"))) << "there was a track to play before";
    EXPECT_FALSE(playing.contains(QStringLiteral("CanPause")));
    EXPECT_EQ(playing.value(QStringLiteral("CanSeek")).toBool(), true);
    EXPECT_EQ(
        playing.value(QStringLiteral("Metadata")).toMap().value(QStringLiteral("xesam:title")).toString(),
        QStringLiteral("T1"));
    // LoopStatus and CanGoNext did not change: with two entries and the cursor on the first, Next
    // was already possible.
    EXPECT_FALSE(playing.contains(QStringLiteral("LoopStatus")));
    EXPECT_FALSE(playing.contains(QStringLiteral("CanGoNext")));
    EXPECT_EQ(playing.value(QStringLiteral("CanGoPrevious")).toBool(), true)
        << "Previous now starts the first entry over";

    // The track ends and the next one starts: new metadata, and the cursor has nowhere further.
    playToEnd();
    mpris.Refresh();
    // Moving to T2 makes one announcement, carrying the new metadata.
    ASSERT_EQ(announced.size(), 4u);
    EXPECT_EQ(announced.back()
                  .value(QStringLiteral("Metadata"))
                  .toMap()
                  .value(QStringLiteral("xesam:title"))
                  .toString(),
              QStringLiteral("T2"));
    // On the last entry Next has nowhere to go.
    EXPECT_EQ(announced.back().value(QStringLiteral("CanGoNext")).toBool(), false);
    // CanGoPrevious was already true, so it is not repeated.
    EXPECT_FALSE(announced.back().contains(QStringLiteral("CanGoPrevious"))) << "it could before";
    EXPECT_TRUE(seeked.empty()) << "a new track is no seek";
}

// A command that ends in a message box, or a question, shows it only after the caller has its reply:
// the caller does not wait on the user.
TEST_F(MprisTest, ACallIsAnsweredBeforeTheUserIsAsked) {
    // The exact text of the box shown for an entry that cannot be played.
    const QString cannotPlay = QStringLiteral("That file has been tagged (green) or does not exist "
                                              "(red).\nIf tagged, press the T key to un-tag it.");
    const struct {
        const char* what;
        // The row is where the cursor starts. A row of -1 puts the cursor on the tagged middle
        // entry and plays nothing first.
        int32_t row; // the entry played first; -1: nothing plays
        bool paused; // then paused
        std::function<void(MprisBridge&)> call;
    } cases[] = {
        {"Play on a tagged entry", -1, false, [](MprisBridge& m) { m.Play(); }},
        {"PlayPause on a tagged entry", -1, false, [](MprisBridge& m) { m.PlayPause(); }},
        {"Next onto a tagged entry", 0, false, [](MprisBridge& m) { m.Next(); }},
        {"Next onto a tagged entry, paused", 0, true, [](MprisBridge& m) { m.Next(); }},
        {"Previous onto a tagged entry", 2, false, [](MprisBridge& m) { m.Previous(); }},
        {"Seek past the end onto a tagged entry", 0, false, [](MprisBridge& m) { m.Seek(5'000'000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MprisBridge& mpris = bridgeFor(startPlaylist(0));
        // Three entries with the middle one tagged. Next from row 0, Previous from row 2, and a 5
        // s seek past the end of row 0 all land on it.
        list().Append(track(1));
        list().Append(track(2, QStringLiteral("Skip")));
        list().Append(track(3));
        list().SelectRow(c.row < 0 ? 1 : c.row);
        if (c.row >= 0) {
            // Played with the window's button. A second click pauses.
            window->sbPlayClick();
            if (c.paused)
                window->sbPlayClick();
        }
        // Boxes from the setup are cleared, so only the command's own box is counted.
        dialogs.shown.clear();
        c.call(mpris);
        // Right after the call returns no box has opened, so the caller already has its reply.
        EXPECT_TRUE(dialogs.shown.empty()) << "asked before the reply";
        answered();
        // Once the event loop runs, exactly one box has been shown, with the cannot-play text.
        EXPECT_EQ(dialogs.texts(Kind::Message), QStringList{cannotPlay});
    }
}

// An MP3 whose length is first estimated: the exact length, once known, is announced with the
// metadata. Two MP3s joined end to end make the estimate far too short (see the countdown's test).
TEST_F(MprisTest, MetadataIsAnnouncedAgainWhenTheLengthBecomesExact) {
    const std::string a = dir.path("a.mp3"), b = dir.path("b.mp3"), ab = dir.path("ab.mp3");
    // The two parts differ in their length and in the last argument. Joined, they last at least 5
    // s, while the estimate taken from them reads under 3 s.
    ASSERT_TRUE(fixtures::writeMp3(a, fixtures::sine(440.0, 0.4, 44100, 2, 44100), 44100, 2, 256));
    ASSERT_TRUE(fixtures::writeMp3(b, fixtures::sine(660.0, 0.4, 44100, 2, 4 * 44100), 44100, 2, 64));
    {
        std::ofstream out(ab, std::ios::binary);
        for (const std::string& part : {a, b}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    MprisBridge& mpris = bridgeFor(startPlaylist(0));
    TDBRec r;
    r.Title = QStringLiteral("joined");
    r.FileName = QString::fromStdString(ab);
    list().Append(r);
    // Releases the hold in its destructor, so a failing ASSERT that returns early still lets later
    // tests count lengths.
    struct Release {
        ~Release() { audio::testing::holdLengthCounts(false); }
    } release;
    // The hold keeps the first metadata on the estimate until it is released below.
    audio::testing::holdLengthCounts(true);
    mpris.Play();
    answered();
    const qlonglong estimate = mpris.Metadata().value(QStringLiteral("mpris:length")).toLongLong();
    ASSERT_GT(estimate, 0);
    ASSERT_LT(estimate, 3'000'000) << "the estimate is far off, or the test shows nothing";

    audio::testing::holdLengthCounts(false);
    audio::testing::waitForExactLength(window->CurrentStream);
    // Cleared, so only the tick's announcement is counted.
    announced.clear();
    // The 50 ms tick notices the exact length and announces the metadata once.
    window->Run50msTick();
    ASSERT_EQ(announced.size(), 1u);
    const QVariantMap meta = announced.back().value(QStringLiteral("Metadata")).toMap();
    EXPECT_GE(meta.value(QStringLiteral("mpris:length")).toLongLong(), 5'000'000);
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("joined"));
    // A second tick with the same length sends nothing more.
    window->Run50msTick();
    EXPECT_EQ(announced.size(), 1u) << "announced once";
}

// A length the audio layer cannot tell is left out rather than given as 0.
TEST_F(MprisTest, AnUnknownLengthIsLeftOut) {
    MprisBridge& mpris = bridgeFor(startPlaylist(1));
    mpris.Play();
    answered();
    // Set after Play has loaded the stream.
    window->CurrentLengthBytes = -1; // what the window keeps when the layer reports no length
    const QVariantMap meta = mpris.Metadata();
    EXPECT_EQ(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("T1"));
    EXPECT_FALSE(meta.contains(QStringLiteral("mpris:length")));
    // Without a length there is nothing to seek within.
    EXPECT_FALSE(mpris.CanSeek());
}

TEST_F(MprisTest, OpenUriOffersFileAddresses) {
    MprisBridge& mpris = bridgeFor(startPlaylist(1));
    // Parented to the bridge, so it is deleted with it and needs no delete here.
    auto* root = new MprisRootAdaptor(&mpris); // a child of the bridge
    EXPECT_EQ(root->SupportedUriSchemes(), QStringList{QStringLiteral("file")});
    EXPECT_TRUE(root->SupportedMimeTypes().contains(QStringLiteral("audio/mpeg")));
}

// A sound file plays once, as with the Play Once button, stopping what played; a list opens as with
// the Open button, its save question first, and a stopped player plays it.
TEST_F(MprisTest, OpenUriPlaysAFileOnceOrOpensAList) {
    const QString listFile = QString::fromStdString(dir.path("list.m3u"));
    // Stopped plays nothing. PlayingList is playing its own list. Unsaved has the list modified,
    // and the save question is answered No. UnsavedSaved is the same, but the question is answered
    // Yes.
    enum Before { Stopped, PlayingList, Unsaved, UnsavedSaved };
    const struct {
        const char* what;
        Before before;
        const char* file;    // in the test's folder; a name in Latin-1 is written with its bytes
        const char* address; // %1 is the file's path, as a URL would carry it
        bool once;           // played once; else the list
        const char* title;
        const char* status;
    } cases[] = {
        {"a WAV", Stopped, "Once.wav", "file://%1", true, "Once", "Playing"},
        {"an MP3, named in capitals", Stopped, "Tune.MP3", "file://%1", true, "Tune", "Playing"},
        {"a WAV on localhost", Stopped, "Once.wav", "file://localhost%1", true, "Once", "Playing"},
        {"a WAV named in Latin-1", Stopped, "caf\xe9.wav", "file://%1", true, "caf\u00e9", "Playing"},
        {"a WAV while a list plays", PlayingList, "Once.wav", "file://%1", true, "Once", "Playing"},
        {"a list", Stopped, "list.m3u", "file://%1", false, "A", "Playing"},
        {"a list while another plays", PlayingList, "list.m3u", "file://%1", false, "T1", "Playing"},
        {"a list over an unsaved one, not saved", Unsaved, "list.m3u", "file://%1", false, "A", "Playing"},
        {"a list over an unsaved one, saved first", UnsavedSaved, "list.m3u", "file://%1", false, "",
         "Stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MprisBridge& mpris = bridgeFor(startPlaylist(1));
        const std::string file = dir.path(c.file);
        // The list has one entry, titled A, pointing at a.wav, with CRLF line ends.
        if (std::string(c.file).ends_with(".m3u")) {
            std::ofstream(file, std::ios::binary) << "#EXTM3U\r\n#EXTINF:0,A\r\n"
                                                  << wav(QStringLiteral("a.wav")).toStdString() << "\r\n";
        } else {
            ASSERT_TRUE(fixtures::writeWav(file, fixtures::sine(440.0, 0.3, 44100, 2, 44100), 44100, 2,
                                           fixtures::WavFormat::Pcm16));
        }
        // The list is marked saved, so a question comes only in the cases that mark it modified
        // below.
        list().MarkSaved();
        dialogs.shown.clear();
        if (c.before == PlayingList)
            mpris.Play();
        if (c.before == Unsaved || c.before == UnsavedSaved) {
            window->PlaylistFile = QString::fromStdString(dir.path("old.m3u"));
            list().MarkModified();
            // The single scripted answer to the save question is Yes only for UnsavedSaved.
            dialogs.yesNoAnswers = {c.before == UnsavedSaved};
        }
        // Lets the queued Play run before the address is opened.
        answered();
        // The path is percent-encoded with "/" kept, so it can sit in a file URL. The byte 0xE9 in
        // the Latin-1 name becomes %E9.
        const QByteArray path = QByteArray::fromStdString(file).toPercentEncoding("/");
        const QString address = QString::fromLatin1(c.address).arg(QString::fromLatin1(path));
        // OpenUri returns a QDBusError, and an invalid one means it was accepted.
        EXPECT_FALSE(mpris.OpenUri(address).isValid());
        answered();
        EXPECT_EQ(mpris.PlaybackStatus(), QString::fromLatin1(c.status));
        EXPECT_EQ(title(), QString::fromUtf8(c.title));
        EXPECT_EQ(window->SinglePlay, c.once);
        EXPECT_EQ(lampOf(window->imgPlayOnce), c.once ? "GreenOn" : "GreenOff");
        if (c.once) {
            EXPECT_EQ(mpris.Metadata().value(QStringLiteral("xesam:url")).toString(),
                      QStringLiteral("file://") + QString::fromLatin1(path));
        }
        // The list counts as opened unless the file was played once or the save question was
        // answered Yes.
        const bool opened = !c.once && c.before != UnsavedSaved;
        EXPECT_EQ(window->PlaylistFile == listFile, opened);
        const QStringList asked = dialogs.texts(Kind::Question);
        // Exactly one question is asked, and only when the old list was modified.
        EXPECT_EQ(asked.size(), c.before == Unsaved || c.before == UnsavedSaved ? 1 : 0);
        EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
    }
}

// Anything but a local MP3, WAV, M3U or CSV file is refused with an error, and nothing happens.
TEST_F(MprisTest, OpenUriRefusesOtherAddressesWithAnError) {
    MprisBridge& mpris = bridgeFor(startPlaylist(1));
    // The test's folder as a file URL, used to build local files of unsupported kinds.
    const QString folder = QUrl::fromLocalFile(QString::fromStdString(dir.dir())).toString();
    const struct {
        QString address;
        QDBusError::ErrorType error;
    } cases[] = {
        {QStringLiteral("http://example.org/tune.mp3"), QDBusError::NotSupported},
        {QStringLiteral("file://elsewhere/srv/tune.mp3"), QDBusError::NotSupported},
        {QStringLiteral("tune.mp3"), QDBusError::NotSupported},
        {QStringLiteral("file:tune.mp3"), QDBusError::NotSupported},
        {folder + QStringLiteral("/notes.txt"), QDBusError::NotSupported},
        {folder + QStringLiteral("/noextension"), QDBusError::NotSupported},
        {QStringLiteral("file:///tune%zz.mp3"), QDBusError::InvalidArgs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        const QDBusError error = mpris.OpenUri(c.address);
        EXPECT_EQ(error.type(), c.error);
        // Every refusal carries a message.
        EXPECT_FALSE(error.message().isEmpty());
        answered();
        // Nothing starts, and no box appears on this desktop.
        EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Stopped"));
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

// A file that is not there, or is no sound, is the caller's error: nothing is shown on this desktop,
// and what played goes on.
TEST_F(MprisTest, OpenUriOfAFileThatCannotBePlayedIsAnErrorAndShowsNothing) {
    // An empty file named as a WAV.
    const QString junk = touch(QStringLiteral("junk.wav"));
    const QString folder = path("folder.mp3");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Four bytes only, then read permission is removed.
    const QString locked = write(QStringLiteral("locked.wav"), QByteArray("RIFF"));
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    // A user who can read the file despite its permissions makes the access case meaningless, so
    // that case is skipped.
    const bool readsAnything = ::access(QFile::encodeName(locked).constData(), R_OK) == 0; // root
    const struct {
        const char* what;
        QString file;
        const char* error; // the D-Bus error's name
    } cases[] = {
        {"a sound file that is not there", path("gone.mp3"), "org.freedesktop.DBus.Error.FileNotFound"},
        {"a list that is not there", path("gone.m3u"), "org.freedesktop.DBus.Error.FileNotFound"},
        {"a file that is no sound", junk, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a folder", folder, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a file the user may not read", locked, "org.freedesktop.DBus.Error.AccessDenied"},
    };
    for (const auto& c : cases) {
        if (c.file == locked && readsAnything)
            continue;
        SCOPED_TRACE(c.what);
        MprisBridge& mpris = bridgeFor(startPlaylist(2));
        mpris.Play();
        answered();
        const HSTREAM playing = window->CurrentStream;
        // Each case plays T1 first, then opens the bad file through its URL.
        const QDBusError error = mpris.OpenUri(QUrl::fromLocalFile(c.file).toString());
        EXPECT_EQ(error.name(), QString::fromLatin1(c.error)) << error.message().toStdString();
        // The message names the file that failed.
        EXPECT_TRUE(error.message().contains(c.file)) << error.message().toStdString();
        answered();
        play(20);
        EXPECT_TRUE(dialogs.shown.empty());
        // The same stream goes on playing.
        EXPECT_EQ(window->CurrentStream, playing);
        EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Playing"));
        EXPECT_EQ(title(), QStringLiteral("T1"));
    }
}

// An entry whose file is there but is no sound: once the message is up, the player is stopped as
// the lamp, the media controls and a screen reader all say, and Play works again.
TEST_F(MprisTest, AFileThatCannotBeOpenedLeavesThePlayerStoppedForEveryone) {
    const struct {
        const char* what;
        std::function<void(TMain&, MprisBridge&)> reach;
    } cases[] = {
        {"Enter on it while another plays",
         [this](TMain& w, MprisBridge& m) {
             // Row 0 plays for 30 ms, and Refresh announces Playing, before Enter is pressed on
             // row 1.
             w.PlaySelected();
             play(30);
             m.Refresh(); // playing, as announced
             list().SelectRow(1);
             w.PlaySelected();
         }},
        {"the end of the track before it",
         [this](TMain& w, MprisBridge& m) {
             // T1 plays to its end, and the player moves on to row 1 by itself.
             w.PlaySelected();
             m.Refresh();
             playToEnd();
         }},
        {"Next onto it",
         [](TMain&, MprisBridge& m) {
             m.Play();
             answered();
             m.Next();
             answered();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MprisBridge& mpris = bridgeFor(startPlaylist(3));
        // Row 1's file becomes an empty file, so it exists but cannot be opened.
        grid().SetCell(TDatabase::ColFileName, 1, touch(QStringLiteral("junk.wav")));
        dialogs.shown.clear();
        QString lampRead, statusRead, statusAnnounced;
        // Runs while the message box is up. It records what Refresh announces then, what the
        // bridge reports, and what a screen reader reads on the Play lamp.
        dialogs.whileMessage = [&] {
            announced.clear();
            mpris.Refresh();
            if (!announced.empty())
                statusAnnounced = announced.back().value(QStringLiteral("PlaybackStatus")).toString();
            statusRead = mpris.PlaybackStatus();
            lampRead = QAccessible::queryAccessibleInterface(window->imgPlay)->text(QAccessible::Name);
        };
        c.reach(*window, mpris);
        EXPECT_EQ(dialogs.texts(Kind::Message),
                  QStringList{QStringLiteral("Could not open the file.\njunk.wav")});
        EXPECT_EQ(statusRead, QStringLiteral("Stopped"));
        EXPECT_EQ(lampRead, QStringLiteral("Play: off"));
        EXPECT_EQ(statusAnnounced, QStringLiteral("Stopped")) << "announced while the box is up";
        EXPECT_EQ(lampOf(window->imgPlay), "GreenOff");
        // Cleared, so later boxes in the case do not run the hook.
        dialogs.whileMessage = nullptr;
        // Another entry, played afterwards, shows the player is usable again.
        list().SelectRow(2);
        mpris.PlayPause();
        answered();
        EXPECT_EQ(mpris.PlaybackStatus(), QStringLiteral("Playing"));
        EXPECT_EQ(title(), QStringLiteral("T3"));
    }
}

// A storm of calls while one command's box is up: none runs behind the box, no second box opens,
// and calls are refused until the box is answered.
TEST_F(MprisTest, NoCommandRunsWhileAnotherHasItsBoxUp) {
    MprisBridge& mpris = bridgeFor(startPlaylist(0));
    // The first entry is tagged, so Play on it raises the box.
    list().Append(track(1, QStringLiteral("Skip")));
    list().Append(track(2));
    list().SelectRow(0);
    // depth tracks how deeply the hook is nested, and deepest keeps its maximum. A value of 2
    // would mean a second box opened inside the first.
    int depth = 0, deepest = 0;
    bool refusedMeanwhile = false;
    dialogs.whileMessage = [&] {
        deepest = std::max(deepest, ++depth);
        if (depth == 1) {
            // 200 rounds of every command while the box is up. Each OpenUri must return an error,
            // since calls are refused then.
            for (int i = 0; i < 200; ++i) {
                mpris.Play();
                mpris.Next();
                mpris.Stop();
                EXPECT_TRUE(mpris.OpenUri(QUrl::fromLocalFile(path("gone.mp3")).toString()).isValid());
            }
            refusedMeanwhile = mpris.Refusal().isValid();
            // Turns the event loop as the box's own loop would, so any queued command would run
            // now.
            answered(); // the box's own loop
        }
        --depth;
    };
    EXPECT_FALSE(mpris.Refusal().isValid());
    mpris.Play(); // the entry is tagged: the box
    // Two event-loop turns: Play runs, its box opens, and the box is answered.
    answered();
    answered();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(dialogs.texts(Kind::Message).size(), 1);
    EXPECT_TRUE(refusedMeanwhile);
    EXPECT_FALSE(mpris.Refusal().isValid()) << "taken again once the box is answered";
    // The cursor is still on row 0.
    EXPECT_EQ(list().CurrentIndex(), 0) << "no Next ran behind the box";
    dialogs.whileMessage = nullptr;
    // With the box gone, commands run again.
    mpris.Next();
    answered();
    EXPECT_EQ(list().CurrentIndex(), 1);
}

TEST_F(MprisTest, QuitClosesAsTheWindowDoes) {
    MprisBridge& mpris = bridgeFor(startPlaylist(2));
    // A modified list makes closing ask about saving.
    list().MarkModified();
    // The settings file the window writes into the test folder when it closes. It must not exist
    // yet.
    const QString settings = QString::fromStdString(dir.path("ZelvosMP3Player.dat"));
    ASSERT_FALSE(QFile::exists(settings));
    // Quit returns before any question is shown.
    mpris.Quit();
    EXPECT_TRUE(dialogs.shown.empty()) << "the caller is answered before anything is asked";
    // The close runs from the event loop: the save question appears and the settings are written.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.texts(Kind::Question),
              QStringList{QStringLiteral(
                  "Your file has not been saved.  Do you want to save it before exiting the program?")});
    EXPECT_TRUE(QFile::exists(settings));
}

// The tags of the track heard reach the metadata once read, off the UI thread; the list keeps its
// titles, and what was read for a track no longer heard is dropped.
TEST_F(MprisTest, TheTagsOfTheTrackHeardFillTheMetadata) {
    // The picture's bytes, which are later read back from the cached art file.
    const QByteArray cover("\xFF\xD8\xFF\xE0 cover", 10);
    const QString cache = QString::fromStdString(dir.path("cache"));
    // Points the cache at the test folder, so the art file lands there.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    // Writes a 1 s WAV, then rewrites it with an id3 chunk carrying the given title and fixed
    // frames. Returns the file's path.
    const auto tagged = [&](const QString& name, const QByteArray& title) {
        const QString path = wav(name, 1.0);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = tagbytes::WithChunks(
            f.readAll(),
            tagbytes::Chunk("id3 ", tagbytes::Id3v2(3, {{"TIT2", tagbytes::Text(0, title)},
                                                        {"TPE1", tagbytes::Text(0, "Artist")},
                                                        {"TALB", tagbytes::Text(0, "Album")},
                                                        {"TPE2", tagbytes::Text(0, "Band")},
                                                        {"TRCK", tagbytes::Text(0, "7/9")},
                                                        {"TCON", tagbytes::Text(0, "Jazz")},
                                                        {"APIC", tagbytes::Picture(3, cover)}})));
        f.close();
        // Reopened write-only, which empties the file before the tagged bytes are written.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    };
    start();
    quiet();
    // Two tagged entries and one plain one, each listed under its own list title.
    for (const auto& [title, file] : {std::pair{"First entry", tagged(QStringLiteral("a.wav"), "Tagged A")},
                                      std::pair{"Second entry", tagged(QStringLiteral("b.wav"), "Tagged B")},
                                      std::pair{"Third entry", wav(QStringLiteral("c.wav"), 1.0)}}) {
        TDBRec rec;
        rec.Title = QString::fromLatin1(title);
        rec.FileName = file;
        list().Append(rec);
    }
    list().SelectRow(0);
    MprisBridge& mpris = bridgeFor(*window);
    // Waits up to 10000 ms for the metadata to gain an artist, which arrives only once the tags
    // are read.
    const auto tagsRead = [&] {
        return QTest::qWaitFor([&] { return mpris.Metadata().contains(QStringLiteral("xesam:artist")); },
                               10000);
    };

    // The first track's tags are asked for, then it is left at once for the second: only the
    // second's tags ever name the second track.
    window->sbPlayClick();
    // Until its tags are read, a track is named by its list title.
    EXPECT_EQ(title(), QStringLiteral("First entry")) << "the list's title until the tags are read";
    // Moves on at once, so any tags read for the first track arrive for a track no longer heard.
    window->sbNextTrackClick();
    ASSERT_TRUE(tagsRead());
    const QVariantMap m = mpris.Metadata();
    EXPECT_EQ(m.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Tagged B"));
    EXPECT_EQ(m.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{QStringLiteral("Artist")});
    EXPECT_EQ(m.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Album"));
    EXPECT_EQ(m.value(QStringLiteral("xesam:albumArtist")).toStringList(),
              QStringList{QStringLiteral("Band")});
    EXPECT_EQ(m.value(QStringLiteral("xesam:genre")).toStringList(), QStringList{QStringLiteral("Jazz")});
    // The track tag "7/9" gives 7.
    EXPECT_EQ(m.value(QStringLiteral("xesam:trackNumber")).toInt(), 7);
    const QString art = m.value(QStringLiteral("mpris:artUrl")).toString();
    ASSERT_TRUE(art.startsWith(QStringLiteral("file://") + cache + QStringLiteral("/korvane/")))
        << art.toStdString();
    QFile picture(art.mid(7));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    EXPECT_EQ(picture.readAll(), cover);
    // No announcement may ever name the first track's tagged title.
    for (const QVariantMap& changed : announced) {
        const QVariantMap meta = changed.value(QStringLiteral("Metadata")).toMap();
        EXPECT_NE(meta.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Tagged A"));
    }
    EXPECT_EQ(announced.back().value(QStringLiteral("Metadata")).toMap().value(QStringLiteral("xesam:title")),
              QStringLiteral("Tagged B"))
        << "the tags are announced when they come";
    EXPECT_EQ(list().CurrentIndex(), 1);
    TDBRec rec;
    list().GetRecord(1, rec);
    EXPECT_EQ(rec.Title, QStringLiteral("Second entry")) << "the list keeps its titles";

    // An untagged track has its list title and nothing of the last one's tags.
    window->sbNextTrackClick();
    // Leaves 50 ms for any late tags before the metadata is read.
    QTest::qWait(50);
    const QVariantMap plain = mpris.Metadata();
    EXPECT_EQ(plain.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Third entry"));
    EXPECT_FALSE(plain.contains(QStringLiteral("xesam:artist")));
    EXPECT_FALSE(plain.contains(QStringLiteral("mpris:artUrl")));
    // Restores the environment for later tests.
    qunsetenv("XDG_CACHE_HOME");
}

TEST_F(MprisTest, WithoutASessionBusThePlayerRunsAsBefore) {
    // The test needs a run without a session bus.
    if (QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "this run has a session bus";
    startPlaylist(1);
    // Without a bus, StartMpris returns no bridge, and the window goes on without one.
    EXPECT_EQ(StartMpris(*window), nullptr);
}

} // namespace
