/*
 * Drives the player window through play, pause, resume, stop, track choices, refused entries,
 * unopenable files and single-file play, and checks its flags, lamps, stream, position and dialog
 * texts after each step. Each test starts a window with a playlist of fixture entries, moves the
 * list cursor, calls the window's handlers directly, and advances the virtual audio with play() or
 * playToEnd(). The five StateView constants name the flag and lamp combinations the tests expect,
 * and expectState compares all five fields at once, labelling any failure with the step it came
 * from.
 */
#include "support/playback_fixture.h"

#include <QFileInfo>
#include <functional>

namespace {

// The refusal text for a tagged or missing entry, compared whole, so any change to the wording has
// to be made here too.
const QString kCannotPlay = QStringLiteral(
    "That file has been tagged (green) or does not exist (red).\nIf tagged, press the T key to un-tag it.");

// One expected combination of the window's three flags and the lamp names lampOf reports for the
// Play and Play Once lamps; the lamps are compared as strings.
struct StateView {
    bool playing, single, paused;
    const char* play;
    const char* once;
};

class PlaybackStates : public PlaybackTest {
protected:
    // Checks every field, not just the first that differs, and tags each failure with where, so a
    // broken step is named in the test output.
    void expectState(const StateView& s, const char* where) {
        EXPECT_EQ(window->Playing, s.playing) << where;
        EXPECT_EQ(window->SinglePlay, s.single) << where;
        EXPECT_EQ(window->Paused, s.paused) << where;
        EXPECT_EQ(lampOf(window->imgPlay), s.play) << where;
        EXPECT_EQ(lampOf(window->imgPlayOnce), s.once) << where;
    }
};

// While paused, Playing stays true and only the Play lamp goes off; single play sets SinglePlay
// instead of Playing and keeps the Play Once lamp on whether paused or not.
const StateView kIdle{false, false, false, "GreenOff", "GreenOff"};
const StateView kListPlaying{true, false, false, "GreenOn", "GreenOff"};
const StateView kListPaused{true, false, true, "GreenOff", "GreenOff"};
const StateView kSinglePlaying{false, true, false, "GreenOn", "GreenOn"};
const StateView kSinglePaused{false, true, true, "GreenOff", "GreenOn"};

TEST_F(PlaybackStates, PlayPauseResumeStopOfAPlaylistEntry) {
    TMain& w = startPlaylist(3);
    list().SelectRow(1);
    expectState(kIdle, "start");
    w.ButtonClick(17);
    expectState(kListPlaying, "play");
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
    EXPECT_NE(w.CurrentStream, 0u);
    EXPECT_EQ(BASS_ChannelIsActive(w.CurrentStream), BASS_ACTIVE_PLAYING);
    // 16-bit stereo is 4 bytes a frame, so the length is kTrackSeconds × 44100 frames × 4.
    EXPECT_EQ(w.CurrentLengthBytes, static_cast<int64_t>(kTrackSeconds * 44100) * 4);
    // Seconds come from the position of the last byte, length less one, at 176400 bytes a second
    // (44100 × 4).
    EXPECT_DOUBLE_EQ(w.CurrentLengthSecs, (w.CurrentLengthBytes - 1) / 176400.0);

    play(100);
    w.ButtonClick(17);
    expectState(kListPaused, "pause");
    EXPECT_TRUE(w.tmrPauseDisplay.isActive());
    const QWORD pos = BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE);
    // 100 ms at 44100 Hz is 4410 frames, 17640 bytes; the pause must catch the stream exactly
    // there.
    EXPECT_EQ(pos, 4410u * 4u);
    play(200);
    EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), pos) << "paused streams stand still";
    // Each pause-display tick flips the Play lamp, so two ticks bring it back to off.
    w.tmrPauseDisplayTimer();
    EXPECT_EQ(lampOf(w.imgPlay), "GreenOn") << "the lamp blinks while paused";
    w.tmrPauseDisplayTimer();
    EXPECT_EQ(lampOf(w.imgPlay), "GreenOff");

    w.ButtonClick(17);
    expectState(kListPlaying, "resume");
    EXPECT_FALSE(w.tmrPauseDisplay.isActive());
    play(20);
    // 20 ms more is 882 frames, 3528 bytes past the position at the pause.
    EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), pos + 882u * 4u)
        << "resumed where it was";

    w.ButtonClick(18);
    expectState(kIdle, "stop");
    EXPECT_EQ(w.CurrentStream, 0u);
    EXPECT_TRUE(w.CurrentFile.isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(PlaybackStates, PlayOnAnEmptyPlaylistShowsTheMessageAndStaysIdle) {
    TMain& w = startPlaylist(0);
    w.sbPlayClick();
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message), QStringList{kCannotPlay});
    expectState(kIdle, "after");
    EXPECT_EQ(w.CurrentStream, 0u);
}

