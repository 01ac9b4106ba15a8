/*
 * Checks the playlist window's file commands (New, Open, Save As, quick save, adding media files
 * and the current file), the edit and cursor buttons with their auto-repeat timer, and closing,
 * all through scripted dialogs that answer for the user. Each test queues yes/no answers and
 * file-dialog results in dialogs, calls a window handler, then compares the questions, messages
 * and file-dialog kinds shown, the files left on disk, and the list's entries, cursor and modified
 * flag. m3uOf and csvOf build the exact bytes expected for entries T1..Tn, so any change to the
 * written formats must change them too. Table-driven tests reuse one window and refill its list
 * between cases.
 */
#include "platform/bevel_box.h"
#include "shell/settings_file.h"
#include "support/playlist_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <functional>

namespace {

using Kind = ScriptedDialogs::Shown::Kind;

// Question text asked before a list with unsaved changes is replaced or cleared.
const QString kUnsaved = QStringLiteral("Your script has not been saved.  Do you want to save it?");

class CommandsTest : public PlaylistTest {
protected:
    // The lists that the program writes for entries T1..Tn of the fixture.
    QByteArray m3uOf(int n) {
        // CRLF line ends throughout; each entry is an EXTINF line, whose number is the duration
        // and is expected to be 60+i for entry i, then the title and path.
        QByteArray out = "#EXTM3U\r\n";
        for (int i = 1; i <= n; ++i)
            out +=
                QStringLiteral("#EXTINF:%1,T%2\r\n%3\r\n").arg(60 + i).arg(i).arg(rec(i).FileName).toUtf8();
        return out;
    }
    QByteArray csvOf(int n) {
        QByteArray out;
        for (int i = 1; i <= n; ++i)
            out += QStringLiteral("%1,T%1,%2,%3\r\n").arg(i).arg(60 + i).arg(rec(i).FileName).toUtf8();
        return out;
    }

    // One window per test (the audio layer starts once): later cases of a test refill its list.
    void refill(int n, int cursor) {
        // Cleared, refilled, cursor set and marked saved, so each case starts from an unmodified
        // list of n entries.
        list().Clear();
        for (int i = 1; i <= n; ++i)
            list().Append(rec(i));
        list().SelectRow(cursor);
        list().MarkSaved();
    }

    // A playlist of n entries with unsaved changes.
    void startModified(int n) {
        // startWith loads n entries unmodified; MarkModified then gives the state that makes
        // commands ask about saving.
        startWith(n);
        list().MarkModified();
    }

