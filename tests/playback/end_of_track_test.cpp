/*
 * Tests what the window does when a track ends, with playlists built by the fixture from entries
 * titled T1, T2 and so on. They cover plain order, loop list, loop track, single play and shuffle,
 * and each mode's button (19 loop track, 20 shuffle, 21 loop list) is checked against its flag and
 * lamp. Entries tagged Skip, or whose file is gone, are passed over. When no playable next entry
 * remains, the player stops and the cursor stays where it is. An end event from a stream that has
 * already been replaced changes nothing.
 */
#include "support/playback_fixture.h"

namespace {

// Adds to PlaybackTest a helper that plays a list to its end and records what played.
class EndOfTrack : public PlaybackTest {
protected:
    // Plays from the current entry through the list and returns the titles in the order they played.
    QStringList runList(int maxTracks) {
        QStringList order;
        window->PlaySelected();
        // The loop ends early once CurrentStream is 0, which means the player has stopped;
        // maxTracks bounds the endless modes such as loop list.
        for (int i = 0; i < maxTracks && window->CurrentStream != 0; ++i) {
            // The title is read before playToEnd, which may move the list on to the next entry.
            order << playingTitle();
            playToEnd();
        }
        return order;
    }
};

// Of six entries, row 1 (T2) is tagged Skip and row 3 (T4) names a missing file, so plain order
// plays T1, T3, T5, T6. No dialog is shown for the missing file.
TEST_F(EndOfTrack, PlainOrderPassesOverTaggedAndMissingAndStopsAfterTheLast) {
    TMain& w = startPlaylist(6);
    list().ToggleSkip(1);
    grid().SetCell(TDatabase::ColFileName, 3, QString::fromStdString(dir.path("gone.wav")));
    list().SelectRow(0);
    EXPECT_EQ(runList(10), (QStringList{QStringLiteral("T1"), QStringLiteral("T3"), QStringLiteral("T5"),
                                        QStringLiteral("T6")}));
    EXPECT_FALSE(w.Playing);
    EXPECT_EQ(w.CurrentStream, 0u);
    EXPECT_EQ(list().CurrentIndex(), 5) << "the cursor stays on the last entry";
    EXPECT_TRUE(dialogs.shown.empty());
}

// Starting at row 1, row 2 is tagged and row 3 is missing, so only T2 plays. The cursor ends on
// row 3, the last row the search looked at.
TEST_F(EndOfTrack, PlainOrderStopsWhenOnlyUnplayableEntriesRemain) {
    TMain& w = startPlaylist(4);
    list().ToggleSkip(2);
    grid().SetCell(TDatabase::ColFileName, 3, QString::fromStdString(dir.path("gone.wav")));
    list().SelectRow(1);
    EXPECT_EQ(runList(10), QStringList{QStringLiteral("T2")});
    EXPECT_FALSE(w.Playing);
    EXPECT_EQ(list().CurrentIndex(), 3);
}

// With T1 skipped, each wrap goes back to T2 rather than the first row. Five plays stop only
// because runList's limit is reached, and the list is still playing.
TEST_F(EndOfTrack, LoopListWrapsToTheFirstPlayableEntry) {
    TMain& w = startPlaylist(3);
    w.ButtonClick(21);
    EXPECT_TRUE(w.LoopList);
    EXPECT_EQ(lampOf(w.imgLoopList), "GreenOn");
    list().ToggleSkip(0);
    list().SelectRow(1);
    EXPECT_EQ(runList(5), (QStringList{QStringLiteral("T2"), QStringLiteral("T3"), QStringLiteral("T2"),
                                       QStringLiteral("T3"), QStringLiteral("T2")}));
    EXPECT_TRUE(w.Playing);
}

TEST_F(EndOfTrack, LoopTrackRepeatsAndRestartsTheCountdownAtEachWrap) {
    TMain& w = startPlaylist(2);
    w.ButtonClick(19);
    ASSERT_TRUE(w.LoopTrack);
    w.sbPlayClick(); // started by Play: no loop flag until the first end
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(w.CurrentStream, &info);
    // 16 is the stream's flags without looping; 20, seen after each end, is the same with the loop
    // flag set.
    EXPECT_EQ(info.flags, 16u);
    const HSTREAM stream = w.CurrentStream;
    const double full = w.CurrentLengthSecs;
    // Each wrap must bring the countdown back to the track's full length and keep the same stream
    // rather than opening a new one.
    for (int wrap = 0; wrap < 3; ++wrap) {
        w.CurrentLengthSecs = -5; // as if the clock had counted the track down
        play(kTrackSeconds * 1000 + 20);
        EXPECT_EQ(w.CurrentStream, stream) << "the same stream plays on";
        EXPECT_DOUBLE_EQ(w.CurrentLengthSecs, full) << "wrap " << wrap;
        BASS_ChannelGetInfo(w.CurrentStream, &info);
        EXPECT_EQ(info.flags, 20u);
    }
    EXPECT_EQ(playingTitle(), QStringLiteral("T1"));
    // Loop track off: the flag goes at once and the list goes on in plain order.
    w.ButtonClick(19);
    BASS_ChannelGetInfo(w.CurrentStream, &info);
    EXPECT_EQ(info.flags, 16u);
    playToEnd();
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
}

TEST_F(EndOfTrack, LoopTrackThenLoopListMovesOnAtTheNextWrap) {
    TMain& w = startPlaylist(2);
    w.ButtonClick(19);
    w.PlaySelected(); // from a track choice the loop flag is set at once
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(w.CurrentStream, &info);
    EXPECT_EQ(info.flags, 20u);
    w.ButtonClick(21);
    EXPECT_FALSE(w.LoopTrack);
    EXPECT_EQ(lampOf(w.imgLoopTrack), "GreenOff");
    playToEnd();
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
}

// The loop flag is forced onto the stream here, yet a single play still ends, clears SinglePlay
// and releases the stream.
TEST_F(EndOfTrack, SinglePlayIgnoresLoopTrack) {
    TMain& w = startPlaylist(1);
    w.ButtonClick(19);
    w.CurrentFile = list().Grid()->Cell(TDatabase::ColFileName, 0);
    w.PlayOnceRequested = true;
    w.sbPlayClick();
    ASSERT_TRUE(w.SinglePlay);
    BASS_ChannelFlags(w.CurrentStream, BASS_SAMPLE_LOOP, BASS_SAMPLE_LOOP);
    playToEnd();
    EXPECT_FALSE(w.SinglePlay);
    EXPECT_EQ(w.CurrentStream, 0u);
}

// With two entries and the cursor row excluded from the pick, shuffle can only choose the other
// row, so the order alternates whatever the seed.
TEST_F(EndOfTrack, ShuffleOfTwoEntriesAlternates) {
    TMain& w = startPlaylist(2);
    w.ButtonClick(20);
    EXPECT_EQ(lampOf(w.imgShuttle), "GreenOn");
    w.Random.seed(1234);
    EXPECT_EQ(runList(6), (QStringList{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T1"),
                                       QStringLiteral("T2"), QStringLiteral("T1"), QStringLiteral("T2")}));
}

TEST_F(EndOfTrack, ShuffleNeverPicksTheRowUnderTheCursor) {
    TMain& w = startPlaylist(5);
    w.ButtonClick(20);
    w.Random.seed(99);
    list().SelectRow(2);
    w.PlaySelected();
    for (int i = 0; i < 12; ++i) {
        const int before = list().CurrentIndex();
        playToEnd();
        ASSERT_NE(w.CurrentStream, 0u);
        EXPECT_NE(list().CurrentIndex(), before);
        // LastShuffleIndex follows each pick.
        EXPECT_EQ(w.LastShuffleIndex, list().CurrentIndex());
    }
}

// Where no next entry can be found, the player stops instead of searching for ever.
struct NoNext {
    const char* name;
    int entries;
    int mode; // button 20 shuffle, 21 loop list, 0 plain
    bool emptyTheList;
};

// Runs the same stop check for each mode and each way of leaving no next entry.
class NoNextEntry : public EndOfTrack, public ::testing::WithParamInterface<NoNext> {};

TEST_P(NoNextEntry, StopsWithTheCursorWhereItStands) {
    const NoNext c = GetParam();
    TMain& w = startPlaylist(c.entries);
    if (c.mode)
        w.ButtonClick(c.mode);
    list().SelectRow(0);
    w.PlaySelected();
    ASSERT_NE(w.CurrentStream, 0u);
    // The list is either emptied outright or left full with every row tagged Skip.
    if (c.emptyTheList) {
        list().Clear();
    } else {
        for (int r = 0; r < c.entries; ++r)
            grid().SetCell(TDatabase::ColTag, r, QStringLiteral("Skip"));
    }
    const int cursor = list().CurrentIndex();
    playToEnd();
    EXPECT_FALSE(w.Playing);
    EXPECT_EQ(w.CurrentStream, 0u);
    EXPECT_EQ(list().CurrentIndex(), cursor);
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(Cases, NoNextEntry,
                         ::testing::Values(NoNext{"ShuffleOfOne", 1, 20, false},
                                           NoNext{"ShuffleAllTagged", 3, 20, false},
                                           NoNext{"LoopListAllTagged", 3, 21, false},
                                           NoNext{"PlainOnEmptiedList", 3, 0, true},
                                           NoNext{"LoopListOnEmptiedList", 3, 21, true},
                                           NoNext{"ShuffleOnEmptiedList", 3, 20, true}),
                         [](const ::testing::TestParamInfo<NoNext>& p) { return std::string(p.param.name); });

TEST_F(EndOfTrack, AnEndEventOfAReleasedStreamDoesNothing) {
    TMain& w = startPlaylist(3);
    w.PlaySelected();
    const HSTREAM first = w.CurrentStream;
    w.sbNextTrackClick();
    ASSERT_NE(w.CurrentStream, first);
    w.EndOfStream(first); // as if the old stream's event arrived late
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
    EXPECT_EQ(list().CurrentIndex(), 1);
    // The late event must not be taken as a request to stop either.
    EXPECT_FALSE(w.StopRequested);
}

// Turning one mode on turns the others off, and pressing the loop list button again leaves all
// three modes off.
TEST_F(EndOfTrack, ModeTogglesExcludeEachOther) {
    TMain& w = startPlaylist(1);
    w.ButtonClick(19);
    w.ButtonClick(20);
    EXPECT_FALSE(w.LoopTrack);
    EXPECT_TRUE(w.Shuffle);
    w.ButtonClick(21);
    EXPECT_FALSE(w.Shuffle);
    EXPECT_TRUE(w.LoopList);
    EXPECT_EQ(lampOf(w.imgShuttle), "GreenOff");
    EXPECT_EQ(lampOf(w.imgLoopList), "GreenOn");
    w.ButtonClick(21);
    EXPECT_FALSE(w.LoopList || w.LoopTrack || w.Shuffle);
    EXPECT_EQ(lampOf(w.imgLoopList), "GreenOff");
}

} // namespace
