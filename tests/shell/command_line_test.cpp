/*
 * Tests how the shell turns a command line into files to open. SplitQuotedArgs and
 * BlankSeparatedParams split raw text. CommandLinePaths takes one argument whole but reads several
 * by the quoted-text rule, and makes each path absolute against a base folder. ArgumentText,
 * LocalPath and SystemArguments carry a file name's raw bytes through QString and back. The
 * remaining tests start the main window through the fixture with given arguments and check the
 * messages shown, the playback state, the playlist paths and the envelope scan. CommandLineFiles
 * makes the fixture's temporary folder current for each test, so that relative names resolve
 * there, and restores the old folder afterwards.
 */
#include "playlist/uDatabase.h"
#include "shell/command_line.h"
#include "support/main_window_fixture.h"

#include <QDir>
#include <fstream>

namespace {

using namespace Qt::Literals::StringLiterals;

// cmd is the raw text; expected holds the items the split should yield, in order.
struct SplitCase {
    const char* cmd;
    std::vector<const char*> expected;
};

// Turns the expected C strings into a QStringList so they compare directly with what the split
// fills.
QStringList listOf(const std::vector<const char*>& items) {
    QStringList out;
    for (const char* item : items)
        out << QString::fromLatin1(item);
    return out;
}

TEST(SplitQuotedArgs, CollectsWhatStandsBetweenPairsOfQuotes) {
    // Only text between a pair of quotes becomes an item, so an unquoted program or a path with a
    // blank yields nothing. Adjacent pairs such as "a""b" give two items, and an empty pair gives
    // an empty item.
    const SplitCase cases[] = {
        {"", {}},
        {R"("C:\prog\Korvane.exe" "D:\Music\a.mp3")", {R"(C:\prog\Korvane.exe)", R"(D:\Music\a.mp3)"}},
        {R"(Korvane.exe "D:\Music\a.mp3")", {R"(D:\Music\a.mp3)"}}, // unquoted program: the file is item 0
        {R"(D:\My Music\a.mp3)", {}},
        {R"("a" b "c")", {"a", "c"}},
        {R"("a""b")", {"a", "b"}},
        {R"("" "b")", {"", "b"}},
        {R"("a" "b)", {"a"}}, // a quote without a partner ends the scan
        {R"("a"x "b")", {"a", "b"}},
        {R"("a")", {"a"}},
        {R"("a" )", {"a"}}, // nothing after the closing quote but one character
        {R"("a"  "b")", {"a", "b"}},
        {R"(x"a b"y)", {"a b"}},
    };
    for (const SplitCase& c : cases) {
        QStringList got;
        SplitQuotedArgs(QString::fromLatin1(c.cmd), got);
        EXPECT_EQ(got, listOf(c.expected)) << c.cmd;
    }
}

// The split appends and never clears, so items already in the list stay ahead of the new ones.
TEST(SplitQuotedArgs, AppendsToWhatTheListHolds) {
    QStringList list{QStringLiteral("kept")};
    SplitQuotedArgs(QStringLiteral(R"("x")"), list);
    EXPECT_EQ(list, (QStringList{QStringLiteral("kept"), QStringLiteral("x")}));
}

TEST(BlankSeparatedParams, SplitsAtBlanksWithQuotesGrouping) {
    EXPECT_EQ(BlankSeparatedParams(QStringLiteral(R"("prog" "a b.wav" c)")),
              (QStringList{QStringLiteral("prog"), QStringLiteral("a b.wav"), QStringLiteral("c")}));
    // Quotes only group and are removed, so x"y z"w becomes the single item xy zw. Runs of blanks
    // count as one separator, and leading or trailing blanks make no empty items.
    EXPECT_EQ(BlankSeparatedParams(QStringLiteral(R"(  prog   x"y z"w )")),
              (QStringList{QStringLiteral("prog"), QStringLiteral("xy zw")}));
    // A lone pair of quotes still gives one empty item.
    EXPECT_EQ(BlankSeparatedParams(QStringLiteral(R"("")")), QStringList{QString()});
}

// messages are the texts the scripted dialogs must have shown as messages, in order.
struct ArgsCase {
    const char* name;
    QStringList arguments; // after the program path
    QStringList messages;
};

class CommandLineTest : public MainWindowTest, public ::testing::WithParamInterface<ArgsCase> {};

// In every case no file becomes current, nothing plays and start-up completes; only the message
// list differs. It is empty for zero or one argument and repeats the arguments when there are two
// or more.
TEST_P(CommandLineTest, OtherArgumentsAreShownOnlyWhenThereAreSeveral) {
    const ArgsCase& c = GetParam();
    TMain& w = start(c.arguments);
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message), c.messages);
    EXPECT_TRUE(w.CurrentFile.isEmpty());
    EXPECT_FALSE(w.Playing || w.SinglePlay);
    EXPECT_TRUE(w.StartupDone);
}