    // Names each file dialog shown, in order; any kind other than Save is reported as "open".
    QStringList fileDialogKinds() const {
        QStringList out;
        for (const FileDialogSettings& s : dialogs.fileDialogs)
            out << (s.kind == FileDialogSettings::Save ? QStringLiteral("save") : QStringLiteral("open"));
        return out;
    }
};

// ---- New ----------------------------------------------------------------------------------------

struct NewCase {
    const char* name;
    bool modified;
    // Answers for the yes/no questions, taken in order.
    std::deque<bool> yesNo;
    // Each inner list is what one file dialog returns; with none left, a dialog counts as
    // cancelled.
    std::deque<QStringList> files; // names in the test's directory
    QStringList questions;
    QStringList fileDialogs;
    bool saved; // new.m3u written
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const NewCase& c, std::ostream* os) {
    *os << c.name;
}

class NewTest : public CommandsTest, public ::testing::WithParamInterface<NewCase> {};

TEST_P(NewTest, AsksThenAlwaysClears) {
    const NewCase& c = GetParam();
    startWith(3);
    if (c.modified)
        list().MarkModified();
    // A current file and shown name that New has to clear, so the clearing is visible.
    window->PlaylistFile = path(QStringLiteral("old.m3u"));
    window->pnlScriptname->setText(QStringLiteral("old.m3u"));
    dialogs.yesNoAnswers = c.yesNo;
    for (const QStringList& names : c.files) {
        QStringList paths;
        for (const QString& n : names)
            paths << path(n);
        dialogs.fileAnswers.push_back(paths);
    }

    window->sbNewPlaylistClick();

    EXPECT_EQ(dialogs.texts(Kind::Question), c.questions);
    EXPECT_EQ(fileDialogKinds(), c.fileDialogs);
    // new.m3u exists only when Yes was followed by a chosen name; a cancelled save writes nothing.
    EXPECT_EQ(QFileInfo::exists(path(QStringLiteral("new.m3u"))), c.saved);
    if (c.saved) {
        EXPECT_EQ(read(path(QStringLiteral("new.m3u"))), m3uOf(3));
    }
    // Whatever the answers, the list ends empty, unmodified and without a current file, and no
    // message is shown.
    EXPECT_TRUE(window->PlaylistFile.isEmpty());
    EXPECT_TRUE(window->pnlScriptname->text().isEmpty());
    EXPECT_TRUE(list().IsEmpty());
    EXPECT_FALSE(list().Modified());
    EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
}

// YesThenCancel queues no file answer, so its save dialog comes back empty; New still clears the
// list.
INSTANTIATE_TEST_SUITE_P(
    Flows, NewTest,
    ::testing::Values(NewCase{"Unchanged", false, {}, {}, {}, {}, false},
                      NewCase{"No", true, {false}, {}, {kUnsaved}, {}, false},
                      NewCase{"YesThenCancel", true, {true}, {}, {kUnsaved}, {QStringLiteral("save")}, false},
                      NewCase{"YesThenSaved",
                              true,
                              {true},
                              {{QStringLiteral("new.m3u")}},
                              {kUnsaved},
                              {QStringLiteral("save")},
                              true}),
    [](const ::testing::TestParamInfo<NewCase>& p) { return std::string(p.param.name); });

// ---- Open ---------------------------------------------------------------------------------------

TEST_F(CommandsTest, OpenLoadsTheChosenListAndTakesItsFolder) {
    const QString sub = path(QStringLiteral("lists"));
    ASSERT_TRUE(QDir().mkpath(sub));
    start();
    const QString csv = write(QStringLiteral("lists/b.csv"), csvOf(2));
    const QString m3uPath = write(QStringLiteral("lists/a.m3u"), m3uOf(2));
    // An unrelated starting folder: the first dialog must open there, the second in the folder of
    // the list opened first.
    window->PlaylistDir = QStringLiteral("/somewhere/");

    // M3U then CSV into the same window; both hold T1 and T2 and the titles stay two, so an open
    // replaces the list rather than adding to it.
    for (const QString& chosen : {m3uPath, csv}) {
        SCOPED_TRACE(chosen.toStdString());
        dialogs.fileAnswers.push_back({chosen});
        window->sbOpenPlaylistClick();
        EXPECT_EQ(titles(), (QStringList{QStringLiteral("T1"), QStringLiteral("T2")}));
        EXPECT_EQ(window->PlaylistFile, chosen);
        // The playlist folder becomes the chosen file's folder with a trailing slash.
        EXPECT_EQ(window->PlaylistDir, sub + QLatin1Char('/'));
        EXPECT_EQ(window->pnlScriptname->text(), QFileInfo(chosen).fileName());
    }
    ASSERT_EQ(dialogs.fileDialogs.size(), 2u);
    EXPECT_EQ(dialogs.fileDialogs[0].initialDir, QStringLiteral("/somewhere/"));
    EXPECT_EQ(dialogs.fileDialogs[0].kind, FileDialogSettings::Open);
    EXPECT_EQ(dialogs.fileDialogs[1].initialDir, sub + QLatin1Char('/'));
    EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
    EXPECT_TRUE(dialogs.texts(Kind::Question).isEmpty());
}

TEST_F(CommandsTest, OpenWithUnsavedChangesYesSavesAndOpensNothing) {
    // With a current file the quick save writes it at once.
    startModified(2);
    const QString current = path(QStringLiteral("cur.m3u"));
    window->PlaylistFile = current;
    // A file answer is queued but must stay unused: Yes saves to the current file and then no open
    // dialog follows.
    dialogs.yesNoAnswers = {true};
    dialogs.fileAnswers.push_back({write(QStringLiteral("other.m3u"), m3uOf(1))});
    window->sbOpenPlaylistClick();
    EXPECT_EQ(dialogs.texts(Kind::Question), QStringList{kUnsaved});
    EXPECT_TRUE(dialogs.fileDialogs.empty());
    // The quick save writes M3U, cur.m3u's extension, and the list is not replaced.
    EXPECT_EQ(read(current), m3uOf(2));
    EXPECT_EQ(list().Count(), 2);
    EXPECT_EQ(window->PlaylistFile, current);
}

TEST_F(CommandsTest, OpenWithUnsavedChangesYesAsksForANameWhenThereIsNoFile) {
    startModified(2);
    // With no current file, Yes leads to a Save As dialog; no answer is queued, so it is cancelled
    // and the list stays modified.
    dialogs.yesNoAnswers = {true}; // the save dialog is then cancelled
    window->sbOpenPlaylistClick();
    EXPECT_EQ(fileDialogKinds(), QStringList{QStringLiteral("save")});
    EXPECT_EQ(list().Count(), 2);
    EXPECT_TRUE(list().Modified());
    EXPECT_TRUE(window->PlaylistFile.isEmpty());
}

TEST_F(CommandsTest, OpenWithUnsavedChangesNoOpensAndCancelChangesNothing) {
    startModified(2);
    dialogs.yesNoAnswers = {false};
    // No goes straight to the open dialog, which is cancelled, so the list of two stays.
    window->sbOpenPlaylistClick();
    EXPECT_EQ(fileDialogKinds(), QStringList{QStringLiteral("open")});
    EXPECT_EQ(list().Count(), 2);
    EXPECT_TRUE(window->PlaylistFile.isEmpty());
    EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
}

TEST_F(CommandsTest, OpenRefusesOtherTypesAndChangesNothing) {
    startWith(2);
    window->PlaylistFile = path(QStringLiteral("cur.m3u"));
    window->PlaylistDir = QStringLiteral("/somewhere/");
    // list.txt holds a valid M3U, so the refusal rests on the extension alone.
    dialogs.fileAnswers.push_back({write(QStringLiteral("list.txt"), m3uOf(1))});
    window->sbOpenPlaylistClick();
    EXPECT_EQ(dialogs.texts(Kind::Message),
              QStringList{QStringLiteral("list.txt is an invalid file type.  Aborting.")});
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("T1"), QStringLiteral("T2")}));
    EXPECT_EQ(window->PlaylistFile, path(QStringLiteral("cur.m3u")));
    EXPECT_EQ(window->PlaylistDir, QStringLiteral("/somewhere/"));
}

