#include "support/playback_fixture.h"

#include <fstream>
#include <sstream>

namespace {

TEST(Clock, TwelveHourTimeWithSeconds) {
    struct Case {
        int h, m, s;
        const char* text;
    };
    for (const Case c :
         {Case{0, 0, 0, "12:00:00 AM"}, Case{12, 0, 0, "12:00:00 PM"}, Case{9, 5, 3, "9:05:03 AM"},
          Case{0, 5, 9, "12:05:09 AM"}, Case{13, 45, 0, "1:45:00 PM"}, Case{11, 59, 59, "11:59:59 AM"},
          Case{23, 59, 59, "11:59:59 PM"}})
        EXPECT_EQ(TMain::ClockText(QTime(c.h, c.m, c.s)), QString::fromLatin1(c.text));
}

TEST(Countdown, RoundsHalvesToEvenAndSplitsHoursMinutesSeconds) {
    struct Case {
        double secs;
        const char* text;
    };
    for (const Case c :
         {Case{3725.4, "1:02:05"}, Case{187.0, "0:03:07"}, Case{2.5, "0:00:02"}, Case{3.5, "0:00:04"},
          Case{0.0, "0:00:00"}, Case{-0.7, "0:00:00"}, Case{36000.0, "10:00:00"}})
        EXPECT_EQ(TMain::CountdownText(c.secs), QString::fromLatin1(c.text)) << c.secs;
}

class TimeDisplays : public PlaybackTest {};

TEST_F(TimeDisplays, ClockTickShowsTheTimeAndCountsDownOnlyWhilePlaying) {
    TMain& w = start();
    quiet();
    TDBRec r;
    r.Title = QStringLiteral("ten");
    r.FileName = wav(QStringLiteral("ten.wav"), 10.0);
    list().Append(r);
    list().SelectRow(0);
    w.LocalTime = [] { return QTime(0, 5, 9); };
    w.tmr1SecTimer();
    EXPECT_EQ(w.pnlClock->text(), QStringLiteral("12:05:09 AM"));
    EXPECT_TRUE(w.pnlTimeLeft->text().isEmpty());
    w.sbPlayClick();
    w.tmr1SecTimer();
    EXPECT_EQ(w.pnlTimeLeft->text(), QStringLiteral("0:00:10")) << "the first tick shows the full length";
    // The count is the length less the position heard, at each tick: ticks that come late (a busy
    // window) or not at all cannot make it drift.
    struct Step {
        double playMs;
        const char* text;
    };
    for (const Step step :
         {Step{1000, "0:00:09"}, Step{2600, "0:00:06"}, Step{400, "0:00:06"}, Step{3400, "0:00:03"}}) {
        play(step.playMs);
        w.tmr1SecTimer();
        EXPECT_EQ(w.pnlTimeLeft->text(), QString::fromLatin1(step.text))
            << "after " << step.playMs << " ms more";
    }
    const double left = w.CurrentLengthSecs;
    EXPECT_NEAR(left, 10.0 - 7.4, 1e-3);
    w.sbPlayClick(); // pause
    play(1500);
    w.tmr1SecTimer();
    EXPECT_TRUE(w.pnlTimeLeft->text().isEmpty());
    EXPECT_DOUBLE_EQ(w.CurrentLengthSecs, left) << "paused: the count stands still";
}

TEST_F(TimeDisplays, ClickOnTheCountdownSeeksWhilePlayingOnly) {
    TMain& w = start();
    quiet();
    TDBRec r;
    r.Title = QStringLiteral("long");
    r.FileName = wav(QStringLiteral("long.wav"), 2.0);
    list().Append(r);
    w.sbPlayClick();
    const int64_t len = w.CurrentLengthBytes;
    ASSERT_EQ(len, 2 * 176400);
    w.pnlTimeLeftMouseDown(60);
    const QWORD expect = static_cast<QWORD>(std::nearbyint(60.0L / 121.0L * (len - 1))) / 4 * 4;
    EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), expect)
        << "the layer takes whole frames";
    EXPECT_DOUBLE_EQ(w.CurrentLengthSecs, static_cast<double>(len - static_cast<int64_t>(expect)) / 176400.0);
    // Paused: a click does nothing.
    w.sbPlayClick();
    const double before = w.CurrentLengthSecs;
    w.pnlTimeLeftMouseDown(0);
    EXPECT_EQ(BASS_ChannelGetPosition(w.CurrentStream, BASS_POS_BYTE), expect);
    EXPECT_DOUBLE_EQ(w.CurrentLengthSecs, before);
}

TEST_F(TimeDisplays, SinglePlayScrollsTheNameAndStopPutsTheListNameBack) {
    TMain& w = startPlaylist(1);
    w.PlaylistFile = QStringLiteral("/lists/mine.m3u");
    w.CurrentFile = list().Grid()->Cell(TDatabase::ColFileName, 0);
    w.PlayOnceRequested = true;
    w.sbPlayClick();
    w.tmr50millisecTimer();
    EXPECT_EQ(w.pnlScriptname->text(), QStringLiteral("    t1.wav"));
    for (int i = 0; i < 5; ++i)
        w.tmr50millisecTimer();
    EXPECT_EQ(w.pnlScriptname->text(), QStringLiteral("    t1.wav"));
    w.tmr50millisecTimer();
    EXPECT_EQ(w.pnlScriptname->text(), QStringLiteral("   t1.wav ")) << "one character every six ticks";
    for (int i = 0; i < 6; ++i)
        w.tmr50millisecTimer();
    EXPECT_EQ(w.pnlScriptname->text(), QStringLiteral("  t1.wav  "));
    w.sbStopClick();
    EXPECT_EQ(w.pnlScriptname->text(), QStringLiteral("mine.m3u"));
    w.tmr50millisecTimer();
    EXPECT_FALSE(w.MarqueeOn);
}

