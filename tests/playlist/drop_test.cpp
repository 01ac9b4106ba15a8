// Files dropped on the playlist through Qt's own drag and drop events.
#include "platform/bevel_box.h"
#include "support/playlist_fixture.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

using Kind = ScriptedDialogs::Shown::Kind;

// The exact question text, double space included, that the last test expects when a drop would
// replace a modified list.
const QString kUnsaved = QStringLiteral("Your script has not been saved.  Do you want to save it?");

// Each helper writes real files under the fixture's folder, and drop() drives the grid's viewport
// with the same synthetic drag events Qt sends.
class DropTest : public PlaylistTest {
protected:
    // Writes a stereo 16-bit sine at 44100 Hz and returns its path even if writing failed, since
    // EXPECT_TRUE does not stop the test; 110250 frames make 2.5 seconds.
    QString wav(const QString& name, int64_t frames) {
        const QString p = path(name);
        EXPECT_TRUE(fixtures::writeWav(p.toStdString(), fixtures::sine(440, 0.5, 44100, 2, frames), 44100, 2,
                                       fixtures::WavFormat::Pcm16));
        return p;
    }

    // Keeps the input order, so each test controls which dropped file comes first.
    static QList<QUrl> urls(const QStringList& paths) {
        QList<QUrl> out;
        for (const QString& p : paths)
            out << QUrl::fromLocalFile(p);
        return out;
    }

    // Drags `urls` over the playlist and drops them; true when the playlist took the drag.
    bool drop(const QList<QUrl>& urls) {
        // The events keep a pointer to this data, so it has to outlive both sends; the enter goes
        // first, as in a real drag.
        QMimeData data;
        data.setUrls(urls);
        QWidget* viewport = grid().viewport();
        const QPoint at(40, 30);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &enter);
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &dropped);
        // Runs any work the drop queued, so the checks after drop() see its full effect.
        QCoreApplication::processEvents();
        // The viewport has to answer the enter and the drop the same way; the caller gets the
        // enter's answer.
        EXPECT_EQ(enter.isAccepted(), dropped.isAccepted());
        return enter.isAccepted();
    }

    // Every cell of every entry: what a user sees, and the file and tag behind it.
    QStringList cells() {
        // Row by row, every column, so comparing two results checks the order as well as the
        // content.
        QStringList out;
        for (int r = 0; r < list().Count(); ++r)
            for (int c = 0; c < TDatabase::kColumns; ++c)
                out << grid().Cell(c, r);
        return out;
    }

    // Each title gets an #EXTINF of 61 seconds and the path of an empty .mp3 named after it, with
    // CRLF line ends, written as UTF-8.
    QString m3u(const QString& name, const QStringList& titles) {
        QByteArray text = "#EXTM3U\r\n";
        for (const QString& t : titles)
            text +=
                QStringLiteral("#EXTINF:61,%1\r\n%2\r\n").arg(t, touch(t + QStringLiteral(".mp3"))).toUtf8();
        return write(name, text);
    }
};

// First records what the open-files command builds from a scripted file-dialog answer, then drops
// the same files into a fresh start and expects the very same cells and cursor.
TEST_F(DropTest, DroppedMediaFilesAreAddedAsTheAddCommandAddsThem) {
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("music"))));
    const QString a = wav(QStringLiteral("music/First Song.wav"), 110250);
    const QString junk = write(QStringLiteral("junk.mp3"), QByteArray(4000, 'x'));
    const QString b = wav(QStringLiteral("B.side.wav"), 158760);
    // Holds a missing file and a 4000-byte junk .mp3 between two real waves; the assertion of four
    // entries shows both still get a row.
    const QStringList files{a, path(QStringLiteral("gone.wav")), junk, b};

    startWith(1);
    dialogs.fileAnswers.push_back(files);
    window->sbOpenFilesClick();
    const QStringList added = cells();
    const int32_t cursor = list().CurrentIndex();
    ASSERT_EQ(list().Count(), 4);

    startWith(1);
    dialogs.shown.clear();
    // A dummy value, so the later check proves the drop set MediaDir to the first file's folder,
    // with a trailing slash.
    window->MediaDir = QStringLiteral("/before/");
    // Files of other kinds and remote addresses among them are passed over.
    const QString notes = touch(QStringLiteral("notes.txt"));
    QList<QUrl> dropped = urls(files);
    // Puts a text file between the media files and a web address at the end; neither may change
    // the cells.
    dropped.insert(1, QUrl::fromLocalFile(notes));
    dropped.append(QUrl(QStringLiteral("https://example.org/remote.mp3")));
    EXPECT_TRUE(drop(dropped));

    EXPECT_EQ(cells(), added);
    EXPECT_EQ(list().CurrentIndex(), cursor);
    EXPECT_TRUE(list().Modified());
    EXPECT_EQ(window->MediaDir, path(QStringLiteral("music")) + QLatin1Char('/'));
    EXPECT_TRUE(dialogs.shown.empty()) << "no dialog, no message";
}

