// The window-wide keys, through real key events on the focused playlist grid.
#include "support/playback_fixture.h"

#include <QFile>

namespace {

// Each case is a fresh window from prepare(); before() takes a snapshot and whatHappened() reduces
// what changed since then to one word.
class KeysTest : public PlaybackTest {
protected:
    struct Before {
        bool playing;
        int32_t volume;
        int32_t count;
        size_t fileDialogs;
        qsizetype documents;
    };

    // A stopped window with two entries, the cursor on the second, at half volume, with a
    // file playing "once" remembered and a help page beside the program.
    TMain& prepare() {
        TMain& w = startPlaylist(2);
        list().SelectRow(1);
        // The Volume field is set as well as the sound level, because whatHappened compares that
        // field.
        w.SetVolume(50, 0);
        w.Volume = 50;
        w.CurrentFile = wav(QStringLiteral("once.wav"));
        // Opening for writing creates the help page empty; QFile closes it when it goes out of
        // scope.
        QFile help(QString::fromStdString(dir.path("PlayerHelp.html")));
        EXPECT_TRUE(help.open(QIODevice::WriteOnly));
        gridKeys.clear();
        // Wraps the grid's existing key handler, captured by value as "inner": every key that
        // reaches it is logged and then handled as before.
        grid().OnKeyDown = [this, inner = grid().OnKeyDown](int& key, Qt::KeyboardModifiers m) {
            gridKeys << key;
            inner(key, m);
        };
        return w;
    }

    Before before() const {
        return {window->Playing, window->Volume, window->Playlist->Count(), dialogs.fileDialogs.size(),
                dialogs.documentsOpened.size()};
    }

    // What the key did to the window, in a word.
    std::string whatHappened(const Before& b) const {
        const TMain& w = *window;
        if (w.Playing != b.playing)
            return "play";
        if (w.Volume != b.volume)
            return w.Volume > b.volume ? "louder" : "softer";
        if (dialogs.documentsOpened.size() != b.documents)
            return "help";
        if (dialogs.fileDialogs.size() != b.fileDialogs)
            return dialogs.fileDialogs.back().kind == FileDialogSettings::Save ? "save dialog"
                                                                               : "open dialog";
        if (w.Playlist->Count() != b.count)
            return w.Playlist->Count() > b.count ? "added" : "cleared";
        return "";
    }

    QList<int> gridKeys;
};

// Each case gives the word the key must cause and whether the grid's own handler must still see
// the key once the window has handled it.
TEST_F(KeysTest, KeyTable) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* action;
        bool reachesGrid;
    };
    const Qt::KeyboardModifiers none;
    const Case cases[] = {
        {Qt::Key_Space, none, "play", true},
        {Qt::Key_Space, Qt::ShiftModifier, "play", true},
        {Qt::Key_Space, Qt::ControlModifier, "", true},
        {Qt::Key_Return, none, "play", false},
        {Qt::Key_Enter, Qt::KeypadModifier, "play", false},
        {Qt::Key_Return, Qt::AltModifier, "play", false},
        {Qt::Key_Return, Qt::ControlModifier, "", true},
        {Qt::Key_F1, none, "help", true},
        {Qt::Key_F1, Qt::ControlModifier, "", true},
        {Qt::Key_Equal, none, "louder", true},
        {Qt::Key_Plus, Qt::ShiftModifier, "louder", true},
        {Qt::Key_Minus, none, "softer", true},
        {Qt::Key_Underscore, Qt::ShiftModifier, "softer", true},
        {Qt::Key_Plus, Qt::KeypadModifier, "", true},
        {Qt::Key_Minus, Qt::KeypadModifier, "", true},
        {Qt::Key_Equal, Qt::ControlModifier, "", true},
        {Qt::Key_Left, Qt::ControlModifier, "", false},
        {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, "", false},
        {Qt::Key_Left, none, "", true},
        {Qt::Key_N, Qt::ControlModifier, "cleared", true},
        {Qt::Key_O, Qt::ControlModifier, "open dialog", true},
        {Qt::Key_S, Qt::ControlModifier, "save dialog", true},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "save dialog", true},
        {Qt::Key_D, Qt::ControlModifier, "added", true},
        {Qt::Key_D, none, "", false}, // the display switch now
        {Qt::Key_S, none, "", false}, // Stop now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QKeySequence(static_cast<int>(c.key) | static_cast<int>(c.modifiers)).toString().toStdString());
        prepare();
        const Before b = before();
        QTest::keyClick(&grid(), c.key, c.modifiers);
        EXPECT_EQ(whatHappened(b), c.action);
        // Only the key itself is counted, because the Shift or Ctrl presses reach the grid as keys
        // of their own.
        EXPECT_EQ(gridKeys.count(c.key), c.reachesGrid ? 1 : 0) << "modifier keys pass on by themselves";
    }
}

TEST_F(KeysTest, EnterPlaysTheEntryUnderTheCursorOnce) {
    TMain& w = prepare();
    QTest::keyClick(&grid(), Qt::Key_Return);
    EXPECT_TRUE(w.Playing);
    EXPECT_EQ(playingTitle(), QStringLiteral("T2"));
    // The stream is kept; after 50 ms of playing it must be the same one, so Enter did not start
    // playback a second time.
    const HSTREAM first = w.CurrentStream;
    play(50);
    EXPECT_EQ(w.CurrentStream, first) << "no second start";
}

TEST_F(KeysTest, HelpOpensThePageBesideTheProgramOrNothing) {
    TMain& w = prepare();
    QTest::keyClick(&grid(), Qt::Key_F1);
    // The F1 key and help button 5 each open the same page once.
    w.ButtonClick(5);
    const QString page = QString::fromStdString(dir.path("PlayerHelp.html"));
    EXPECT_EQ(dialogs.documentsOpened, QStringList({page, page}));

    QFile::remove(page);
    QTest::keyClick(&grid(), Qt::Key_F1);
    w.ButtonClick(5);
    // Once the page is gone neither opens anything, and no message is shown about it.
    EXPECT_EQ(dialogs.documentsOpened.size(), 2);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(KeysTest, KeysOfADialogAreNotTheWindows) {
    TMain& w = prepare();
    // A dialog child of the window with its own focusable field: Space typed in it must not reach
    // the window's play key.
    QWidget dialog(&w, Qt::Dialog);
    auto* field = new QWidget(&dialog);
    field->setFocusPolicy(Qt::StrongFocus);
    dialog.show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_FALSE(w.Playing);
}

} // namespace
