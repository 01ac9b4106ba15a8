/*
 * Tests reading and writing playlists as M3U and CSV: line splitting and per-line encoding, the
 * exact bytes written, and what each reader keeps, skips or stops at. They also cover how paths
 * without a drive get a root chosen through the drive dialog, and how lazily filled M3U rows
 * behave under edits. Error cases include unreadable, refused and partly written files, reported
 * through the fixture's scripted dialogs, plus a randomized load and save round trip.
 * PlaylistFilesTest starts each test from the list start() leaves and from an empty record of
 * shown dialogs. entries() reads the result back from the grid, and expectConsistent checks the
 * state every load must leave.
 */
#include "playlist/frmMediaDriveForm.h"
#include "support/full_disk.h"
#include "support/playlist_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

class PlaylistFilesTest : public PlaylistTest {
protected:
    // Messages raised while the fixture starts are dropped, so each test counts only the dialogs
    // it causes.
    void SetUp() override {
        PlaylistTest::SetUp();
        start();
        dialogs.shown.clear();
    }

    // Every entry as "title|length|path|tag", from the grid's cells.
    QStringList entries() {
        // Read from the grid rather than the store, so lengths appear as their cell text, for
        // example " 7" or "abc" from a CSV line.
        QStringList out;
        for (int r = 0; r < list().Count(); ++r)
            out << QStringList{grid().Cell(TDatabase::ColTitle, r), grid().Cell(TDatabase::ColLength, r),
                               grid().Cell(TDatabase::ColFileName, r), grid().Cell(TDatabase::ColTag, r)}
                       .join(QLatin1Char('|'));
        return out;
    }

    // What every load leaves: the count agrees with the rows (or no entry and one blank row), rows
    // numbered from 1, row 0 current, the store marked saved.
    void expectConsistent(const std::string& context) {
        SCOPED_TRACE(context);
        // An empty store still shows exactly one grid row, with every column blank.
        if (list().Count() == 0) {
            ASSERT_EQ(grid().RowCount(), 1);
            for (int c = 0; c < TDatabase::kColumns; ++c)
                EXPECT_TRUE(grid().Cell(c, 0).isEmpty()) << "column " << c;
        } else {
            ASSERT_EQ(grid().RowCount(), list().Count());
            for (int r = 0; r < list().Count(); ++r)
                ASSERT_EQ(grid().Cell(TDatabase::ColNumber, r), QString::number(r + 1));
        }
        // Both the store's cursor and the grid's selected row must be back on row 0 after a load.
        EXPECT_EQ(list().CurrentIndex(), 0);
        EXPECT_EQ(grid().Row(), 0);
        EXPECT_FALSE(list().Modified());
    }

    QStringList messages() const { return dialogs.texts(ScriptedDialogs::Shown::Message); }
};

// The length is passed on, so embedded NUL bytes stay in the array ("a\nb\0c\nd"_b holds all eight
// bytes). The string form decodes its bytes as UTF-8.
QByteArray operator""_b(const char* s, size_t n) {
    return QByteArray(s, static_cast<qsizetype>(n));
}
QString operator""_q(const char* s, size_t n) {
    return QString::fromUtf8(s, static_cast<qsizetype>(n));
}

// ---- Text -----------------------------------------------------------------------------------------

TEST(SplitTextTest, NDelimitersGiveNPlusOneFields) {
    // SplitText does no quoting: n commas give n+1 fields, empty text gives one empty field, and
    // "200,Smith, John" keeps the blank before " John". `fields` starts with an extra element to
    // show that the result replaces the list rather than extending it.
    const std::pair<const char*, QStringList> cases[] = {
        {"", {""_q}},          {"a", {"a"_q}},      {"a,b", {"a"_q, "b"_q}},
        {"a,", {"a"_q, ""_q}}, {",", {""_q, ""_q}}, {"200,Smith, John", {"200"_q, "Smith"_q, " John"_q}},
    };
    for (const auto& [text, expected] : cases) {
        QStringList fields{"left over"_q};
        EXPECT_TRUE(TDatabase::SplitText(QString::fromUtf8(text), QLatin1Char(','), fields));
        EXPECT_EQ(fields, expected) << text;
    }
}

// Decodes every line of a split text into one list for easy comparison.
QStringList LinesOf(const TextLines& text) {
    QStringList out;
    for (qsizetype i = 0; i < text.size(); ++i)
        out << text.line(i);
    return out;
}