// Sends only the enter event for each case. One list, of either kind, or a folder is taken, but
// two lists, other files, remote files or no URLs are refused.
TEST_F(DropTest, TheDragIsTakenOnlyWhenItWouldAddOrOpenSomething) {
    startWith(1);
    const QString song = touch(QStringLiteral("song.mp3"));
    const QString list1 = m3u(QStringLiteral("a.m3u"), {QStringLiteral("A")});
    const QString list2 = write(QStringLiteral("b.csv"), "1,B,61,b.mp3\r\n");
    const QString notes = touch(QStringLiteral("notes.txt"));
    const struct {
        const char* name;
        QList<QUrl> urls;
        bool taken;
    } cases[] = {
        {"a media file", urls({song}), true},
        {"one list", urls({list1}), true},
        {"one spreadsheet list", urls({list2}), true},
        {"two lists", urls({list1, list2}), false},
        {"another kind of file", urls({notes}), false},
        {"a folder", urls({path(QStringLiteral("."))}), true},
        {"a remote file", {QUrl(QStringLiteral("https://example.org/x.mp3"))}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(40, 30), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid().viewport(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        // The drag leaves again, as a real one does: Qt keeps the widget that took it meanwhile.
        QDragLeaveEvent leave;
        // Without this leave, the next case's enter would be judged with the previous case's
        // widget still holding the drag.
        QCoreApplication::sendEvent(grid().viewport(), &leave);
    }
}

TEST_F(DropTest, ListsAmongOtherFilesAreNotOpened) {
    startWith(1);
    const QString list1 = m3u(QStringLiteral("a.m3u"), {QStringLiteral("A")});
    const QString list2 = m3u(QStringLiteral("b.m3u"), {QStringLiteral("B")});
    list().MarkSaved();
    // Two lists together are refused and the list keeps its single entry.
    EXPECT_FALSE(drop(urls({list1, list2})));
    EXPECT_EQ(list().Count(), 1);

    const QString song = touch(QStringLiteral("song.mp3"));
    // A list beside a media file is neither opened nor added: only the song is appended, and the
    // open list file stays empty.
    EXPECT_TRUE(drop(urls({list1, song})));
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("T1"), QStringLiteral("song")}));
    EXPECT_TRUE(window->PlaylistFile.isEmpty());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Each case queues its yes/no answers. A yes to saving quick-saves the current list without a file
// dialog and opens nothing, while a no or a saved list opens the dropped one.
TEST_F(DropTest, ADroppedListOpensAsTheOpenCommandOpensIt) {
    const struct {
        const char* name;
        bool modified;
        std::deque<bool> yesNo;
        bool opened;
    } cases[] = {
        {"saved list", false, {}, true},
        {"unsaved list, no to saving", true, {false}, true},
        {"unsaved list, yes to saving: saved, nothing opened", true, {true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.fileDialogs.clear();
        startWith(2);
        const QString current = path(QStringLiteral("current.m3u"));
        window->PlaylistFile = current;
        // Removed first, so its existence afterwards proves the quick save wrote it.
        QFile::remove(current);
        if (c.modified)
            list().MarkModified();
        dialogs.yesNoAnswers = c.yesNo;
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("lists"))));
        const QString dropped = m3u(QStringLiteral("lists/Dropped.M3U"),
                                    {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")});

        EXPECT_TRUE(drop(urls({dropped})));

        EXPECT_EQ(dialogs.texts(Kind::Question), c.modified ? QStringList{kUnsaved} : QStringList{});
        EXPECT_TRUE(dialogs.fileDialogs.empty());
        if (c.opened) {
            EXPECT_EQ(titles(),
                      (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
            EXPECT_EQ(window->PlaylistFile, dropped);
            EXPECT_EQ(window->PlaylistDir, path(QStringLiteral("lists")) + QLatin1Char('/'));
            // The name is shown as given, so the upper-case .M3U extension is still taken as a
            // list.
            EXPECT_EQ(window->pnlScriptname->text(), QStringLiteral("Dropped.M3U"));
            EXPECT_FALSE(list().Modified());
        } else {
            EXPECT_EQ(titles(), (QStringList{QStringLiteral("T1"), QStringLiteral("T2")}));
            EXPECT_EQ(window->PlaylistFile, current);
            EXPECT_TRUE(QFileInfo::exists(current)) << "the quick save wrote the current list";
        }
    }
}

} // namespace