// A file that cannot be read says why, once; the general "Error opening" would only repeat it.
TEST_F(CommandsTest, AnUnreadablePlaylistGivesOneMessage) {
    startWith(2);
    // A folder named like a playlist, so the extension passes and the read itself fails.
    QDir(QString::fromStdString(dir.dir())).mkdir(QStringLiteral("folder.m3u"));
    for (const char* name : {"folder.m3u", "missing.csv"}) {
        SCOPED_TRACE(name);
        dialogs.shown.clear();
        const QString p = path(name);
        dialogs.fileAnswers.push_back({p});
        window->sbOpenPlaylistClick();
        const QStringList messages = dialogs.texts(Kind::Message);
        // One message only; its exact end is left to the reader's error text, so only the start is
        // compared.
        ASSERT_EQ(messages.size(), 1) << messages.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(messages[0].startsWith(QStringLiteral("The playlist file %1 could not be read: ").arg(p)))
            << messages[0].toStdString();
        // The chosen path becomes current even though nothing could be read.
        EXPECT_EQ(window->PlaylistFile, p);
    }
}

TEST_F(CommandsTest, AFailedLoadIsReportedAndTheFileBecomesCurrentAllTheSame) {
    startWith(2);
    for (const char* name : {"bad.m3u", "empty.csv"}) {
        SCOPED_TRACE(name);
        dialogs.shown.clear();
        // The same non-list line in both forms: the load fails, the list ends empty, yet the file
        // becomes current and its name is shown.
        const QString p = write(QString::fromLatin1(name), "not a list\r\n");
        dialogs.fileAnswers.push_back({p});
        window->sbOpenPlaylistClick();
        EXPECT_EQ(dialogs.texts(Kind::Message),
                  QStringList{QStringLiteral("Error opening script file ") + QString::fromLatin1(name)});
        EXPECT_EQ(window->PlaylistFile, p);
        EXPECT_EQ(window->pnlScriptname->text(), QString::fromLatin1(name));
        EXPECT_TRUE(list().IsEmpty());
    }
}

// Open compares the extension in small letters, the saves compare it exactly.
TEST_F(CommandsTest, CapitalM3UOpensButIsNeverSaved) {
    start();
    const QByteArray original = m3uOf(2);
    const QString upper = write(QStringLiteral("LIST.M3U"), original);
    dialogs.fileAnswers.push_back({upper});
    window->sbOpenPlaylistClick();
    ASSERT_EQ(list().Count(), 2);
    EXPECT_EQ(window->PlaylistFile, upper);

    list().MarkModified();
    dialogs.shown.clear();
    // Quick save on LIST.M3U: the message shows, no file dialog opens and the list stays modified.
    window->QuickSave();
    EXPECT_EQ(dialogs.texts(Kind::Message), QStringList{QStringLiteral("Cannot save to .M3U file type.")})
        << "a save that cannot happen is said";
    EXPECT_TRUE(dialogs.texts(Kind::File).isEmpty());
    EXPECT_TRUE(list().Modified());
    dialogs.shown.clear();

    // Save As onto the same name: the overwrite question comes first, Yes is given, then the type
    // is refused.
    dialogs.yesNoAnswers = {true};
    dialogs.fileAnswers.push_back({upper});
    // A third entry, so an overwrite would show in the file's bytes.
    list().Append(rec(3));
    window->SavePlaylistAs();
    EXPECT_EQ(dialogs.texts(Kind::Question),
              QStringList{QStringLiteral("LIST.M3U exists. Do you want to overwrite it?")});
    EXPECT_EQ(dialogs.texts(Kind::Message), QStringList{QStringLiteral("Cannot save to .M3U file type.")});
    EXPECT_EQ(read(upper), original);
    EXPECT_EQ(window->PlaylistFile, upper);
    EXPECT_EQ(window->pnlScriptname->text(), QStringLiteral("LIST.M3U"));
}

// ---- Save as and quick save -----------------------------------------------------------------------

TEST_F(CommandsTest, SaveAsOnAnEmptyPlaylistShowsNoDialog) {
    start();
    window->SavePlaylistAs();
    EXPECT_EQ(dialogs.texts(Kind::Message),
              QStringList{QStringLiteral("No script file is loaded.  There is nothing to save.")});
    EXPECT_TRUE(dialogs.fileDialogs.empty());
}

TEST_F(CommandsTest, SaveAsWritesTheChosenFormAndMakesItCurrent) {
    // The "noext" case shows a name without extension is written as M3U.
    struct Case {
        const char* chosen;
        bool csv;
    } cases[] = {{"x.m3u", false}, {"x.csv", true}, {"noext", false}};
    startWith(2);
    // A fixed starting folder that Save As must use and keep.
    window->PlaylistDir = QStringLiteral("/lists/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        list().MarkModified();
        const QString p = path(QString::fromLatin1(c.chosen));
        dialogs.fileAnswers.push_back({p});
        window->sbSavePlaylistClick();
        EXPECT_EQ(read(p), (c.csv ? csvOf(2) : m3uOf(2)));
        EXPECT_FALSE(list().Modified());
        EXPECT_EQ(window->PlaylistFile, p);
        EXPECT_EQ(window->pnlScriptname->text(), QString::fromLatin1(c.chosen));
        EXPECT_EQ(window->PlaylistDir, QStringLiteral("/lists/")) << "Save As leaves the folder";
    }
    EXPECT_TRUE(dialogs.texts(Kind::Question).isEmpty());
    EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
    const FileDialogSettings& last = dialogs.fileDialogs.back();
    EXPECT_EQ(last.kind, FileDialogSettings::Save);
    EXPECT_EQ(last.initialDir, QStringLiteral("/lists/"));
    // The last dialog opens while x.csv, saved in the case before, is current, so x.csv is its
    // suggested name.
    EXPECT_EQ(last.fileName, QStringLiteral("x.csv")) << "the current file's name without folder";
}

