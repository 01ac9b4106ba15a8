// Folders added to the playlist: dropped, or chosen with Ctrl+Shift+A; walked for their MP3 and
// WAV files in natural name order and added as the Add command adds files, in slices.
#include "playlist/folder_add.h"
#include "support/playlist_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <unistd.h>

namespace {

TEST(NaturalOrder, NumbersByValueLettersRegardlessOfCase) {
    const struct {
        const char* a;
        const char* b;
    } before[] = {
        {"2", "10"},
        {"track 2.mp3", "track 10.mp3"},
        {"a", "B"},
        {"b", "c"},
        {"x9y", "x10a"},
        {"07", "8"},
        {"01", "1"},
        {"abc", "abcd"},
        {"Disc 1/9", "Disc 1/10"},
        {"B", "b"},
        {"", "a"},
    };
    for (const auto& [a, b] : before) {
        SCOPED_TRACE(std::string(a) + " < " + b);
        EXPECT_TRUE(NaturalLess(QString::fromUtf8(a), QString::fromUtf8(b)));
        EXPECT_FALSE(NaturalLess(QString::fromUtf8(b), QString::fromUtf8(a)));
    }
    EXPECT_FALSE(NaturalLess(QStringLiteral("same"), QStringLiteral("same")));
    // Digits past what any integer holds still order by value.
    EXPECT_TRUE(
        NaturalLess(QStringLiteral("99999999999999999999999"), QStringLiteral("100000000000000000000000")));
}

class FolderAddTest : public PlaylistTest {
protected:
    // A WAV of `frames` frames, so its length is known, at `name` (folders made as needed).
    QString wav(const QString& name, int64_t frames = 44100) {
        const QString p = path(name);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(p).absolutePath()));
        EXPECT_TRUE(fixtures::writeWav(p.toStdString(), fixtures::sine(440, 0.5, 44100, 2, frames), 44100, 2,
                                       fixtures::WavFormat::Pcm16));
        return p;
    }
    QString file(const QString& name) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path(name)).absolutePath()));
        return touch(name);
    }

    // The tree of every test: names that sort differently by letters and by value, a link loop, a
    // link to a file, files of other kinds.
    QString tree() {
        file(QStringLiteral("music/10 ten.mp3"));
        file(QStringLiteral("music/2 two.MP3"));
        wav(QStringLiteral("music/1 one.wav"), 88200);
        file(QStringLiteral("music/notes.txt"));
        file(QStringLiteral("music/cover.jpg"));
        file(QStringLiteral("music/Disc 10/a.mp3"));
        file(QStringLiteral("music/Disc 2/b.wav"));
        file(QStringLiteral("music/disc 3/c.mp3"));
        file(QStringLiteral("music/Disc 2/deeper/d.mp3"));
        file(QStringLiteral("music/empty/x.flac"));
        EXPECT_EQ(::symlink("..", QFile::encodeName(path(QStringLiteral("music/Disc 2/up"))).constData()), 0);
        EXPECT_EQ(::symlink(QFile::encodeName(path(QStringLiteral("outside.mp3"))).constData(),
                            QFile::encodeName(path(QStringLiteral("music/3 link.mp3"))).constData()),
                  0);
        file(QStringLiteral("outside.mp3"));
        return path(QStringLiteral("music"));
    }
    QStringList expected() {
        QStringList out;
        for (const char* name :
             {"music/1 one.wav", "music/2 two.MP3", "music/3 link.mp3", "music/10 ten.mp3",
              "music/Disc 2/b.wav", "music/Disc 2/deeper/d.mp3", "music/disc 3/c.mp3", "music/Disc 10/a.mp3"})
            out << path(name);
        return out;
    }

    // Runs the event loop until the folder add is done (a safety net only: it ends by itself).
    void finish() {
        QDeadlineTimer deadline(30000);
        while (window->FolderAdding && window->FolderAdding->Busy() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(window->FolderAdding && window->FolderAdding->Busy());
    }

    void drop(const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(40, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid().viewport(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropped(QPointF(40, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid().viewport(), &dropped);
        QCoreApplication::processEvents();
    }

    QStringList cells() {
        QStringList out;
        for (int r = 0; r < list().Count(); ++r)
            for (int c = 0; c < TDatabase::kColumns; ++c)
                out << grid().Cell(c, r);
        return out;
    }
};

TEST_F(FolderAddTest, TheWalkFindsMusicInNaturalOrderAndEndsLinkLoops) {
    const QString music = tree();
    std::atomic<bool> cancel{false};
    EXPECT_EQ(MediaFilesUnder(music, cancel), expected());
    EXPECT_EQ(MediaFilesUnder(music + QLatin1Char('/'), cancel), expected()) << "a trailing slash";
    EXPECT_TRUE(MediaFilesUnder(path(QStringLiteral("none")), cancel).isEmpty());
    cancel = true;
    EXPECT_TRUE(MediaFilesUnder(music, cancel).isEmpty());
}

// A dropped folder and one chosen with Ctrl+Shift+A add what the Add command adds for those files,
// in that order: titles, lengths, the cursor, the media folder.
TEST_F(FolderAddTest, DroppedOrChosenAFolderAddsAsAddAddsItsFiles) {
    const QString music = tree();
    startWith(1);
    dialogs.fileAnswers.push_back(expected());
    window->sbOpenFilesClick();
    const QStringList added = cells();
    const int32_t cursor = list().CurrentIndex();
    const QString mediaDir = window->MediaDir;
    ASSERT_EQ(list().Count(), 9);

    for (const char* how : {"dropped", "Ctrl+Shift+A"}) {
        SCOPED_TRACE(how);
        startWith(1);
        window->MediaDir = QStringLiteral("/before/");
        dialogs.fileDialogs.clear();
        if (std::string(how) == "dropped") {
            drop({music});
        } else {
            dialogs.fileAnswers.push_back({music});
            key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
            ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
            EXPECT_EQ(dialogs.fileDialogs.back().kind, FileDialogSettings::Folder);
            EXPECT_EQ(dialogs.fileDialogs.back().initialDir, QStringLiteral("/before/"));
        }
        finish();
        EXPECT_EQ(cells(), added);
        EXPECT_EQ(list().CurrentIndex(), cursor);
        EXPECT_EQ(window->MediaDir, mediaDir);
        EXPECT_TRUE(list().Modified());
    }
    // Ctrl+A still adds files.
    dialogs.fileDialogs.clear();
    key(Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs.back().kind, FileDialogSettings::Open);
}

// Folders and files dropped together keep their order: a folder's music where the folder stood.
TEST_F(FolderAddTest, FilesAndFoldersDroppedTogetherKeepTheirPlaces) {
    const QString music = tree();
    const QString before = wav(QStringLiteral("before.wav"));
    const QString after = file(QStringLiteral("after.mp3"));
    startWith(0);
    drop({before, music, after});
    finish();
    QStringList files;
    for (int r = 0; r < list().Count(); ++r)
        files << grid().Cell(TDatabase::ColFileName, r);
    EXPECT_EQ(files, QStringList{before} + expected() + QStringList{after});
}

// Escape stops a long add where it is; the window closing stops it too, and nothing runs after.
TEST_F(FolderAddTest, EscapeOrClosingStopsALongAdd) {
    for (int i = 0; i < 200; ++i)
        file(QStringLiteral("many/%1.mp3").arg(i));
    for (const char* how : {"Escape while walking", "Escape while adding", "closing while adding"}) {
        SCOPED_TRACE(how);
        startWith(0);
        const std::string what(how);
        window->AddFolders({path(QStringLiteral("many"))});
        ASSERT_TRUE(window->FolderAdding->Busy());
        window->FolderAdding->SetSliceMs(0); // one file a slice
        if (what != "Escape while walking") {
            QDeadlineTimer deadline(30000);
            while (list().Count() < 3 && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ASSERT_GE(list().Count(), 3);
        }
        const int32_t count = list().Count();
        if (what == "closing while adding")
            window->close();
        else
            key(Qt::Key_Escape);
        EXPECT_FALSE(window->FolderAdding->Busy());
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(list().Count(), count) << "nothing added after the stop";
        if (what == "Escape while walking") {
            EXPECT_EQ(count, 0);
        }
        // A new add runs after a stopped one.
        window->FolderAdding->SetSliceMs(FolderAdd::kSliceMs);
        window->AddFolders({path(QStringLiteral("many"))});
        finish();
        EXPECT_EQ(list().Count(), count + 200);
    }
}

} // namespace