// CR, LF and CR LF each end one line, but LF followed by CR counts as two breaks. A break at the
// very end adds no empty line. A NUL ends the text, so nothing after it is read, and a leading NUL
// gives no lines at all.
TEST(TextLinesTest, SplitsAtCrLfAndTheirPairAndStopsAtNul) {
    const std::pair<QByteArray, QStringList> cases[] = {
        {"a\r\nb\r\n"_b, {"a"_q, "b"_q}},
        {"a\rb\nc"_b, {"a"_q, "b"_q, "c"_q}},
        {"a\n\rb"_b, {"a"_q, ""_q, "b"_q}}, // LF CR is two breaks
        {"a\r\n\r\nb"_b, {"a"_q, ""_q, "b"_q}},
        {"a\n"_b, {"a"_q}},
        {"\n"_b, {""_q}},
        {""_b, {}},
        {"a\nb\0c\nd"_b, {"a"_q, "b"_q}},
        {"\0a\n"_b, {}},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(LinesOf(TextLines::Split(bytes)), expected) << bytes.toStdString();
}

// Each line is decoded as UTF-8 when its bytes are valid UTF-8 and as Latin-1 otherwise, and
// isLatin1 records which. Passing that flag back to add writes the line back with the same bytes.
// A line flagged Latin-1 that Latin-1 cannot hold is written as UTF-8. Every written line ends
// with CR LF.
TEST(TextLinesTest, EachLineIsUtf8WhenValidElseLatin1AndIsWrittenBackSo) {
    const TextLines read = TextLines::Split("caf\xC3\xA9\r\ncaf\xE9\r\nplain\r\n"_b);
    EXPECT_EQ(LinesOf(read), (QStringList{"café"_q, "café"_q, "plain"_q}));
    TextLines written;
    for (qsizetype i = 0; i < read.size(); ++i)
        written.add(read.line(i), read.isLatin1(i));
    written.add("Ω"_q, true); // no Latin-1 for it: UTF-8
    EXPECT_EQ(written.bytes(), "caf\xC3\xA9\r\ncaf\xE9\r\nplain\r\n\xCE\xA9\r\n"_b);
    EXPECT_EQ(LinesOf(written), (QStringList{"café"_q, "café"_q, "plain"_q, "Ω"_q}));
}

// ---- Writing and reading back -------------------------------------------------------------------

TEST_F(PlaylistFilesTest, WritesTheExactLayoutOfBothForms) {
    // Expected layout: M3U starts with a header line, then gives each entry an info line
    // "#EXTINF:length,title" (plus ",Skip" when tagged) followed by its path. CSV has no header
    // and writes "position,title,length,path[,Skip]". An empty tag adds no trailing field.
    TDBRec a;
    a.Title = "Morning Song"_q;
    a.Length = 245;
    a.FileName = "/music/morning.mp3"_q;
    a.Tag = "Skip"_q;
    TDBRec b = a;
    b.Title = "Evening"_q;
    b.Length = 61;
    b.FileName = "/music/evening.mp3"_q;
    b.Tag.clear();
    list().Append(a);
    list().Append(b);

    ASSERT_TRUE(list().SaveM3U(path("a.m3u")));
    EXPECT_EQ(read(path("a.m3u")), "#EXTM3U\r\n#EXTINF:245,Morning Song,Skip\r\n/music/morning.mp3\r\n"
                                   "#EXTINF:61,Evening\r\n/music/evening.mp3\r\n"_b);
    EXPECT_FALSE(list().Modified());

    // The first save cleared the flag, so it is set again to show that a CSV save clears it and
    // turns the lamp off too.
    list().MarkModified();
    ASSERT_TRUE(list().SaveCSV(path("a.csv")));
    EXPECT_EQ(read(path("a.csv")), "1,Morning Song,245,/music/morning.mp3,Skip\r\n"
                                   "2,Evening,61,/music/evening.mp3\r\n"_b);
    EXPECT_FALSE(list().Modified());
    EXPECT_EQ(lampOf(window->imgSave), "RedOff");
}

// Odd n gets no tag, so entries 2 and 4 (rows 1 and 3) are skipped. The cursor is moved to row 3
// before saving to show that loading puts it back on row 0.
TEST_F(PlaylistFilesTest, BothFormsLoadBackWhatTheyWrote) {
    for (int n = 1; n <= 5; ++n) {
        TDBRec r = rec(n, n % 2 ? QString() : "Skip"_q);
        r.Title = "Título %1"_q.arg(n);
        list().Append(r);
    }
    list().SelectRow(3);
    const QStringList before = entries();
    for (const char* name : {"r.m3u", "r.csv"}) {
        SCOPED_TRACE(name);
        const bool m3u = QByteArray(name).endsWith("m3u");
        list().MarkModified();
        ASSERT_TRUE(m3u ? list().SaveM3U(path(name)) : list().SaveCSV(path(name)));
        list().Clear();
        EXPECT_EQ(m3u ? list().LoadM3U(path(name)) : list().LoadCSV(path(name)), 5);
        EXPECT_EQ(entries(), before);
        expectConsistent(name);
        EXPECT_TRUE(list().IsSkipped(1));
        EXPECT_FALSE(list().IsSkipped(2));
    }
    EXPECT_TRUE(messages().isEmpty());
}

// The position column is not kept: 7 and 3 become rows numbered 1 and 2.
TEST_F(PlaylistFilesTest, CsvPositionsAreNumberedAnew) {
    EXPECT_EQ(list().LoadCSV(write("n.csv", "7,A,1,/a.mp3\r\n3,B,2,/b.mp3\r\n"_b)), 2);
    EXPECT_EQ(numbers(), (QStringList{"1"_q, "2"_q}));
}

// An empty list makes both savers return false without creating a file.
TEST_F(PlaylistFilesTest, SavingAnEmptyListWritesNothing) {
    EXPECT_FALSE(list().SaveM3U(path("e.m3u")));
    EXPECT_FALSE(list().SaveCSV(path("e.csv")));
    EXPECT_FALSE(QFile::exists(path("e.m3u")));
    EXPECT_FALSE(QFile::exists(path("e.csv")));
}

// A list written elsewhere keeps its bytes per line: Latin-1 lines stay Latin-1, UTF-8 lines stay
// UTF-8, and length -1 comes back as written. Only entries the program adds are written as UTF-8,
// and a record whose length was never set appears as "#EXTINF:0".
TEST_F(PlaylistFilesTest, ListsMadeElsewhereSurviveLoadAndSaveByteForByte) {
    // Latin-1 and UTF-8 lines mixed, even within one entry.
    const QByteArray m3u = "#EXTM3U\r\n"
                           "#EXTINF:245,Caf\xE9 del Mar\r\n/music/caf\xE9.mp3\r\n"
                           "#EXTINF:200,Caf\xC3\xA9,Skip\r\n/music/Caf\xC3\xA9.mp3\r\n"
                           "#EXTINF:12,Gr\xFC\xDF\x65\r\n/music/\xC3\xBC.mp3\r\n"
                           "#EXTINF:-1,Plain\r\n/music/\xFC.mp3\r\n"_b;
    const QByteArray csv =
        "1,Caf\xE9,245,/music/caf\xE9.mp3\r\n2,Caf\xC3\xA9,200,/music/Caf\xC3\xA9.mp3,Skip\r\n"_b;
    ASSERT_EQ(list().LoadM3U(write("in.m3u", m3u)), 4);
    EXPECT_EQ(grid().Cell(TDatabase::ColTitle, 0), "Café del Mar"_q);
    EXPECT_EQ(grid().Cell(TDatabase::ColTitle, 1), "Café"_q);
    ASSERT_TRUE(list().SaveM3U(path("out.m3u")));
    EXPECT_EQ(read(path("out.m3u")), m3u);

    ASSERT_EQ(list().LoadCSV(write("in.csv", csv)), 2);
    ASSERT_TRUE(list().SaveCSV(path("out.csv")));
    EXPECT_EQ(read(path("out.csv")), csv);

    // Entries the program adds are written as UTF-8.
    TDBRec r;
    r.Title = "Düne"_q;
    r.FileName = "/ü.mp3"_q;
    list().Clear();
    list().Append(r);
    ASSERT_TRUE(list().SaveM3U(path("new.m3u")));
    EXPECT_EQ(read(path("new.m3u")), "#EXTM3U\r\n#EXTINF:0,D\xC3\xBCne\r\n/\xC3\xBC.mp3\r\n"_b);
}

// ---- What the M3U reader makes of its text -------------------------------------------------------

struct M3UCase {
    // `result` is what LoadM3U returns: the number of entries read, or -1 when the first line is
    // not exactly "#EXTM3U".
    const char* name;
    QByteArray text;
    int32_t result;
    QStringList entries; // "title|length|path|tag"
};

// After the header, lines are taken in pairs of info line and path. A pair whose first line does
// not start with "#EXTINF:" exactly as written is skipped whole, and a lone last line is ignored.
// In the empty-line case the pairs become ("", "#EXTINF:2,B") and ("/b.mp3", "#EXTINF:3,C"), both
// skipped, and "/c.mp3" is left alone, so only A loads. The title runs to the end unless a field
// after the first is exactly "Skip", which becomes the tag. A lone "Skip" field is a title. A
// leading "+" on the length is accepted.
TEST_F(PlaylistFilesTest, M3UText) {
    const M3UCase cases[] = {
        {"three lines", "#EXTM3U\r\n#EXTINF:10,A\r\n/a.mp3"_b, 1, {"A|10|/a.mp3|"_q}},
        {"two lines", "#EXTM3U\r\n#EXTINF:10,A\r\n"_b, 0, {}},
        {"header with a trailing blank", "#EXTM3U \r\n#EXTINF:10,A\r\n/a.mp3\r\n"_b, -1, {}},
        {"header in small letters", "#extm3u\r\n#EXTINF:10,A\r\n/a.mp3\r\n"_b, -1, {}},
        {"plain list of paths", "#EXTM3U\r\n/a.mp3\r\n/b.mp3\r\n/c.mp3\r\n/d.mp3\r\n"_b, 0, {}},
        {"an empty line puts the pairs out of step",
         "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n\r\n#EXTINF:2,B\r\n/b.mp3\r\n#EXTINF:3,C\r\n/c.mp3\r\n"_b,
         1,
         {"A|1|/a.mp3|"_q}},
        {"a single last line is ignored",
         "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n#EXTINF:2,B\r\n"_b,
         1,
         {"A|1|/a.mp3|"_q}},
        {"length -1", "#EXTM3U\r\n#EXTINF:-1,Stream\r\n/s.mp3\r\n"_b, 1, {"Stream|-1|/s.mp3|"_q}},
        {"commas in titles: the title runs to a last field that is exactly Skip",
         "#EXTM3U\r\n#EXTINF:200,Smith, John\r\n/s.mp3\r\n#EXTINF:5,A, B,Skip\r\n/a.mp3\r\n"
         "#EXTINF:6,A,Skip,more\r\n/b.mp3\r\n#EXTINF:7,Skip\r\n/c.mp3\r\n#EXTINF:8,A,skip\r\n/d.mp3\r\n"
         "#EXTINF:9,,Skip\r\n/e.mp3\r\n#EXTINF:10,A,\r\n/f.mp3\r\n"_b,
         7,
         {"Smith, John|200|/s.mp3|"_q, "A, B|5|/a.mp3|Skip"_q, "A,Skip,more|6|/b.mp3|"_q, "Skip|7|/c.mp3|"_q,
          "A,skip|8|/d.mp3|"_q, "|9|/e.mp3|Skip"_q, "A,|10|/f.mp3|"_q}},
        {"no title", "#EXTM3U\r\n#EXTINF:7\r\n/a.mp3\r\n"_b, 1, {"|7|/a.mp3|"_q}},
        {"info prefix in small letters",
         "#EXTM3U\r\n#extinf:1,A\r\n/a.mp3\r\n#EXTINF:2,B\r\n/b.mp3\r\n"_b,
         1,
         {"B|2|/b.mp3|"_q}},
        {"an empty path line",
         "#EXTM3U\r\n#EXTINF:1,A\r\n\r\n#EXTINF:2,B\r\n/b.mp3\r\n"_b,
         1,
         {"B|2|/b.mp3|"_q}},
        {"paths with a drive letter and relative paths stay as written",
         "#EXTM3U\r\n#EXTINF:1,A\r\nE:\\Music\\a.mp3\r\n#EXTINF:2,B\r\nmusic/b.mp3\n"_b,
         2,
         {"A|1|E:\\Music\\a.mp3|"_q, "B|2|music/b.mp3|"_q}},
        {"a leading plus sign", "#EXTM3U\r\n#EXTINF:+42,A\r\n/a.mp3\r\n"_b, 1, {"A|42|/a.mp3|"_q}},
    };
    for (const M3UCase& c : cases) {
        SCOPED_TRACE(c.name);
        list().Append(rec(9)); // each load starts from a changed, non-empty store
        EXPECT_EQ(list().LoadM3U(write("t.m3u", c.text)), c.result);
        EXPECT_EQ(entries(), c.entries);
        expectConsistent(c.name);
    }
    // Every path here either has a drive, has a leading "/", or is relative, so no drive question
    // is asked.
    EXPECT_TRUE(dialogs.driveAsks.isEmpty());
    EXPECT_TRUE(messages().isEmpty());
}

// ParseM3UEntry reports through lengthOk whether the length was read. The comma in the title stays
// in the title, so the entry is neither tagged nor skipped once loaded.
TEST_F(PlaylistFilesTest, AForeignTitleWithACommaIsReadWholeAndPlayable) {
    bool lengthOk = false;
    const TDBRec r = list().ParseM3UEntry("#EXTINF:200,Smith, John"_q, "/s.mp3"_q, lengthOk);
    EXPECT_TRUE(lengthOk);
    EXPECT_EQ(r.Title, "Smith, John"_q);
    EXPECT_TRUE(r.Tag.isEmpty());
    ASSERT_EQ(list().LoadM3U(write("s.m3u", "#EXTM3U\r\n#EXTINF:200,Smith, John\r\n/s.mp3\r\n"_b)), 1);
    EXPECT_FALSE(list().IsSkipped(0));
}

// Commas, quotes and line breaks anywhere come back entry for entry; M3U lines cannot hold a break.
TEST_F(PlaylistFilesTest, CommasQuotesAndBreaksSurviveBothForms) {
    // Cases with a line break are marked m3u false because an M3U line cannot hold one; only CSV
    // carries them. File names are placed under the test folder, so they are ordinary paths there.
    const struct {
        const char* title;
        const char* file;
        const char* tag;
        bool m3u;
    } cases[] = {
        {"Smith, John - Song", "Smith, John - Song.mp3", "", true},
        {"Beatles, The - Help", "Beatles, The - Help.wav", "Skip", true},
        {"Plain", "folder, with comma/plain.mp3", "", true},
        {"Say \"Hi\"", "say \"hi\".mp3", "", true},
        {"\"Quoted\", at both ends\"", "q.mp3", "Skip", true},
        {"Ends with a comma,", ",starts with one.mp3", "", true},
        {"Two\nlines", "two\r\nlines.mp3", "Skip", false},
        {"Lone\rreturn", "a\n\nb.mp3", "", false},
    };
    for (const bool m3u : {true, false}) {
        SCOPED_TRACE(m3u ? "M3U" : "CSV");
        list().Clear();
        for (const auto& c : cases) {
            if (m3u && !c.m3u)
                continue;
            TDBRec r;
            r.Title = QString::fromUtf8(c.title);
            r.FileName = path("") + QString::fromUtf8(c.file);
            r.Length = 200;
            r.Tag = QString::fromUtf8(c.tag);
            list().Append(r);
        }
        // One entry without any such character between them, to show the pairing stays in step.
        list().Append(rec(1));
        const QStringList before = entries();
        const QString file = path(m3u ? "c.m3u" : "c.csv");
        ASSERT_TRUE(m3u ? list().SaveM3U(file) : list().SaveCSV(file));
        list().Clear();
        // The load must return one entry per appended record, with no entry lost or split by the
        // characters inside.
        EXPECT_EQ(m3u ? list().LoadM3U(file) : list().LoadCSV(file), before.size());
        EXPECT_EQ(entries(), before);
        expectConsistent(m3u ? "M3U" : "CSV");
    }
    EXPECT_TRUE(messages().isEmpty());
}

// A field is quoted only when it holds a comma, a quote or a line break, and inner quotes are
// doubled. Positions, lengths, plain paths and the Skip tag stay bare.
TEST_F(PlaylistFilesTest, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
    const auto add = [&](const char* title, const char* file, const char* tag) {
        TDBRec r;
        r.Title = QString::fromUtf8(title);
        r.FileName = QString::fromUtf8(file);
        r.Length = 200;
        r.Tag = QString::fromUtf8(tag);
        list().Append(r);
    };
    add("Smith, John", "/m/Smith, John.mp3", "Skip");
    add("Say \"Hi\"", "/m/hi.mp3", "");
    add("Two\nlines", "/m/plain.mp3", "");
    add("Plain", "/m/plain.mp3", "");
    ASSERT_TRUE(list().SaveCSV(path("q.csv")));
    EXPECT_EQ(read(path("q.csv")), "1,\"Smith, John\",200,\"/m/Smith, John.mp3\",Skip\r\n"
                                   "2,\"Say \"\"Hi\"\"\",200,/m/hi.mp3\r\n"
                                   "3,\"Two\nlines\",200,/m/plain.mp3\r\n"
                                   "4,Plain,200,/m/plain.mp3\r\n"_b);
}

// ---- Paths without a drive// ---- Paths without a drive
// -----------------------------------------------------------------------

TEST_F(PlaylistFilesTest, DrivelessPathsAskOncePerLoadAndAllTakeTheSameRoot) {
    // Paths starting with a backslash have no drive: "\Music\a.mp3", "\\server\x.mp3" and
    // "\d.mp3". The relative "music\c.mp3" is left exactly as written. One question per load
    // supplies a root, which is prefixed and whose backslashes become slashes, so "\\server\x.mp3"
    // turns into "/media/usb//server/x.mp3".
    const QString m3u = write("d.m3u", "#EXTM3U\r\n#EXTINF:1,A\r\n\\Music\\a.mp3\r\n"
                                       "#EXTINF:2,B\r\n\\\\server\\x.mp3\r\n"
                                       "#EXTINF:3,C\r\nmusic\\c.mp3\r\n"
                                       "#EXTINF:4,D\r\n\\d.mp3\r\n"_b);
    dialogs.driveAnswers = {"/media/usb"_q, "/"_q};
    ASSERT_EQ(list().LoadM3U(m3u), 4);
    ASSERT_EQ(dialogs.driveAsks.size(), 1);
    // The first question offers the root of the volume that holds the working folder.
    EXPECT_EQ(dialogs.driveAsks[0], QStorageInfo(QDir::currentPath()).rootPath());
    EXPECT_EQ(window->MediaDriveLetter, "/media/usb"_q);
    EXPECT_EQ(entries(), (QStringList{"A|1|/media/usb/Music/a.mp3|"_q, "B|2|/media/usb//server/x.mp3|"_q,
                                      "C|3|music\\c.mp3|"_q, "D|4|/media/usb/d.mp3|"_q}));

    // The next load asks again; a root of "/" makes no doubled slash.
    ASSERT_EQ(list().LoadM3U(m3u), 4);
    EXPECT_EQ(dialogs.driveAsks.size(), 2);
    EXPECT_EQ(grid().Cell(TDatabase::ColFileName, 0), "/Music/a.mp3"_q);
    EXPECT_EQ(grid().Cell(TDatabase::ColFileName, 3), "/d.mp3"_q);

    // Closed without OK: the last choice stays.
    ASSERT_EQ(list().LoadM3U(m3u), 4);
    EXPECT_EQ(dialogs.driveAsks.size(), 3);
    EXPECT_EQ(window->MediaDriveLetter, "/"_q);
    EXPECT_EQ(grid().Cell(TDatabase::ColFileName, 0), "/Music/a.mp3"_q);
}

// An M3U list's rows are filled when first used: whatever is done first, every row reads as the
// file says, numbered in order, and edits made before a row was read keep it whole.
TEST_F(PlaylistFilesTest, ALoadedListReadsTheSameWhicheverRowIsUsedFirst) {
    // Builds 40 entries with lengths 100 to 139. Rows 3, 10, 17… get a Latin-1 "café" in the
    // title, and rows 2, 7, 12… are tagged Skip. `all` holds each entry as entries() will show it.
    QByteArray m3u = "#EXTM3U\r\n"_b;
    QStringList all;
    for (int i = 0; i < 40; ++i) {
        const QByteArray n = QByteArray::number(i);
        const bool latin1 = i % 7 == 3, skip = i % 5 == 2;
        m3u += "#EXTINF:" + QByteArray::number(100 + i) + ",Title " + n + (latin1 ? " caf\xE9" : "") +
               (skip ? ",Skip" : "") + "\r\n/music/" + n + ".mp3\r\n";
        all << QStringLiteral("Title %1%2|%3|/music/%1.mp3|%4")
                   .arg(i)
                   .arg(latin1 ? " caf\xC3\xA9"_q : QString())
                   .arg(100 + i)
                   .arg(skip ? "Skip"_q : QString());
    }
    const QString file = write("long.m3u", m3u);
    // Each case loads the file afresh and does one thing before any other row is read. The whole
    // list and its numbering must then match what the file says, with the edit applied.
    const struct {
        const char* name;
        std::function<void()> act;
        QStringList expected;
    } cases[] = {
        {"nothing", [] {}, all},
        {"the last row read first", [&] { EXPECT_EQ(grid().Cell(TDatabase::ColTitle, 39), "Title 39"_q); },
         all},
        {"a row cut before any was read", [&] { list().CutRow(4); }, QStringList(all).mid(0, 4) + all.mid(5)},
        {"the last row moved up", [&] { list().MoveRowUp(39); },
         all.mid(0, 38) + QStringList{all[39], all[38]}},
        {"a pasted row",
         [&] {
             list().CopyRow(0);
             list().PasteRow(20);
         },
         all.mid(0, 20) + QStringList{all[0]} + all.mid(20)},
        {"an entry added", [&] { list().Append(rec(7)); },
         all + QStringList{QStringLiteral("T7|67|%1|").arg(rec(7).FileName)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(list().LoadM3U(file), 40);
        c.act();
        EXPECT_EQ(entries(), c.expected);
        for (int r = 0; r < grid().RowCount(); ++r)
            ASSERT_EQ(grid().Cell(TDatabase::ColNumber, r), QString::number(r + 1));
    }
    // Saved before any row was read: the file comes back byte for byte.
    ASSERT_EQ(list().LoadM3U(file), 40);
    // No row has been filled yet, so the save must reproduce the file's bytes, Latin-1 lines
    // included.
    ASSERT_TRUE(list().SaveM3U(path("again.m3u")));
    EXPECT_EQ(read(path("again.m3u")), m3u);
    // Another load while rows of the first still wait: only the second list is there.
    ASSERT_EQ(list().LoadM3U(file), 40);
    // The rows of the first list still waiting to be filled must not show up after the second
    // load.
    ASSERT_EQ(list().LoadM3U(write("short.m3u", "#EXTM3U\r\n#EXTINF:5,Short\r\n/s.mp3\r\n"_b)), 1);
    EXPECT_EQ(entries(), QStringList{"Short|5|/s.mp3|"_q});
}

// Rows filled later take the root chosen at their load, whatever was chosen since.
TEST_F(PlaylistFilesTest, RowsFilledLaterKeepTheRootChosenAtTheirLoad) {
    dialogs.driveAnswers = {"/media/usb"_q};
    ASSERT_EQ(
        list().LoadM3U(write("d.m3u", "#EXTM3U\r\n#EXTINF:1,A\r\n\\a.mp3\r\n#EXTINF:2,B\r\n\\b.mp3\r\n"_b)),
        2);
    // The root is changed after the load but before entries() fills the rows; the rows must still
    // get "/media/usb".
    window->MediaDriveLetter = "/elsewhere"_q;
    EXPECT_EQ(entries(), (QStringList{"A|1|/media/usb/a.mp3|"_q, "B|2|/media/usb/b.mp3|"_q}));
}

TEST_F(PlaylistFilesTest, TheDriveIsAskedWhileTheStoreIsStillWhole) {
    // The form runs an event loop: timers and track ends may read the store meanwhile.
    int countSeen = -1, rowsSeen = -1;
    // Runs while the drive form is open during the load. At that moment the store must show
    // neither the old rec(1) entry nor A and B, which are already parsed, but the plain empty
    // state: count 0 and one blank row.
    dialogs.whileDriveAsked = [&] {
        countSeen = list().Count();
        rowsSeen = grid().RowCount();
    };
    list().Append(rec(1));
    ASSERT_EQ(list().LoadM3U(write("d.m3u", "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n#EXTINF:2,B\r\n/b.mp3\r\n"
                                            "#EXTINF:3,C\r\n\\c.mp3\r\n"_b)),
              3);
    EXPECT_EQ(countSeen, 0);
    EXPECT_EQ(rowsSeen, 1);
}

TEST_F(PlaylistFilesTest, APathAfterTheLoadStoppedAsksNothing) {
    const QByteArray m3u = "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n#EXTINF:x,B\r\n/b.mp3\r\n"
                           "#EXTINF:3,C\r\n\\c.mp3\r\n"_b;
    EXPECT_EQ(list().LoadM3U(write("d.m3u", m3u)), 1);
    EXPECT_TRUE(dialogs.driveAsks.isEmpty());
    // A pair that is skipped does not stop the load: the path after it is met.
    EXPECT_EQ(
        list().LoadM3U(write("e.m3u", "#EXTM3U\r\n/x.mp3\r\n#EXTINF:1,A\r\n#EXTINF:2,B\r\n\\b.mp3\r\n"_b)),
        1);
    // The pairs ("/x.mp3", "#EXTINF:1,A") are skipped, then ("#EXTINF:2,B", "\b.mp3") loads and
    // asks once.
    EXPECT_EQ(dialogs.driveAsks.size(), 1);
}

TEST_F(PlaylistFilesTest, BeforeAnyChoiceADrivelessPathStartsAtTheTopFolder) {
    // No answer is scripted, so the question ends without a choice and the path is rooted at "/".
    ASSERT_EQ(list().LoadM3U(write("d.m3u", "#EXTM3U\r\n#EXTINF:1,A\r\n\\Music\\a.mp3\r\n"_b)), 1);
    EXPECT_EQ(dialogs.driveAsks.size(), 1);
    EXPECT_TRUE(window->MediaDriveLetter.isEmpty());
    EXPECT_EQ(grid().Cell(TDatabase::ColFileName, 0), "/Music/a.mp3"_q);
}

TEST_F(PlaylistFilesTest, CsvPathsAreNeverGivenADrive) {
    // The CSV reader keeps a backslash path exactly as written and never asks for a drive.
    ASSERT_EQ(list().LoadCSV(write("d.csv", "1,A,1,\\Music\\a.mp3\r\n"_b)), 1);
    EXPECT_TRUE(dialogs.driveAsks.isEmpty());
    EXPECT_EQ(grid().Cell(TDatabase::ColFileName, 0), "\\Music\\a.mp3"_q);
}

// ---- What the CSV reader makes of its text --------------------------------------------------------

TEST_F(PlaylistFilesTest, CsvText) {
    // A line needs 4 or 5 fields, and a fifth field is kept as the tag. "3,Three,30" and the
    // 6-field line are skipped. Of the two 4-field lines, the 5-character one is skipped while the
    // 6-character one is kept, and the empty line is skipped. The length field is kept as text,
    // even "abc" or " 7", and the position field is ignored.
    const QByteArray csv = "1,Four,10,/four.mp3\r\n"
                           "2,Five,20,/five.mp3,Skip\r\n"
                           "3,Three,30\r\n"
                           "4,Six,40,/six.mp3,Skip,x\r\n"
                           "1,,,a\r\n"  // 5 characters
                           "1,,,ab\r\n" // 6
                           "\r\n"
                           "5,Bad,abc,/bad.mp3\r\n"
                           "6,Len, 7,/spaced.mp3\n"_b;
    ASSERT_EQ(list().LoadCSV(write("c.csv", csv)), 5);
    EXPECT_EQ(entries(), (QStringList{"Four|10|/four.mp3|"_q, "Five|20|/five.mp3|Skip"_q, "||ab|"_q,
                                      "Bad|abc|/bad.mp3|"_q, "Len| 7|/spaced.mp3|"_q}));
    expectConsistent("csv");
    TDBRec r;
    list().GetRecord(3, r);
    EXPECT_TRUE(r.FileName.isEmpty()); // "abc" is kept but cannot be played
    EXPECT_EQ(r.Title, "Bad"_q);

    // Both lines have the wrong number of fields, so nothing loads and the store is left in its
    // empty state.
    EXPECT_EQ(list().LoadCSV(write("none.csv", "a,b,c\r\n1,2,3,4,5,6\r\n"_b)), 0);
    expectConsistent("nothing loaded");
}

TEST_F(PlaylistFilesTest, CsvQuotedAndUnquotedFields) {
    // A field is taken as quoted only when it starts with a quote and the closing quote is
    // followed by a comma or the end of the record. Doubled quotes inside become one, and line
    // breaks inside keep their CR, LF or CR LF and join physical lines into one record. Otherwise
    // the quotes are plain text and the line is not joined to the next. Field counts are checked
    // after unquoting, so "\"A,B\"" is a single field.
    const struct {
        const char* what;
        QByteArray text;
        QStringList entries; // "title|length|path|tag"
    } cases[] = {
        {"quoted fields, commas inside",
         "1,\"Smith, John\",200,\"/m/a,b.mp3\",\"Skip\"\r\n\"2\",\"\",\"3\",\"/c.mp3\"\r\n"_b,
         {"Smith, John|200|/m/a,b.mp3|Skip"_q, "|3|/c.mp3|"_q}},
        {"doubled quotes", "1,\"Say \"\"Hi\"\"\",5,/hi.mp3\r\n"_b, {"Say \"Hi\"|5|/hi.mp3|"_q}},
        {"a line break inside quotes, as it stands",
         "1,\"a\r\nb\nc\",5,\"/x\ry.mp3\"\r\n2,B,6,/b.mp3\r\n"_b,
         {"a\r\nb\nc|5|/x\ry.mp3|"_q, "B|6|/b.mp3|"_q}},
        {"doubled quotes on both sides of a line break, and a second field with one",
         "1,\"a\"\"\r\n\"\"b\r\nc\",5,\"/x\ny\"\"z.mp3\"\r\n"_b,
         {"a\"\r\n\"b\r\nc|5|/x\ny\"z.mp3|"_q}},
        {"quotes inside an unquoted field are text",
         "1,Say \"Hi\",5,/hi.mp3\r\n2,\"Weird\" Al,6,/w.mp3\r\n"_b,
         {"Say \"Hi\"|5|/hi.mp3|"_q, "\"Weird\" Al|6|/w.mp3|"_q}},
        {"a quote not closed before a comma leaves its line alone",
         "1,\"Open,5,/o.mp3\r\n2,B,6,/b.mp3\r\n3,\"C\" D,7,/c.mp3\r\n4,\"E\r\nF\",8,/e.mp3\r\n"
         "5,\"Never closed,9,/n.mp3\r\n6,G,10,/g.mp3\r\n"_b,
         {"\"Open|5|/o.mp3|"_q, "B|6|/b.mp3|"_q, "\"C\" D|7|/c.mp3|"_q, "E\r\nF|8|/e.mp3|"_q,
          "\"Never closed|9|/n.mp3|"_q, "G|10|/g.mp3|"_q}},
        {"too many fields once unquoted", "1,\"A\",5,/a.mp3,Skip,x\r\n1,\"A,B\",/a.mp3\r\n"_b, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list().Append(rec(9));
        EXPECT_EQ(list().LoadCSV(write("q.csv", c.text)), c.entries.size());
        EXPECT_EQ(entries(), c.entries);
        expectConsistent(c.what);
    }
    EXPECT_TRUE(messages().isEmpty());
}

// ---- Faults ----------------------------------------------------------------------------------------

struct BadLengthCase {
    // `loaded` is the count of entries before the bad one, `line` the line number in the file
    // counted from 1, and `field` the length text as it appears in the message.
    const char* name;
    QByteArray text;
    int32_t loaded;
    const char* line;
    const char* field;
};

// The length must be a whole decimal number that fits in 32 bits. Letters, an empty field,
// "#EXTINF:" with nothing after it, a fraction, a leading blank and 2147483648 are all refused.
// The load keeps the entries before the bad line, stops there, and shows one message naming the
// file, the line and the text.
TEST_F(PlaylistFilesTest, ABadLengthStopsTheLoadThereAndSaysWhere) {
    const BadLengthCase cases[] = {
        {"letters",
         "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n#EXTINF:abc,B\r\n/b.mp3\r\n#EXTINF:3,C\r\n/c.mp3\r\n"_b, 1, "4",
         "abc"},
        {"empty", "#EXTM3U\r\n#EXTINF:,A\r\n/a.mp3\r\n#EXTINF:2,B\r\n/b.mp3\r\n"_b, 0, "2", ""},
        {"prefix alone", "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n#EXTINF:\r\n\\b.mp3\r\n"_b, 1, "4", ""},
        {"fraction", "#EXTM3U\r\n#EXTINF:1.5,A\r\n/a.mp3\r\n"_b, 0, "2", "1.5"},
        {"blank before", "#EXTM3U\r\n#EXTINF: 1,A\r\n/a.mp3\r\n"_b, 0, "2", " 1"},
        {"past 32 bits", "#EXTM3U\r\n#EXTINF:1,A\r\n/a.mp3\r\n#EXTINF:2147483648,B\r\n/b.mp3\r\n"_b, 1, "4",
         "2147483648"},
    };
    for (const BadLengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        list().Append(rec(9));
        const QString file = write("bad.m3u", c.text);
        EXPECT_EQ(list().LoadM3U(file), c.loaded);
        EXPECT_EQ(list().Count(), c.loaded);
        expectConsistent(c.name);
        EXPECT_EQ(messages(), QStringList{"The playlist file %1 has a bad length on line %2: \"%3\". Loading "
                                          "stopped there."_q.arg(file, QString::fromLatin1(c.line),
                                                                 QString::fromLatin1(c.field))});
        EXPECT_TRUE(dialogs.driveAsks.isEmpty()); // the entry ended before its path was looked at
    }
    // A load that stopped before any entry leaves a real placeholder: the next entry fills row 0.
    ASSERT_EQ(list().LoadM3U(write("bad.m3u", cases[1].text)), 0);
    // After a load that read nothing, the blank row is taken by the first appended entry instead
    // of a second row being added.
    list().Append(rec(1));
    EXPECT_EQ(list().Count(), 1);
    EXPECT_EQ(grid().RowCount(), 1);
}

TEST_F(PlaylistFilesTest, AFileThatCannotBeReadIsReported) {
    // A folder named like a playlist cannot be read as one, just like a missing file. Each failure
    // gives one message that starts with the file name; the system's reason follows it.
    QDir(QString::fromStdString(dir.dir())).mkdir("folder.m3u"_q);
    const QString cases[] = {path("missing.m3u"), path("folder.m3u")};
    for (const QString& file : cases) {
        for (const bool m3u : {true, false}) {
            SCOPED_TRACE(file.toStdString() + (m3u ? " as M3U" : " as CSV"));
            dialogs.shown.clear();
            list().Append(rec(9));
            EXPECT_EQ(m3u ? list().LoadM3U(file) : list().LoadCSV(file), 0);
            expectConsistent("unreadable");
            ASSERT_EQ(messages().size(), 1);
            EXPECT_TRUE(messages()[0].startsWith("The playlist file %1 could not be read: "_q.arg(file)))
                << messages()[0].toStdString();
        }
    }
}

// Only a regular file of a sane size is read: a FIFO would block the window until a writer came, a
// device would fill the memory. Read without the bound, the large file would load nothing silently.
TEST_F(PlaylistFilesTest, ListsThatAreNotRegularFilesOrAreHugeAreRefused) {
    // The size is one byte past 256 MB, the largest size the readers accept.
    const QString huge = path("huge.m3u");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize((qint64{256} << 20) + 1)); // sparse: no disk is used
    }
    const QString fifo = path("fifo.m3u");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The links lead to devices, so the file that is finally opened is not a regular file even
    // though the name is an ordinary link.
    ASSERT_TRUE(QFile::link("/dev/zero"_q, path("zero.m3u")));
    ASSERT_TRUE(QFile::link("/dev/urandom"_q, path("random.csv")));
    const struct {
        QString file;
        const char* reason;
    } cases[] = {
        {huge, "It is larger than 256 MB"},
        {fifo, "It is not a regular file"},
        {path("zero.m3u"), "It is not a regular file"},
        {path("random.csv"), "It is not a regular file"},
    };
    for (const auto& c : cases) {
        for (const bool m3u : {true, false}) {
            SCOPED_TRACE(c.file.toStdString() + (m3u ? " as M3U" : " as CSV"));
            dialogs.shown.clear();
            list().Append(rec(9));
            EXPECT_EQ(m3u ? list().LoadM3U(c.file) : list().LoadCSV(c.file), 0);
            expectConsistent("refused");
            ASSERT_EQ(messages(), QStringList{"The playlist file %1 could not be read: %2."_q.arg(
                                      c.file, QString::fromLatin1(c.reason))});
        }
    }
    // Open names the file once, with the reason; the list is left empty.
    dialogs.shown.clear();
    // Opening from the window goes through the same check, showing one message and leaving the
    // list empty.
    window->OpenPlaylistFile(fifo);
    EXPECT_EQ(messages().size(), 1);
    EXPECT_EQ(list().Count(), 0);
}

TEST_F(PlaylistFilesTest, AFailedSaveKeepsWhatWasThereAndTheChangedMark) {
    TDBRec r;
    r.FileName = "/a.mp3"_q;
    list().Append(r);
    QDir(QString::fromStdString(dir.dir())).mkdir("taken"_q);
    write("taken/keep.txt", "kept"_b);
    const QString notADir = write("plain", "x"_b);
    // One target is an existing folder, the other a path under a regular file; neither can be
    // written.
    const QString cases[] = {path("taken"), notADir + "/list.m3u"_q};
    for (const QString& target : cases) {
        for (const bool m3u : {true, false}) {
            SCOPED_TRACE(target.toStdString() + (m3u ? " as M3U" : " as CSV"));
            dialogs.shown.clear();
            EXPECT_FALSE(m3u ? list().SaveM3U(target) : list().SaveCSV(target));
            EXPECT_TRUE(list().Modified());
            EXPECT_EQ(lampOf(window->imgSave), "RedOn");
            ASSERT_EQ(messages().size(), 1);
            EXPECT_TRUE(messages()[0].startsWith("The playlist could not be saved to %1: "_q.arg(target)))
                << messages()[0].toStdString();
        }
    }
    // Neither target's previous contents were touched by the failed saves.
    EXPECT_EQ(read(path("taken/keep.txt")), "kept"_b);
    EXPECT_EQ(read(notADir), "x"_b);
    // Nothing half-written is left beside the targets.
    EXPECT_EQ(QDir(QString::fromStdString(dir.dir())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{"plain"_q, "taken"_q}));
}

TEST_F(PlaylistFilesTest, AWriteThatFailsHalfwayLeavesTheOldListWhole) {
    for (int n = 1; n <= 200; ++n)
        list().Append(rec(n));
    const QByteArray old = "#EXTM3U\r\n#EXTINF:1,Old\r\n/old.mp3\r\n"_b;
    const QString file = write("list.m3u", old);
    // A file size limit makes the write fail as a full disk would.
    rlimit saved{};
    // Lowering RLIMIT_FSIZE to 1024 bytes makes writes of a 200-entry list fail partway. SIGXFSZ
    // is ignored so that exceeding the limit makes the write return an error instead of the signal
    // ending the process.
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool m3uSaved = list().SaveM3U(file);
    const bool csvSaved = list().SaveCSV(file);
    // Limit and handler are restored before any check, so nothing after the two saves runs under
    // the cap.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(m3uSaved);
    EXPECT_FALSE(csvSaved);
    EXPECT_EQ(read(file), old);
    EXPECT_TRUE(list().Modified());
    EXPECT_EQ(messages().size(), 2);
    // Only list.m3u remains among the .m3u names, so no temporary file was left behind by either
    // save.
    EXPECT_EQ(QDir(QString::fromStdString(dir.dir())).entryList(QDir::Files).filter(".m3u"_q),
              QStringList{"list.m3u"_q});
    // Without the limit the same save replaces the old list.
    ASSERT_TRUE(list().SaveM3U(file));
    // Reading back all 200 entries shows the unlimited save replaced the old one-entry list.
    EXPECT_EQ(list().LoadM3U(file), 200);
}

// A full disk is named as the system names it, and the old list stays whole.
TEST_F(PlaylistFilesTest, AFullDiskIsReportedWithTheSystemsReason) {
    // The test is skipped when no small tmpfs can be mounted. Otherwise 400 entries give more
    // bytes than the space left on it.
    FullDisk disk;
    if (!disk.available())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    for (int n = 1; n <= 400; ++n)
        list().Append(rec(n));
    const QByteArray old = "#EXTM3U\r\n#EXTINF:1,Old\r\n/old.mp3\r\n"_b;
    const QString file = disk.path("list.m3u");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    // Room for part of the list: the system takes some bytes, then fails.
    disk.fill(8192);
    for (const bool m3u : {true, false}) {
        SCOPED_TRACE(m3u ? "M3U" : "CSV");
        dialogs.shown.clear();
        EXPECT_FALSE(m3u ? list().SaveM3U(file) : list().SaveCSV(file));
        ASSERT_EQ(messages().size(), 1);
        // The message ends with the system's own text for a full disk.
        EXPECT_TRUE(messages()[0].endsWith(": No space left on device."_q)) << messages()[0].toStdString();
        EXPECT_EQ(read(file), old);
    }
}

// ---- Robustness ------------------------------------------------------------------------------------

TEST_F(PlaylistFilesTest, AnyBytesLeaveTheStoreConsistent) {
    // Two seeds, one M3U and one CSV, are mutated with characters that matter to both readers.
    // Every fifth round uses up to 199 random bytes instead. Every file is read both as M3U and as
    // CSV, and after each read the store must be consistent. A successful M3U read must survive a
    // save and reload with the same paths and lengths. The fixed seed makes the rounds repeatable,
    // and the context carries the bytes in hex.
    const QByteArray seeds[] = {
        "#EXTM3U\r\n#EXTINF:245,Morning Song,Skip\r\n/music/a.mp3\r\n#EXTINF:-1,B\r\n\\Music\\b.mp3\r\n"
        "#EXTINF:3,C\xE9\r\n/c\xC3\xA9.mp3\r\n"_b,
        "1,Morning Song,245,/music/a.mp3,Skip\r\n2,B,abc,/b.mp3\r\n3,C\xE9,3,/c.mp3\r\n"_b,
    };
    const char alphabet[] = {',', '\r', '\n', '\0', '\\',   '#',    '-',
                             '0', '9',  ':',  'A',  '\xE9', '\xC3', '\xFF'};
    std::mt19937 random(20240611);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const QString file = path("fuzz");
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        if (round % 5 == 0) {
            bytes.resize(pick(200));
            for (char& b : bytes)
                b = static_cast<char>(pick(256));
        } else {
            bytes = seeds[round % 2];
            // One to six edits: insert a character, replace one, remove up to 8 bytes, or copy a
            // slice of up to 39 bytes to the position.
            for (int k = 1 + pick(6); k > 0; --k) {
                // The position may equal the size, which appends; a replacement then does nothing.
                const int at = pick(static_cast<int>(bytes.size()) + 1);
                const char c = alphabet[pick(sizeof alphabet)];
                switch (pick(4)) {
                case 0:
                    bytes.insert(at, c);
                    break;
                case 1:
                    if (at < bytes.size())
                        bytes[at] = c;
                    break;
                case 2:
                    bytes.remove(at, 1 + pick(8));
                    break;
                default:
                    bytes.insert(at, bytes.mid(pick(static_cast<int>(bytes.size())), pick(40)));
                }
            }
        }
        write("fuzz", bytes);
        const std::string context = "round " + std::to_string(round) + ": " + bytes.toHex().toStdString();

        const int32_t m3u = list().LoadM3U(file);
        ASSERT_GE(m3u, -1) << context;
        // A result of -1 (no valid header) leaves the store empty, just as 0 does.
        ASSERT_EQ(std::max(m3u, 0), list().Count()) << context;
        expectConsistent(context);
        if (m3u > 0) {
            // What was read is written and read back alike: same paths and lengths.
            QStringList paths, lengths;
            for (int r = 0; r < list().Count(); ++r) {
                paths << grid().Cell(TDatabase::ColFileName, r);
                lengths << grid().Cell(TDatabase::ColLength, r);
            }
            ASSERT_TRUE(list().SaveM3U(path("again.m3u"))) << context;
            ASSERT_EQ(list().LoadM3U(path("again.m3u")), m3u) << context;
            for (int r = 0; r < list().Count(); ++r) {
                ASSERT_EQ(grid().Cell(TDatabase::ColFileName, r), paths[r]) << context;
                ASSERT_EQ(grid().Cell(TDatabase::ColLength, r), lengths[r]) << context;
            }
        }

        const int32_t csv = list().LoadCSV(file);
        ASSERT_EQ(csv, list().Count()) << context;
        expectConsistent(context);
        // Stops at the first failing round instead of reporting up to 2000 more.
        if (HasFailure())
            return;
    }
}

// ---- The media drive form --------------------------------------------------------------------------

TEST_F(PlaylistFilesTest, MediaDriveFormLayout) {
    // One reading: another test may mount or unmount a volume between two.
    const QStringList roots = TMediaDriveForm::VolumeRoots();
    ASSERT_FALSE(roots.isEmpty());
    // The form gets the window as parent, the root to preselect (the last one here) and the list
    // of roots. The combo box must list the roots in that order with the preselected one current.
    TMediaDriveForm form(window.get(), roots.last(), roots);
    EXPECT_EQ(form.windowTitle(), "Specify Media Drive Letter"_q);
    EXPECT_EQ(form.font().family(), "Tahoma"_q);
    EXPECT_EQ(form.Label1->pos(), QPoint(41, 24));
    EXPECT_EQ(form.Label1->text(), "Please choose the drive that contains  your MP3 files:"_q);
    EXPECT_EQ(form.DriveComboBox1->pos(), QPoint(105, 56));
    EXPECT_EQ(form.DriveComboBox1->width(), 145);
    EXPECT_EQ(form.btnOK->geometry(), QRect(137, 128, 75, 25));
    EXPECT_EQ(form.btnOK->text(), "OK"_q);
    QStringList listed;
    for (int i = 0; i < form.DriveComboBox1->count(); ++i)
        listed << form.DriveComboBox1->itemText(i);
    EXPECT_EQ(listed, roots);
    EXPECT_EQ(form.DriveComboBox1->currentText(), roots.last());

    window->show();
    form.show();
    // Once shown, the frame must be 347 by 240, and its center may lie at most 2 pixels (summing
    // both axes) from the window's center.
    EXPECT_EQ(form.frameGeometry().size(), QSize(347, 240));
    const QPoint offset = form.frameGeometry().center() - window->frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(PlaylistFilesTest, TheRealDialogsRunTheFormAndOnlyOkChooses) {
    // These are the dialogs the program uses outside the tests, so ChooseMediaDrive really runs
    // the form.
    QtDialogs real(window.get());
    const QString start = TMediaDriveForm::VolumeRoots().first();
    for (const bool ok : {true, false}) {
        // ChooseMediaDrive blocks in the form's own event loop, so the click is queued beforehand.
        // The zero-delay timer fires inside that loop, finds the visible form, and either clicks
        // OK or rejects it.
        QTimer::singleShot(0, [ok] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* form = qobject_cast<TMediaDriveForm*>(w); form && form->isVisible())
                    ok ? form->btnOK->click() : form->reject();
        });
        const QString chosen = real.ChooseMediaDrive(start);
        // OK returns the preselected root, while rejecting returns a null string, which callers
        // can tell apart from any chosen root.
        EXPECT_EQ(chosen.isNull(), !ok);
        EXPECT_EQ(chosen, ok ? start : QString());
    }
}

} // namespace