TEST_F(CommandsTest, SaveAsOntoAnExistingFileAsksAndNoKeepsEverything) {
    startWith(2);
    const QString current = path(QStringLiteral("cur.m3u"));
    window->PlaylistFile = current;
    // Content that only survives if nothing is written.
    const QString existing = write(QStringLiteral("old.m3u"), "keep me");
    dialogs.fileAnswers.push_back({existing});
    dialogs.yesNoAnswers = {false};
    window->SavePlaylistAs();
    EXPECT_EQ(dialogs.texts(Kind::Question),
              QStringList{QStringLiteral("old.m3u exists. Do you want to overwrite it?")});
    EXPECT_EQ(read(existing), QByteArray("keep me"));
    EXPECT_EQ(window->PlaylistFile, current);
    EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
}

TEST_F(CommandsTest, QuickSaveWritesTheCurrentFormWithoutAsking) {
    startModified(2);
    // The file holds "old"; the CSV form is chosen by the extension, not by the content.
    const QString csv = write(QStringLiteral("cur.csv"), "old");
    window->PlaylistFile = csv;
    window->QuickSave();
    EXPECT_EQ(read(csv), csvOf(2));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(list().Modified());

    // A name without extension is written as M3U, as Save As wrote it.
    list().MarkModified();
    // A current file without extension, written as M3U with no dialog.
    const QString bare = write(QStringLiteral("bare"), "old");
    window->PlaylistFile = bare;
    window->QuickSave();
    EXPECT_EQ(read(bare), m3uOf(2));
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(list().Modified());
}

TEST_F(CommandsTest, QuickSaveWithoutAFileRunsSaveAs) {
    startModified(2);
    // The chosen .csv name decides the form, so the Save As started by quick save writes CSV.
    const QString p = path(QStringLiteral("new.csv"));
    dialogs.fileAnswers.push_back({p});
    window->QuickSave();
    EXPECT_EQ(fileDialogKinds(), QStringList{QStringLiteral("save")});
    EXPECT_EQ(read(p), csvOf(2));
    EXPECT_EQ(window->PlaylistFile, p);
}

// Quick save never skips in silence, also when it runs from the question at close.
TEST_F(CommandsTest, AQuickSaveThatCannotHappenSaysSo) {
    struct Case {
        const char* name;
        const char* current;
        int entries;
        const char* message;
    } cases[] = {
        {"capital extension", "LIST.M3U", 2, "Cannot save to .M3U file type."},
        {"other extension", "list.txt", 2, "Cannot save to .txt file type."},
        {"empty list", "cur.m3u", 0, "No script file is loaded.  There is nothing to save."},
    };
    // One window for all cases; refill gives each its entries, from none to two.
    startWith(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refill(c.entries, 0);
        list().MarkModified();
        // "keep me" stays only if quick save writes nothing; the file exists so a refused write is
        // not mistaken for a missing one.
        const QString current = write(QString::fromLatin1(c.current), "keep me");
        window->PlaylistFile = current;
        dialogs.shown.clear();
        window->QuickSave();
        EXPECT_EQ(dialogs.texts(Kind::Message), QStringList{QString::fromLatin1(c.message)});
        EXPECT_TRUE(dialogs.texts(Kind::File).isEmpty());
        EXPECT_EQ(read(current), QByteArray("keep me"));
    }
    // Yes at close: the message comes before the window goes.
    refill(2, 0);
    list().MarkModified();
    // Capital M3U as the current file at close, with Yes queued: close still returns true, and the
    // refusal message is shown before the window goes.
    window->PlaylistFile = path("LIST.M3U");
    dialogs.shown.clear();
    dialogs.yesNoAnswers = {true};
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.texts(Kind::Message), QStringList{QStringLiteral("Cannot save to .M3U file type.")});
}

TEST(SaveScriptFileTypeChange, PutsTheChosenTypesExtension) {
    const struct {
        int index;
        const char* name;
        const char* renamed;
    } cases[] = {{1, "list.csv", "list.m3u"}, {2, "list.m3u", "list.csv"},
                 {2, "list", "list.csv"},     {1, "list", "list.m3u"},
                 {2, "a.b.m3u", "a.b.csv"},   {1, "list.", "list.m3u"},
                 {2, ".m3u", ".csv"},         {2, "", ""}};
    // Index 1 gives .m3u and 2 gives .csv; only the last extension is replaced (a.b.m3u becomes
    // a.b.csv), a bare dot gains one, and an empty name stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(TMain::SaveScriptFileTypeChange(c.index, QString::fromLatin1(c.name)),
                  QString::fromLatin1(c.renamed))
            << c.index << " " << c.name;
}

// ---- Adding files ---------------------------------------------------------------------------------