// Each instance is named by the case's name field, through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(ArgsCase{"None", {}, {}}, ArgsCase{"OneWav", {QStringLiteral("/music/a.wav")}, {}},
                      // a path with a blank that was not quoted arrives as two arguments
                      ArgsCase{"UnquotedBlank",
                               {QStringLiteral(R"(D:\My)"), QStringLiteral(R"(Music\a.mp3)")},
                               {QStringLiteral(R"(D:\My)"), QStringLiteral(R"(Music\a.mp3)")}},
                      ArgsCase{"TwoWithBlank",
                               {QStringLiteral("a b.wav"), QStringLiteral("c")},
                               {QStringLiteral("a b.wav"), QStringLiteral("c")}}),
    [](const ::testing::TestParamInfo<ArgsCase>& p) { return std::string(p.param.name); });

// The first argument, the program path, is never changed. A relative path is joined to the base
// and cleaned, so ../x/./a.mp3 under /home/my music becomes /home/x/a.mp3.
TEST(CommandLinePaths, OneArgumentIsTakenAsItIsAndEveryPathIsMadeAbsolute) {
    const struct {
        QStringList arguments;
        QStringList expected;
    } cases[] = {
        {{"/bin/korvane"_L1}, {"/bin/korvane"_L1}},
        {{"/bin/korvane"_L1, "a.mp3"_L1}, {"/bin/korvane"_L1, "/home/my music/a.mp3"_L1}},
        {{"/bin/korvane"_L1, "../x/./a.mp3"_L1}, {"/bin/korvane"_L1, "/home/x/a.mp3"_L1}},
        {{"/bin/korvane"_L1, "/m/a.mp3"_L1}, {"/bin/korvane"_L1, "/m/a.mp3"_L1}},
        // one name holding double quotes is that name
        {{"/bin/korvane"_L1, R"(say "hi".mp3)"_L1}, {"/bin/korvane"_L1, R"(/home/my music/say "hi".mp3)"_L1}},
        // with more than one argument the quoted-text rule holds
        {{"/bin/korvane"_L1, "a.m3u"_L1, "b"_L1},
         {"/bin/korvane"_L1, "/home/my music/a.m3u"_L1, "/home/my music/b"_L1}},
        {{"/bin/korvane"_L1, R"(say "hi".mp3)"_L1, "b"_L1},
         {"/bin/korvane"_L1, "/home/my music/say "_L1, "/home/my music/.mp3"_L1, "/home/my music/b"_L1}},
        {{"/bin/korvane"_L1, ""_L1}, {"/bin/korvane"_L1, ""_L1}},
    };
    // The base folder holds a blank, to show that it is joined as it stands.
    for (const auto& c : cases)
        EXPECT_EQ(CommandLinePaths(c.arguments, "/home/my music"_L1), c.expected)
            << c.arguments.join(u'|').toStdString();
}

// Whatever bytes name a file, the text made of them leads back to those bytes.
TEST(ArgumentText, KeepsTheBytesOfAName) {
    // The names are a Latin-1 byte, the same letter in UTF-8, and bytes that are not valid UTF-8.
    // Each file is created so that the path names a real file.
    fixtures::TempDir dir;
    for (const QByteArray& name :
         {QByteArray("caf\xe9.mp3"), QByteArray("caf\xc3\xa9.mp3"), QByteArray("\xff\xfe")}) {
        const QByteArray path = QByteArray::fromStdString(dir.dir()) + '/' + name;
        std::ofstream(path.toStdString()) << "x";
        // Each name is checked twice: through ArgumentText directly, and through SystemArguments
        // as argv, whose item 1 is the file.
        EXPECT_EQ(LocalPath(ArgumentText(path)), path) << path.toStdString();
        const char* argv[] = {"korvane", path.constData()};
        EXPECT_EQ(LocalPath(SystemArguments(2, argv).at(1)), path);
    }
}

// The program as started from a folder: names that are relative, odd or not UTF-8 play, and what is
// kept of them is absolute.
class CommandLineFiles : public MainWindowTest {
protected:
    // The base SetUp runs first so that the fixture's folder exists before it becomes current.
    void SetUp() override {
        MainWindowTest::SetUp();
        oldDir_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.dir()));
    }
    void TearDown() override {
        // The old folder is restored before the base TearDown runs.
        QDir::setCurrent(oldDir_);
        MainWindowTest::TearDown();
    }
    // The absolute byte path, inside the current folder, that a bare name should resolve to.
    QByteArray pathOf(const QByteArray& name) const {
        return QByteArray::fromStdString(dir.dir()) + '/' + name;
    }