TEST_F(PlaybackStates, TaggedOrMissingEntriesAreRefused) {
    TMain& w = startPlaylist(3);
    list().ToggleSkip(0);
    // Row 0 is tagged and row 2 points at a file that does not exist; row 1 stays playable.
    grid().SetCell(TDatabase::ColFileName, 2, QString::fromStdString(dir.path("gone.wav")));
    // From Play: message, then idle.
    list().SelectRow(0);
    w.sbPlayClick();
    expectState(kIdle, "tagged from Play");
    // From a track choice while playing: message, and the playing track goes on.
    list().SelectRow(1);
    w.PlaySelected();
    ASSERT_EQ(playingTitle(), QStringLiteral("T2"));
    // Next from T2 lands on the missing row 2: the cursor moves there and the message shows, while
    // T2 goes on playing; with the Play refusal that makes two messages.
    w.sbNextTrackClick();
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
    EXPECT_EQ(list().CurrentIndex(), 2);
    expectState(kListPlaying, "missing from Next");
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message), (QStringList{kCannotPlay, kCannotPlay}));
}

TEST_F(PlaybackStates, TrackChoicesPlayTheirEntryFromTheStart) {
    TMain& w = startPlaylist(4);
    struct Step {
        int button;
        const char* title;
    };
    // Each step presses a button and names the entry it must start; the fourth step presses 24
    // while on T1 and stays on T1.
    for (const Step s : {Step{26, "T4"}, Step{24, "T3"}, Step{23, "T1"}, Step{24, "T1"}, Step{25, "T2"}}) {
        w.ButtonClick(s.button);
        EXPECT_EQ(playingTitle(), QString::fromLatin1(s.title)) << "button " << s.button;
        // Position 0 right after each press: a choice restarts its entry from the first byte, even
        // when it is the one already playing.
        EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), 0u);
        play(30);
    }
    expectState(kListPlaying, "after");
}

// A file that is there but is no sound: whoever meets it, the player is idle again, the sequence
// stopped on it, the message (where one is due) names it, and Space then plays another entry.
TEST_F(PlaybackStates, FileThatCannotBeOpenedIsNamedAndLeavesThePlayerIdle) {
    // The expected text names the file by its file name only, after a line break.
    const QString named = QStringLiteral("Could not open the file.\njunk.wav");
    const struct {
        const char* how;
        int32_t from; // the row the cursor stands on first
        // run gets the window from the loop's fresh startPlaylist; the lambdas that capture this
        // use the fixture's play helpers.
        std::function<void(TMain&)> run;
        QStringList messages;
    } cases[] = {
        {"Enter", 1, [](TMain& w) { w.PlaySelected(); }, {named}},
        {"the Next button while playing",
         0,
         [this](TMain& w) {
             w.PlaySelected();
             play(30);
             w.sbNextTrackClick();
         },
         {named}},
        {"the end of the track before",
         0,
         [this](TMain& w) {
             w.PlaySelected();
             playToEnd();
         },
         {named}},
        {"the Play button", 1, [](TMain& w) { w.sbPlayClick(); }, {}},
    };
    // Each case gets a new window of three entries with row 1 pointed at an existing file that is
    // not sound; from row 0 the cursor reaches row 1 by Next or by the end of T1, from row 1 it
    // starts there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TMain& w = startPlaylist(3);
        grid().SetCell(TDatabase::ColFileName, 1, touch(QStringLiteral("junk.wav")));
        list().SelectRow(c.from);
        // Cleared so only the messages of the case's own run are compared.
        dialogs.shown.clear();
        c.run(w);
        EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message), c.messages);
        expectState(kIdle, "after the failure");
        EXPECT_EQ(w.CurrentStream, 0u);
        EXPECT_EQ(list().CurrentIndex(), 1) << "the sequence stops on the entry";
        EXPECT_FALSE(w.tmrPauseDisplay.isActive());
        // A clock tick after the failure must leave the countdown blank, with no length left over
        // from the failed file.
        w.tmr1SecTimer();
        EXPECT_TRUE(w.pnlTimeLeft->text().isEmpty());
        // Starting row 2 afterwards shows the failure left nothing that blocks the next start.
        list().SelectRow(2);
        w.sbPlayClick(); // Space
        expectState(kListPlaying, "Space afterwards");
        EXPECT_EQ(playingTitle(), QStringLiteral("T3"));
        EXPECT_EQ(BASS_ChannelIsActive(w.CurrentStream), BASS_ACTIVE_PLAYING);
    }
}