TEST(TitleFromFileName, DropsOnlyAThreeLetterExtension) {
    const struct {
        const char* name;
        const char* title;
    } cases[] = {{"Song.mp3", "Song"}, {"A.B.wav", "A.B"}, {"Song.flac", "Song.flac"},
                 {"Song", "Song"},     {"abc", "abc"},     {"", ""},
                 {".mp3", ""},         {"x.ab", "x.ab"}};
    // Only a dot and three letters at the end are dropped: Song.flac and x.ab keep theirs, and
    // .mp3 alone gives an empty title.
    for (const auto& c : cases)
        EXPECT_EQ(TMain::TitleFromFileName(QString::fromLatin1(c.name)), QString::fromLatin1(c.title))
            << c.name;
}

class LengthTest : public CommandsTest {
protected:
    // A 16-bit PCM WAV of the given frames; a failed write is reported but the path is returned
    // anyway.
    QString wav(const QString& name, int rate, int channels, int64_t frames) {
        const QString p = path(name);
        EXPECT_TRUE(fixtures::writeWav(p.toStdString(), fixtures::sine(440, 0.5, rate, channels, frames),
                                       rate, channels, fixtures::WavFormat::Pcm16));
        return p;
    }
};

TEST_F(LengthTest, RoundsThePositionOfTheLastByte) {
    start();
    const struct {
        const char* name;
        int rate;
        int channels;
        int64_t frames;
        int32_t seconds;
    } cases[] = {
        {"a.wav", 44100, 2, 110250, 2}, // 2.5 s less one byte
        {"b.wav", 44100, 2, 158760, 4}, // 3.6 s
        {"c.wav", 8001, 1, 20003, 2},   // last byte at exactly 2.5 s: halves go to the even side
        {"d.wav", 8001, 1, 28004, 4},   // exactly 3.5 s
        {"e.wav", 44100, 1, 1, 0},      // one frame
    };
    // Seconds are the last byte's position rounded half to even: a.wav is 110250 × 4 = 441000
    // bytes, last byte 440999 / 176400 ≈ 2.49999, so 2.
    for (const auto& c : cases)
        EXPECT_EQ(TMain::TrackLengthSeconds(wav(QString::fromLatin1(c.name), c.rate, c.channels, c.frames)),
                  c.seconds)
            << c.name;
    // A missing file, 4000 bytes of junk and an empty file each give length 0.
    EXPECT_EQ(TMain::TrackLengthSeconds(path(QStringLiteral("missing.wav"))), 0);
    EXPECT_EQ(TMain::TrackLengthSeconds(write(QStringLiteral("junk.mp3"), QByteArray(4000, 'x'))), 0);
    EXPECT_EQ(TMain::TrackLengthSeconds(write(QStringLiteral("empty.wav"), {})), 0);
}

TEST_F(LengthTest, AddingFilesLeavesOutMissingOnesAndEndsOnTheLast) {
    startWith(1);
    const QString sub = path(QStringLiteral("music"));
    ASSERT_TRUE(QDir().mkpath(sub));
    window->MediaDir = QStringLiteral("/before/");
    const QString a = wav(QStringLiteral("music/First Song.wav"), 44100, 2, 110250);
    const QString junk = write(QStringLiteral("junk.mp3"), QByteArray(4000, 'x'));
    const QString b = wav(QStringLiteral("B.side.wav"), 44100, 2, 158760);
    // Four answers: gone.wav does not exist and is left out; junk.mp3 exists and is added with
    // length 0.
    dialogs.fileAnswers.push_back({a, path(QStringLiteral("gone.wav")), junk, b});

    window->sbOpenFilesClick();

    // Titles come from file names through TitleFromFileName, added after the existing T1.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("T1"), QStringLiteral("First Song"),
                                     QStringLiteral("junk"), QStringLiteral("B.side")}));
    const struct {
        int row;
        QString file;
        int32_t length;
    } expected[] = {{1, a, 2}, {2, junk, 0}, {3, b, 4}};
    for (const auto& e : expected) {
        TDBRec r;
        list().GetRecord(e.row, r);
        EXPECT_EQ(r.FileName, e.file);
        EXPECT_EQ(r.Length, e.length) << e.row;
        EXPECT_TRUE(r.Tag.isEmpty());
    }
    // The cursor ends on the last added row, 3.
    EXPECT_EQ(list().CurrentIndex(), 3);
    EXPECT_TRUE(list().Modified());
    // MediaDir follows the folder of the first chosen file, music, not that of the later ones.
    EXPECT_EQ(window->MediaDir, sub + QLatin1Char('/'));
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].initialDir, QStringLiteral("/before/"));
    EXPECT_TRUE(dialogs.fileDialogs[0].multiSelect);
    EXPECT_TRUE(dialogs.texts(Kind::Message).isEmpty());
}

TEST_F(CommandsTest, CancellingTheMediaDialogChangesNothing) {
    startWith(1);
    window->MediaDir = QStringLiteral("/before/");
    // No file answer is queued, so the media dialog is cancelled.
    window->sbOpenFilesClick();
    EXPECT_EQ(list().Count(), 1);
    EXPECT_FALSE(list().Modified());
    EXPECT_EQ(window->MediaDir, QStringLiteral("/before/"));
}