private:
    // The current folder from before SetUp.
    QString oldDir_;
};

TEST_F(CommandLineFiles, AnMp3NamedAnyWayPlays) {
    const struct {
        QByteArray name;
        bool relative;
    } cases[] = {
        {"caf\xe9.mp3", false},   {"caf\xe9.mp3", true}, {"say \"hi\".mp3", false},
        {"say \"hi\".mp3", true}, {"plain.mp3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + (c.relative ? " relative" : ""));
        // Cleared so that each case sees only the dialogs its own start showed.
        dialogs.shown.clear();
        const QByteArray path = pathOf(c.name);
        ASSERT_TRUE(
            fixtures::writeMp3(path.toStdString(), fixtures::sine(330, 0.3, 44100, 2, 4410), 44100, 2, 128));
        // A relative case passes the bare name, which resolves through the current folder. Either
        // way CurrentFile must end up as the absolute path.
        TMain& w = start({ArgumentText(c.relative ? c.name : path)});
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_NE(w.CurrentStream, 0u);
        // Either the single play has already begun or a request for it is pending.
        EXPECT_TRUE(w.SinglePlay || w.PlayOnceRequested);
        EXPECT_EQ(LocalPath(w.CurrentFile), path);
    }
}

TEST_F(CommandLineFiles, AListNamedAnyWayIsOpenedAndKeptAbsolute) {
    const QByteArray mp3 = pathOf("track.mp3");
    ASSERT_TRUE(
        fixtures::writeMp3(mp3.toStdString(), fixtures::sine(330, 0.3, 44100, 2, 4410), 44100, 2, 128));
    for (const QByteArray& name : {QByteArray("list.m3u"), QByteArray("caf\xe9.m3u")}) {
        SCOPED_TRACE(name.toStdString());
        // The list uses CRLF line ends and has one entry: the absolute path of the mp3 written
        // above.
        std::ofstream(pathOf(name).toStdString()) << "#EXTM3U\r\n#EXTINF:1,T\r\n"
                                                  << mp3.toStdString() << "\r\n";
        TMain& w = start({ArgumentText(name)});
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_EQ(w.Playlist->Count(), 1);
        EXPECT_EQ(LocalPath(w.PlaylistFile), pathOf(name));
        // PlaylistDir is the list's folder with a trailing slash.
        EXPECT_EQ(w.PlaylistDir, QString::fromStdString(dir.dir()) + u'/');
    }
}

// A song on the command line plays before the whole-file scan of its envelope, which waits for the
// event loop (the window is up by then); with the envelope on show, the first picture has it, so it
// is scanned first.
TEST_F(CommandLineFiles, ASongIsScannedForItsEnvelopeOnceTheWindowIsUpUnlessTheEnvelopeIsShown) {
    const QByteArray mp3 = pathOf("song.mp3");
    ASSERT_TRUE(
        fixtures::writeMp3(mp3.toStdString(), fixtures::sine(330, 0.3, 44100, 2, 44100), 44100, 2, 128));
    // On the true pass, a first window switches the display to the envelope and closes, so its
    // settings carry into the start that follows.
    for (const bool envelopeShown : {false, true}) {
        SCOPED_TRACE(envelopeShown ? "envelope shown" : "analyser shown");
        if (envelopeShown) { // the display mode comes from the settings the last run left
            TMain& before = start();
            // Clicks the display selector until EnvelopeMode is set.
            while (!before.EnvelopeMode)
                before.sbSADispSelectClick();
            ASSERT_TRUE(before.close());
        }
        TMain& w = start({ArgumentText(mp3)});
        ASSERT_NE(w.CurrentStream, 0u);
        EXPECT_TRUE(w.SinglePlay);
        // Straight after start the envelope is ready only if it is on show. Otherwise the scan
        // finishes once the event loop runs, which qWaitFor allows for up to 5000 ms.
        EXPECT_EQ(w.EnvelopeReady, envelopeShown);
        EXPECT_TRUE(QTest::qWaitFor([&w] { return w.EnvelopeReady; }, 5000));
        // For a song just under one second, 0.99999 / 0.02 = 49.9995, which truncates to 49
        // entries.
        EXPECT_EQ(w.EnvelopeLeft.size(), 49u) << "Trunc(0.99999 s / 0.02)";
    }
}

} // namespace