// The message tells a file that is gone from one that is there and unreadable as sound.
TEST_F(PlaybackStates, CannotOpenTextSaysWhetherTheFileIsThere) {
    const QString there = touch(QStringLiteral("junk.mp3"));
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {there, QStringLiteral("Could not open the file.\njunk.mp3")},
        {path("gone.mp3"), QStringLiteral("File does not exist")},
        {QString::fromStdString(dir.dir()), QStringLiteral("File does not exist")}, // a folder
    };
    // A folder path counts as not there, the same as a missing file.
    for (const auto& c : cases)
        EXPECT_EQ(TMain::CannotOpenText(c.path), c.text) << c.path.toStdString();
}

TEST_F(PlaybackStates, PlayOnceChoosesAnMp3AndIsIgnoredWhileLoaded) {
    TMain& w = startPlaylist(2);
    const std::string mp3 = dir.path("single.mp3");
    // 11025 stereo frames at 44100 Hz, a quarter second, which keeps playToEnd short.
    ASSERT_TRUE(fixtures::writeMp3(mp3, fixtures::sine(330, 0.3, 44100, 2, 11025), 44100, 2, 128));
    // Not an MP3: refused with the file's name.
    const QString wavPath = list().Grid()->Cell(TDatabase::ColFileName, 0);
    // fileAnswers queues what the next file dialog returns; the next click has nothing queued and
    // so counts as cancelled.
    dialogs.fileAnswers.push_back({wavPath});
    w.ButtonClick(12);
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message),
              QStringList{QStringLiteral("t1.wav is not an .mp3 file.  Aborting.")});
    expectState(kIdle, "refused");
    // Cancelled: nothing.
    w.ButtonClick(12);
    expectState(kIdle, "cancelled");
    // An MP3: single play, and the media folder follows.
    dialogs.fileAnswers.push_back({QString::fromStdString(mp3)});
    w.ButtonClick(12);
    expectState(kSinglePlaying, "single");
    // MediaDir becomes the chosen file's folder with a trailing slash.
    EXPECT_EQ(w.MediaDir, QString::fromStdString(dir.dir()) + QLatin1Char('/'));
    // The request flag is cleared once the single file is loaded.
    EXPECT_FALSE(w.PlayOnceRequested);
    ASSERT_EQ(dialogs.fileDialogs.back().filter, QStringLiteral("MP3 Files (*.mp3)|*.mp3"));
    // While loaded, Play Once and PlaySelected do nothing; track buttons only move the cursor.
    const size_t dialogsRun = dialogs.fileDialogs.size();
    // An unchanged dialog count proves Play Once opened no dialog while a single file is loaded.
    w.ButtonClick(12);
    EXPECT_EQ(dialogs.fileDialogs.size(), dialogsRun);
    w.ButtonClick(25);
    EXPECT_EQ(list().CurrentIndex(), 1);
    EXPECT_TRUE(w.CurrentFile.endsWith(QStringLiteral("single.mp3")));
    // Play during single play pauses it: SinglePlay stays set and the Play Once lamp stays on.
    w.sbPlayClick();
    expectState(kSinglePaused, "single paused");
    // The single file plays to its end, then the player stops.
    w.sbPlayClick();
    // Resumed, then played to its end; the player must not go on to any playlist entry.
    playToEnd();
    expectState(kIdle, "single ended");
    EXPECT_EQ(w.CurrentStream, 0u);
}

TEST_F(PlaybackStates, CommandLineMp3PlaysOnce) {
    const std::string mp3 = dir.path("Arg.MP3");
    ASSERT_TRUE(fixtures::writeMp3(mp3, fixtures::sine(330, 0.3, 44100, 2, 11025), 44100, 2, 128));
    // A capital .MP3 extension is accepted on the command line, and no dialog is shown.
    start({QString::fromStdString(mp3)});
    quiet();
    expectState(kSinglePlaying, "from the command line");
    EXPECT_TRUE(dialogs.shown.empty());
}

} // namespace