TEST_F(TimeDisplays, StopRequestedIsCarriedOutByTheFiftyMillisecondTick) {
    TMain& w = startPlaylist(1);
    w.sbPlayClick();
    w.StopRequested = true;
    w.tmr50millisecTimer();
    EXPECT_FALSE(w.StopRequested);
    EXPECT_FALSE(w.Playing);
    EXPECT_EQ(w.CurrentStream, 0u);
}

// Two MP3s joined end to end: the first tag counts only its own second, and its large frames make
// the estimate from the file size far too short for the long part of small frames behind it. The
// frame count is held back, so the estimate is what the start of the track sees.
TEST_F(TimeDisplays, CountdownProgressAndEnvelopeFollowALengthThatBecomesExact) {
    TMain& w = start();
    quiet();
    const std::string a = dir.path("a.mp3"), b = dir.path("b.mp3"), ab = dir.path("ab.mp3");
    ASSERT_TRUE(fixtures::writeMp3(a, fixtures::sine(440.0, 0.4, 44100, 2, 44100), 44100, 2, 256));
    ASSERT_TRUE(fixtures::writeMp3(b, fixtures::sine(660.0, 0.4, 44100, 2, 4 * 44100), 44100, 2, 64));
    {
        std::ofstream out(ab, std::ios::binary);
        for (const std::string& part : {a, b}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    TDBRec r;
    r.Title = QStringLiteral("joined");
    r.FileName = QString::fromStdString(ab);
    list().Append(r);

    struct Release {
        ~Release() { audio::testing::holdLengthCounts(false); }
    } release;
    audio::testing::holdLengthCounts(true);
    w.sbPlayClick();
    ASSERT_NE(w.CurrentStream, 0u);
    const int64_t estimate = w.CurrentLengthBytes;
    ASSERT_LT(estimate, 3 * 176400) << "the estimate is far off, or the test shows nothing";
    const size_t envelopeSteps = w.EnvelopeLeft.size(); // scanned at the start, its count held too

    audio::testing::holdLengthCounts(false);
    audio::testing::waitForExactLength(w.CurrentStream);
    const auto exact = static_cast<int64_t>(BASS_ChannelGetLength(w.CurrentStream, BASS_POS_BYTE));
    EXPECT_GE(exact, 5 * 176400);
    const double secsBefore = w.CurrentLengthSecs;
    w.tmr50millisecTimer();
    EXPECT_EQ(w.CurrentLengthBytes, exact);
    EXPECT_NEAR(w.CurrentLengthSecs - secsBefore, static_cast<double>(exact - estimate) / 176400.0, 1e-9);
    // The envelope's own decode stream went on past the estimate to the real end: its steps cover the
    // whole file, give or take the last one read before the end was known.
    const double steps = static_cast<double>(exact - 1) / 176400.0 / 0.02;
    EXPECT_NEAR(static_cast<double>(envelopeSteps), steps, 1.5);
}

// An encoder tag whose frame count is half the truth, yet within what its bytes could hold: the
// length at the start goes by it, and the countdown follows once the frames are counted.
TEST_F(TimeDisplays, CountdownFollowsWhenTheFramesDoNotConfirmTheTag) {
    TMain& w = start();
    quiet();
    const std::string path = dir.path("half.mp3");
    ASSERT_TRUE(fixtures::writeMp3(path, fixtures::sine(440.0, 0.4, 44100, 2, 3 * 44100), 44100, 2, 128));
    std::ostringstream read;
    read << std::ifstream(path, std::ios::binary).rdbuf();
    std::string bytes = read.str();
    const size_t marker = bytes.find("Info");
    ASSERT_LT(marker, 512u);
    bytes.replace(marker, 4, "Xing");
    uint32_t count = 0;
    for (size_t k = 0; k < 4; ++k)
        count = count << 8 | static_cast<unsigned char>(bytes[marker + 8 + k]);
    for (size_t k = 0; k < 4; ++k)
        bytes[marker + 8 + k] = static_cast<char>(((count / 2) >> (24 - 8 * k)) & 0xff);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    TDBRec r;
    r.Title = QStringLiteral("half");
    r.FileName = QString::fromStdString(path);
    list().Append(r);

    struct Release {
        ~Release() { audio::testing::holdLengthCounts(false); }
    } release;
    audio::testing::holdLengthCounts(true);
    w.sbPlayClick();
    ASSERT_NE(w.CurrentStream, 0u);
    const int64_t fromTag = w.CurrentLengthBytes;
    ASSERT_LT(fromTag, 2 * 176400) << "the tag's count was not what the start went by";

    audio::testing::holdLengthCounts(false);
    audio::testing::waitForExactLength(w.CurrentStream);
    const double secsBefore = w.CurrentLengthSecs;
    w.tmr50millisecTimer();
    EXPECT_EQ(w.CurrentLengthBytes, 3 * 176400);
    EXPECT_NEAR(w.CurrentLengthSecs - secsBefore, static_cast<double>(3 * 176400 - fromTag) / 176400.0, 1e-9);
}

} // namespace