// Paths are kept whole however long: only the settings file's copy has a limit. A cut name would
// lose its ".m3u", and a quick save would have nowhere to go.
TEST_F(CommandsTest, LongFoldersAndNamesAreKeptWhole) {
    start();
    // Nested folders, so the path is long without any single name being too long.
    QString rel;
    // Adds 27-character folder names until the relative path reaches 300 characters.
    while (rel.size() < 300)
        rel += QStringLiteral("folder-name-of-some-length/");
    ASSERT_TRUE(QDir().mkpath(path(rel)));
    const QString listPath = write(rel + QStringLiteral("a.m3u"), m3uOf(1));
    const QString media = write(rel + QStringLiteral("a.wav"), "x");
    // The first answer goes to the open dialog, the second to the media dialog.
    dialogs.fileAnswers = {{listPath}, {media}};
    window->sbOpenPlaylistClick();
    window->sbOpenFilesClick();
    EXPECT_EQ(window->PlaylistFile, listPath);
    // chopped drops the trailing slash of rel; the folder is then compared with one slash added
    // back.
    const QString folder = path(rel.chopped(1)) + QLatin1Char('/');
    EXPECT_EQ(window->PlaylistDir, folder);
    EXPECT_EQ(window->MediaDir, folder);
    EXPECT_EQ(window->pnlScriptname->text(), QStringLiteral("a.m3u"));

    ASSERT_TRUE(list().Modified()) << "a file was added";
    dialogs.shown.clear();
    window->QuickSave();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(list().Modified());
    // a.wav holds only "x", so its entry is written with length 0 and title "a" after the original
    // entry.
    EXPECT_EQ(read(listPath), m3uOf(1) + QStringLiteral("#EXTINF:0,a\r\n%1\r\n").arg(media).toUtf8());
}

TEST_F(CommandsTest, AddCurrentFileOnlyOutsideThePlaylist) {
    const struct {
        const char* name;
        bool singlePlay;
        HSTREAM stream;
        const char* currentFile;
        bool added;
    } cases[] = {{"playlist track loaded", false, 7, "/m/Track.mp3", false},
                 {"single file playing", true, 7, "/m/Track.mp3", true},
                 {"nothing loaded", false, 0, "/m/Track.mp3", true},
                 {"nothing remembered", false, 0, "", false},
                 {"single play, no file", true, 7, "", false}};
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refill(2, 0);
        window->SinglePlay = c.singlePlay;
        window->CurrentStream = c.stream; // only compared with 0 here
        window->CurrentFile = QString::fromLatin1(c.currentFile);
        window->AddCurrentFile();
        // Cleared at once, so the value 7, which is no real stream, is never left in the window.
        window->CurrentStream = 0;
        // An added entry goes to the end, row 2, with the cursor on it.
        ASSERT_EQ(list().Count(), c.added ? 3 : 2);
        if (!c.added)
            continue;
        TDBRec r;
        list().GetRecord(2, r);
        EXPECT_EQ(r.FileName, QStringLiteral("/m/Track.mp3")) << "no file test";
        EXPECT_EQ(r.Title, QStringLiteral("Track"));
        EXPECT_EQ(r.Length, 0) << "no length scan";
        EXPECT_EQ(list().CurrentIndex(), 2);
        EXPECT_TRUE(list().Modified());
    }
}

// ---- Edit and cursor buttons ----------------------------------------------------------------------

TEST_F(CommandsTest, EditButtonsActOnTheCursorRow) {
    // Cursor on row 1 (T2). Copy takes T2; the paste on the last row puts it before T3; cut at the
    // top removes T1.
    startWith(3, 1);
    window->sbCopyTrackClick();
    window->sbToBottomClick();
    EXPECT_EQ(list().CurrentIndex(), 2);
    window->sbPasteTrackClick();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T2"),
                                     QStringLiteral("T3")}));
    window->sbToTopClick();
    EXPECT_EQ(list().CurrentIndex(), 0);
    window->sbCutTrackClick();
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("T2"), QStringLiteral("T2"), QStringLiteral("T3")}));
}

struct RepeatCase {
    const char* name;
    // Member functions for the button's press and release, called through the window object.
    void (TMain::*press)();
    void (TMain::*release)();
    // The window's repeat flag for this button: 1 after the press, 2 once a tick has served it, 0
    // after release.
    int32_t TMain::*flag;
    int cursor;                     // of five entries
    std::vector<QStringList> after; // the titles after the press and after each of two ticks
    std::vector<int> cursors;
};

// Titles T<n> for the given numbers, in order.
QStringList order(std::initializer_list<int> ns) {
    QStringList out;
    for (int n : ns)
        out << QStringLiteral("T%1").arg(n);
    return out;
}

void PrintTo(const RepeatCase& c, std::ostream* os) {
    *os << c.name;
}

class RepeatTest : public CommandsTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatTest, StepAtPressThenAfter500ThenEvery100UntilRelease) {
    const RepeatCase& c = GetParam();
    startWith(5, c.cursor);
    TMain& w = *window;
    (w.*c.press)();
    EXPECT_EQ(titles(), c.after[0]);
    EXPECT_EQ(list().CurrentIndex(), c.cursors[0]);
    EXPECT_TRUE(w.tmrAutoRepeat.isActive());
    // The first repeat waits 500 ms; each tick then sets the interval to 100 ms.
    EXPECT_EQ(w.tmrAutoRepeat.interval(), 500);
    EXPECT_EQ(w.*c.flag, 1);
    for (size_t tick = 1; tick <= 2; ++tick) {
        w.tmrAutoRepeatTimer();
        EXPECT_EQ(w.tmrAutoRepeat.interval(), 100);
        EXPECT_EQ(w.*c.flag, 2);
        EXPECT_EQ(titles(), c.after[tick]) << "tick " << tick;
        EXPECT_EQ(list().CurrentIndex(), c.cursors[tick]) << "tick " << tick;
    }
    (w.*c.release)();
    EXPECT_FALSE(w.tmrAutoRepeat.isActive());
    EXPECT_EQ(w.*c.flag, 0);
    // Release leaves all four repeat flags at zero.
    EXPECT_EQ(w.RepeatMoveUp + w.RepeatMoveDown + w.RepeatFileUp + w.RepeatFileDown, 0);
}

TEST_P(RepeatTest, AShortClickStepsOnce) {
    const RepeatCase& c = GetParam();
    startWith(5, c.cursor);
    (*window.*c.press)();
    (*window.*c.release)();
    EXPECT_EQ(titles(), c.after[0]);
    EXPECT_EQ(list().CurrentIndex(), c.cursors[0]);
    // Released before any tick: one step only, and the timer is stopped.
    EXPECT_FALSE(window->tmrAutoRepeat.isActive());
}

// Cursor cases move the cursor and leave the titles; file cases move the cursor's entry one row
// per step, and the cursor moves with it.
INSTANTIATE_TEST_SUITE_P(
    Buttons, RepeatTest,
    ::testing::Values(RepeatCase{"CursorDown",
                                 &TMain::sbMoveDownMouseDown,
                                 &TMain::sbMoveDownMouseUp,
                                 &TMain::RepeatMoveDown,
                                 0,
                                 {order({1, 2, 3, 4, 5}), order({1, 2, 3, 4, 5}), order({1, 2, 3, 4, 5})},
                                 {1, 2, 3}},
                      RepeatCase{"CursorUp",
                                 &TMain::sbMoveUpMouseDown,
                                 &TMain::sbMoveUpMouseUp,
                                 &TMain::RepeatMoveUp,
                                 4,
                                 {order({1, 2, 3, 4, 5}), order({1, 2, 3, 4, 5}), order({1, 2, 3, 4, 5})},
                                 {3, 2, 1}},
                      RepeatCase{"FileDown",
                                 &TMain::sbFileDownMouseDown,
                                 &TMain::sbFileDownMouseUp,
                                 &TMain::RepeatFileDown,
                                 0,
                                 {order({2, 1, 3, 4, 5}), order({2, 3, 1, 4, 5}), order({2, 3, 4, 1, 5})},
                                 {1, 2, 3}},
                      RepeatCase{"FileUp",
                                 &TMain::sbFileUpMouseDown,
                                 &TMain::sbFileUpMouseUp,
                                 &TMain::RepeatFileUp,
                                 4,
                                 {order({1, 2, 3, 5, 4}), order({1, 2, 5, 3, 4}), order({1, 5, 2, 3, 4})},
                                 {3, 2, 1}}),
    [](const ::testing::TestParamInfo<RepeatCase>& p) { return std::string(p.param.name); });

// With several flags up, a tick serves the first in the order cursor up, cursor down, file up,
// file down.
TEST_F(CommandsTest, ATickServesTheFirstHeldFlag) {
    // Flags in the order a tick checks them: cursor up, cursor down, file up, file down.
    int32_t TMain::*const flags[] = {&TMain::RepeatMoveUp, &TMain::RepeatMoveDown, &TMain::RepeatFileUp,
                                     &TMain::RepeatFileDown};
    const struct {
        QStringList titles;
        int cursor;
    } steps[] = {{order({1, 2, 3, 4, 5}), 1},
                 {order({1, 2, 3, 4, 5}), 3},
                 {order({1, 3, 2, 4, 5}), 1},
                 {order({1, 2, 4, 3, 5}), 3}};
    start();
    for (size_t first = 0; first < 4; ++first) {
        SCOPED_TRACE(first);
        refill(5, 2);
        for (size_t i = first; i < 4; ++i)
            window.get()->*flags[i] = 1;
        window->tmrAutoRepeatTimer();
        for (size_t i = first; i < 4; ++i) {
            // Only the served flag becomes 2; the others stay 1 and are cleared for the next
            // round.
            EXPECT_EQ(window.get()->*flags[i], i == first ? 2 : 1) << i;
            window.get()->*flags[i] = 0;
        }
        // From cursor 2: up gives 1, down gives 3, file up swaps T3 with T2 (cursor 1), file down
        // swaps T3 with T4 (cursor 3).
        EXPECT_EQ(titles(), steps[first].titles);
        EXPECT_EQ(list().CurrentIndex(), steps[first].cursor);
    }
}

TEST_F(CommandsTest, OneTimerServesAllAndAnyReleaseStopsIt) {
    startWith(5, 2);
    window->sbMoveDownMouseDown();
    window->tmrAutoRepeatTimer();
    window->sbFileUpMouseDown(); // a second button while the first is held starts the delay anew
    EXPECT_EQ(window->tmrAutoRepeat.interval(), 500);
    EXPECT_EQ(window->RepeatMoveDown, 2);
    EXPECT_EQ(window->RepeatFileUp, 1);
    // Releasing file up stops the single timer even though cursor down is still held.
    window->sbFileUpMouseUp();
    EXPECT_FALSE(window->tmrAutoRepeat.isActive());
    EXPECT_EQ(window->RepeatMoveDown, 2) << "only the released button's flag drops";
}

// ---- Closing ----------------------------------------------------------------------------------------

struct CloseCase {
    const char* name;
    bool modified;
    // An empty string means no playlist file, which makes a Yes lead to a Save As dialog.
    const char* current; // empty: no playlist file
    bool answer;
    QStringList fileDialogs;
    bool written;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseTest : public CommandsTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, AsksOnceAndClosesWhatever) {
    const CloseCase& c = GetParam();
    startWith(2);
    if (c.modified)
        list().MarkModified();
    const QString current = *c.current ? path(QString::fromLatin1(c.current)) : QString();
    window->PlaylistFile = current;
    dialogs.yesNoAnswers = {c.answer};
    window->show();
    // Close is expected to succeed in every case, whatever the answer.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(dialogs.texts(Kind::Question),
              c.modified
                  ? QStringList{QStringLiteral(
                        "Your file has not been saved.  Do you want to save it before exiting the program?")}
                  : QStringList{});
    EXPECT_EQ(fileDialogKinds(), c.fileDialogs);
    if (!current.isEmpty()) {
        // The current file exists after close only when it was written.
        EXPECT_EQ(QFileInfo::exists(current), c.written);
    }
    if (c.written) {
        EXPECT_EQ(read(current), m3uOf(2));
    }
}

// YesWithoutFileCancelled queues no file answer, so the save dialog comes back empty and the
// window closes anyway.
INSTANTIATE_TEST_SUITE_P(
    Flows, CloseTest,
    ::testing::Values(CloseCase{"Unchanged", false, "cur.m3u", true, {}, false},
                      CloseCase{"YesQuickSaves", true, "cur.m3u", true, {}, true},
                      CloseCase{"NoDiscards", true, "cur.m3u", false, {}, false},
                      CloseCase{"YesWithoutFileCancelled", true, "", true, {QStringLiteral("save")}, false}),
    [](const ::testing::TestParamInfo<CloseCase>& p) { return std::string(p.param.name); });

// Escape or the box's close button at the quit prompt is no answer: the window stays open with the
// list unsaved and as it was, the settings file unwritten; a later close asks again.
TEST_F(CommandsTest, EscapeAtTheQuitPromptKeepsTheWindowAndTheList) {
    startWith(3, 1);
    list().MarkModified();
    window->PlaylistFile = path("cur.m3u");
    const QStringList before = titles();
    window->show();
    // Questions are answered as Escape, which counts as no answer.
    dialogs.escapeQuestions = true;
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(dialogs.texts(Kind::Question).size(), 1);
    EXPECT_EQ(titles(), before);
    EXPECT_EQ(list().CurrentIndex(), 1);
    EXPECT_TRUE(list().Modified());
    EXPECT_FALSE(QFileInfo::exists(path("cur.m3u")));
    // Neither the list file nor the settings file is written by the refused close.
    EXPECT_FALSE(QFileInfo::exists(path(kSettingsFileName)));

    dialogs.escapeQuestions = false;
    dialogs.yesNoAnswers = {true};
    EXPECT_TRUE(window->close());
    // The count includes the first close's question, since shown was not cleared.
    EXPECT_EQ(dialogs.texts(Kind::Question).size(), 2);
    EXPECT_EQ(read(path("cur.m3u")), m3uOf(3));
}

// Ended by a signal (logout, shutdown): nobody can answer, so nothing is asked and the settings
// file is written; the session manager's earlier request is where the question can still come.
TEST_F(CommandsTest, AnUnattendedCloseAsksNothingAndKeepsTheSettings) {
    startWith(2);
    list().MarkModified();
    window->PlaylistFile = path("cur.m3u");
    window->Volume = 37;
    dialogs.yesNoAnswers = {true};
    window->show();
    // Yes is queued, but nothing is asked, so the list file stays unwritten while the settings
    // file is.
    window->CloseUnattended();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(dialogs.texts(Kind::Question).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("cur.m3u")));
    QFile settings(path(kSettingsFileName));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    SettingsRecord written;
    ReadSettingsRecord(settings, written);
    // The settings record read back holds the volume set before the close.
    EXPECT_EQ(written.volume, 37);
}

TEST_F(CommandsTest, TheSessionsEndAsksAboutAnUnsavedListWhenItMay) {
    for (const bool mayAsk : {false, true}) {
        SCOPED_TRACE(mayAsk ? "may ask" : "may not ask");
        startWith(2);
        list().MarkModified();
        window->PlaylistFile = path("cur.m3u");
        dialogs.yesNoAnswers = {true};
        // Only when asking is allowed is the question put; Yes then writes cur.m3u and the list is
        // no longer modified.
        window->CommitSessionData(mayAsk);
        EXPECT_EQ(dialogs.texts(Kind::Question).size(), mayAsk ? 1 : 0);
        EXPECT_EQ(QFileInfo::exists(path("cur.m3u")), mayAsk);
        EXPECT_EQ(list().Modified(), !mayAsk);
        // Removed so the next pass starts with no cur.m3u and the check on its existence holds.
        QFile::remove(path("cur.m3u"));
        dialogs.shown.clear();
    }
}

} // namespace
