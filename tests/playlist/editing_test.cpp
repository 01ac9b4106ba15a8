/*
 * Tests that drive the playlist store (TDatabase) through the PlaylistTest fixture and check both
 * the store and the grid that shows it. Each EditCase starts from a list of a given size with the
 * cursor on a given row, runs one operation, and compares titles, row numbers, count, cursor, the
 * modified flag and the save lamp in one pass. The fixed tests cover the clipboard, skip tags,
 * cursor moves and scrolling. Key and double-click tests show the window and focus the grid first,
 * so that the events reach it.
 */
#include "support/playlist_fixture.h"

#include <functional>

namespace {

// Builds expected title lists in the fixture's naming: ts({1, 3}) gives {"T1", "T3"}, the titles
// of the first and third starting entries.
QStringList ts(std::initializer_list<int> ns) {
    QStringList out;
    for (int n : ns)
        out << QStringLiteral("T%1").arg(n);
    return out;
}

// One row of the edit table: the list before (size and cursor row), the operation, and what must
// hold after it.
struct EditCase {
    const char* name;
    int entries;
    int cursor;
    // The operation gets the store and reads the cursor itself, so one lambda serves every
    // starting row.
    std::function<void(TDatabase&)> op;
    QStringList titles; // after the operation
    int cursorAfter;
    bool modified;
};

class EditTest : public PlaylistTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, EntriesNumbersCountCursorAndModifiedFlag) {
    const EditCase& c = GetParam();
    TDatabase& db = startWith(c.entries, c.cursor);
    c.op(db);
    EXPECT_EQ(titles(), c.titles);
    EXPECT_EQ(db.Count(), c.titles.size());
    QStringList expectNumbers;
    // The loop runs at least once. An empty list still shows one blank row whose number cell is
    // empty, so zero titles expect {""}, while three titles expect {"1", "2", "3"}.
    for (int i = 1; i <= std::max<int>(1, static_cast<int>(c.titles.size())); ++i)
        expectNumbers << (c.titles.isEmpty() ? QString() : QString::number(i));
    EXPECT_EQ(numbers(), expectNumbers) << "numbers stay 1, 2, 3 from the top";
    EXPECT_EQ(db.CurrentIndex(), c.cursorAfter);
    EXPECT_EQ(db.Modified(), c.modified);
    // The save lamp follows the modified flag: "RedOn" after a change, "RedOff" otherwise.
    EXPECT_EQ(lampOf(window->imgSave), c.modified ? "RedOn" : "RedOff");
}

// Each operation acts on whatever row is current when it runs, not on the row the case started on.
const auto cut = [](TDatabase& d) { d.CutRow(d.CurrentIndex()); };
const auto del = [](TDatabase& d) { d.DeleteRow(d.CurrentIndex()); };
const auto paste = [](TDatabase& d) { d.PasteRow(d.CurrentIndex()); };
const auto up = [](TDatabase& d) { d.MoveRowUp(d.CurrentIndex()); };
const auto down = [](TDatabase& d) { d.MoveRowDown(d.CurrentIndex()); };
const auto skip = [](TDatabase& d) { d.ToggleSkip(d.CurrentIndex()); };
// Copies row `from` first, so a later paste has something to insert. CopyRow alone marks nothing
// changed (see CopyDoesNotModify).
const auto copyThen = [](int from, std::function<void(TDatabase&)> then) {
    return [from, then](TDatabase& d) {
        d.CopyRow(from);
        then(d);
    };
};

// Reading the table: deleting or cutting the only entry leaves it in place but marks the list
// changed, while the same on an empty list changes nothing. Paste inserts before the cursor row
// and leaves the cursor there; copying row 4 of five and pasting at 2 gives T1,T2,T5,T3,T4,T5.
// Moves carry the cursor with the entry, and a move past either end leaves the list unchanged and
// unmarked. Skip advances the cursor and wraps from the last row to row 0.
INSTANTIATE_TEST_SUITE_P(
    Operations, EditTest,
    ::testing::Values(
        EditCase{"DeleteMiddleOfFive", 5, 2, del, ts({1, 2, 4, 5}), 2, true},
        EditCase{"DeleteLastOfFive", 5, 4, del, ts({1, 2, 3, 4}), 3, true},
        EditCase{"DeleteFirstOfTwo", 2, 0, del, ts({2}), 0, true},
        EditCase{"DeleteOnlyEntryStays", 1, 0, del, ts({1}), 0, true},
        EditCase{"DeleteOnEmpty", 0, 0, del, {}, 0, false},
        EditCase{"CutOnlyEntryStays", 1, 0, cut, ts({1}), 0, true},
        EditCase{"CutOnEmpty", 0, 0, cut, {}, 0, false},
        EditCase{"CutSecondOfTwo", 2, 1, cut, ts({1}), 0, true},
        EditCase{"PasteNothingCopied", 5, 2, paste, ts({1, 2, 3, 4, 5}), 2, false},
        EditCase{"PasteAtRow2OfFive", 5, 2, copyThen(4, paste), ts({1, 2, 5, 3, 4, 5}), 2, true},
        EditCase{"PasteAtEndRow", 2, 1, copyThen(0, paste), ts({1, 1, 2}), 1, true},
        EditCase{"CopyDoesNotModify", 5, 2, copyThen(2, [](TDatabase&) {}), ts({1, 2, 3, 4, 5}), 2, false},
        EditCase{"MoveUp", 5, 2, up, ts({1, 3, 2, 4, 5}), 1, true},
        EditCase{"MoveUpRow0", 5, 0, up, ts({1, 2, 3, 4, 5}), 0, false},
        EditCase{"MoveDown", 5, 2, down, ts({1, 2, 4, 3, 5}), 3, true},
        EditCase{"MoveDownLast", 5, 4, down, ts({1, 2, 3, 4, 5}), 4, false},
        EditCase{"MoveOnEmpty", 0, 0, down, {}, 0, false},
        EditCase{"MoveUpOfTwo", 2, 1, up, ts({2, 1}), 0, true},
        EditCase{"SkipMovesOn", 5, 2, skip, ts({1, 2, 3, 4, 5}), 3, true},
        EditCase{"SkipLastWrapsToTop", 5, 4, skip, ts({1, 2, 3, 4, 5}), 0, true},
        EditCase{"SkipOnEmpty", 0, 0, skip, {}, 0, false},
        EditCase{"SkipOnlyEntry", 1, 0, skip, ts({1}), 0, true}),
    [](const ::testing::TestParamInfo<EditCase>& p) { return std::string(p.param.name); });

// PasteRow returns the new count. Row 1 (T2) is copied before the list is emptied, so the first
// paste gives one entry numbered 1. The second paste returns 2 because the clipboard keeps its
// entry.
TEST_F(PlaylistTest, PasteIntoAnEmptyPlaylistMakesEntryOne) {
    startWith(2, 1);
    list().CopyRow(1);
    list().Clear();
    EXPECT_EQ(list().PasteRow(0), 1);
    EXPECT_EQ(titles(), ts({2}));
    EXPECT_EQ(numbers(), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(list().Modified());
    EXPECT_EQ(list().PasteRow(0), 2) << "the clipboard stays after a paste";
}

// The first toggle writes "Skip" into the tag cell and also advances the cursor from 1 to 2. That
// is why row 1 is selected again before the second toggle, which clears the tag and advances to 2
// once more.
TEST_F(PlaylistTest, SkipTogglesTheTag) {
    startWith(3, 1);
    list().ToggleSkip(1);
    EXPECT_TRUE(list().IsSkipped(1));
    EXPECT_EQ(grid().Cell(TDatabase::ColTag, 1), QStringLiteral("Skip"));
    list().SelectRow(1);
    list().ToggleSkip(1);
    EXPECT_FALSE(list().IsSkipped(1));
    EXPECT_EQ(list().CurrentIndex(), 2);
}

// After the move, row 1 must hold everything of the first entry: its title, its length 61 from the
// fixture, its tag and its path. The entry that moved up into row 0 must not be skipped.
TEST_F(PlaylistTest, MovesCarryTheWholeEntry) {
    startWith(3, 0);
    list().ToggleSkip(0);
    list().MoveRowDown(0);
    TDBRec r;
    list().GetRecord(1, r);
    EXPECT_EQ(r.Title, QStringLiteral("T1"));
    EXPECT_EQ(r.Length, 61);
    EXPECT_EQ(r.Tag, QStringLiteral("Skip"));
    EXPECT_TRUE(r.FileName.endsWith(QStringLiteral("t1.mp3")));
    EXPECT_FALSE(list().IsSkipped(0));
}

// First, Last, Next and Previous return the row they land on and fill the record. Next on the last
// row returns 0 while the cursor stays at 4 and the record keeps T5. NextWrapping instead goes
// from the last row to row 0 and fills the record with T1.
TEST_F(PlaylistTest, CursorMovesAndTheirResults) {
    TDatabase& db = startWith(5, 2);
    TDBRec r;
    EXPECT_EQ(db.First(r), 0);
    EXPECT_EQ(r.Title, QStringLiteral("T1"));
    EXPECT_EQ(db.Previous(r), 0) << "no wrap at the top";
    EXPECT_EQ(db.CurrentIndex(), 0);
    EXPECT_EQ(db.Next(r), 1);
    EXPECT_EQ(r.Title, QStringLiteral("T2"));
    EXPECT_EQ(db.Last(r), 4);
    EXPECT_EQ(r.Title, QStringLiteral("T5"));
    EXPECT_EQ(db.Next(r), 0) << "no wrap at the end";
    EXPECT_EQ(db.CurrentIndex(), 4);
    EXPECT_EQ(r.Title, QStringLiteral("T5"));
    db.NextWrapping(r);
    EXPECT_EQ(db.CurrentIndex(), 0);
    EXPECT_EQ(r.Title, QStringLiteral("T1"));
    db.NextWrapping(r);
    EXPECT_EQ(db.CurrentIndex(), 1);
    EXPECT_EQ(db.Previous(r), 0);
}

// On an empty list every move returns 0 and leaves the record as it was. NextWrapping then reaches
// the one blank row, which has no file name.
TEST_F(PlaylistTest, CursorMovesOnAnEmptyPlaylistLeaveTheRecord) {
    TDatabase& db = startWith(0);
    TDBRec r;
    r.Title = QStringLiteral("untouched");
    EXPECT_EQ(db.First(r), 0);
    EXPECT_EQ(db.Last(r), 0);
    EXPECT_EQ(db.Next(r), 0);
    EXPECT_EQ(db.Previous(r), 0);
    EXPECT_EQ(r.Title, QStringLiteral("untouched"));
    db.NextWrapping(r);
    EXPECT_TRUE(r.FileName.isEmpty()) << "the blank row gives no playable record";
}

// With 40 rows, moving row 14 down puts the cursor on 15 and scrolls so that row 15 is the top
// visible row. First scrolls back so that row 0 is on top.
TEST_F(PlaylistTest, FirstBringsTheTopIntoViewAndMovesScroll) {
    TDatabase& db = startWith(40, 0);
    grid().SetTopRow(0);
    db.SelectRow(14);
    db.MoveRowDown(14);
    EXPECT_EQ(db.CurrentIndex(), 15);
    EXPECT_EQ(grid().TopRow(), 15) << "the moved entry becomes the first visible row";
    TDBRec r;
    db.First(r);
    EXPECT_EQ(grid().TopRow(), 0);
}

// `top` sets the grid's first visible row before the key, because plain Home and End work within
// the visible window.
struct KeyCase {
    const char* name;
    int entries, cursor, top;
    int key;
    Qt::KeyboardModifiers mods;
    QStringList titles;
    int cursorAfter;
};

class GridKeyTest : public PlaylistTest, public ::testing::WithParamInterface<KeyCase> {};

// Row 0 (T1) is copied before every key, so Ctrl+V and Insert paste T1. Only the first
// titles.size() titles are compared, so cases with an empty list check the cursor alone.
TEST_P(GridKeyTest, KeysOnTheGrid) {
    const KeyCase& c = GetParam();
    TDatabase& db = startWith(c.entries, c.cursor);
    window->show();
    grid().setFocus();
    grid().SetTopRow(c.top);
    db.CopyRow(0);
    key(c.key, c.mods);
    EXPECT_EQ(titles().mid(0, c.titles.size()), c.titles);
    EXPECT_EQ(db.CurrentIndex(), c.cursorAfter);
}

const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

// Ctrl+Up and Ctrl+Shift+Down move the entry, while plain arrows move only the cursor. Ctrl+Home
// and Ctrl+End go to the ends of the list. Plain Home goes to the top visible row, and plain End
// goes to the last visible row (10 + 14 = 24 here) or the last entry if that comes first (19 of
// 20). Ctrl+V and Insert paste at the cursor. T, with or without Shift, toggles skip and advances.
INSTANTIATE_TEST_SUITE_P(
    Keys, GridKeyTest,
    ::testing::Values(KeyCase{"CtrlUp", 5, 2, 0, Qt::Key_Up, kCtrl, ts({1, 3, 2, 4, 5}), 1},
                      KeyCase{"CtrlShiftDown", 5, 2, 0, Qt::Key_Down, kCtrlShift, ts({1, 2, 4, 3, 5}), 3},
                      KeyCase{"Up", 5, 2, 0, Qt::Key_Up, Qt::NoModifier, ts({1, 2, 3, 4, 5}), 1},
                      KeyCase{"Down", 5, 2, 0, Qt::Key_Down, Qt::NoModifier, ts({1, 2, 3, 4, 5}), 3},
                      KeyCase{"CtrlHome", 5, 3, 0, Qt::Key_Home, kCtrl, ts({1, 2, 3, 4, 5}), 0},
                      KeyCase{"CtrlEnd", 5, 1, 0, Qt::Key_End, kCtrl, ts({1, 2, 3, 4, 5}), 4},
                      KeyCase{"HomeFirstVisible", 40, 20, 10, Qt::Key_Home, Qt::NoModifier, {}, 10},
                      KeyCase{"EndLastOfWindow", 40, 12, 10, Qt::Key_End, Qt::NoModifier, {}, 24},
                      KeyCase{"EndLastEntry", 20, 12, 10, Qt::Key_End, Qt::NoModifier, {}, 19},
                      KeyCase{"CtrlX", 5, 2, 0, Qt::Key_X, kCtrl, ts({1, 2, 4, 5}), 2},
                      KeyCase{"CtrlVAfterCopyOfT1", 5, 2, 0, Qt::Key_V, kCtrl, ts({1, 2, 1, 3, 4, 5}), 2},
                      KeyCase{"Insert", 5, 1, 0, Qt::Key_Insert, Qt::NoModifier, ts({1, 1, 2, 3, 4, 5}), 1},
                      KeyCase{"Delete", 5, 1, 0, Qt::Key_Delete, Qt::NoModifier, ts({1, 3, 4, 5}), 1},
                      KeyCase{"T", 5, 1, 0, Qt::Key_T, Qt::NoModifier, ts({1, 2, 3, 4, 5}), 2},
                      KeyCase{"ShiftT", 5, 1, 0, Qt::Key_T, Qt::ShiftModifier, ts({1, 2, 3, 4, 5}), 2}),
    [](const ::testing::TestParamInfo<KeyCase>& p) { return std::string(p.param.name); });

// Ctrl+C copies the current row (T3) without marking the list changed. Insert on row 0 then puts
// that copy at the top.
TEST_F(PlaylistTest, CtrlCCopiesWithoutChange) {
    TDatabase& db = startWith(3, 2);
    window->show();
    grid().setFocus();
    key(Qt::Key_C, kCtrl);
    EXPECT_FALSE(db.Modified());
    db.SelectRow(0);
    key(Qt::Key_Insert);
    EXPECT_EQ(titles(), ts({3, 1, 2, 3}));
}

// Row 1 points at a file that was never written. The y offsets take rows 21 pixels high: row 1 at
// 26, and 215 lies below the third and last row. A click there leaves the cursor where the first
// click put it.
TEST_F(PlaylistTest, DoubleClickBelowTheLastRowOrOnAMissingFilePlaysNothing) {
    TDatabase& db = startWith(3, 0);
    grid().SetCell(TDatabase::ColFileName, 1, QString::fromStdString(dir.path("gone.mp3")));
    window->show();
    QWidget* vp = grid().viewport();
    doubleClick(vp, QPoint(100, 21 * 1 + 5));
    EXPECT_EQ(db.CurrentIndex(), 1);
    doubleClick(vp, QPoint(100, 21 * 10 + 5));
    EXPECT_EQ(db.CurrentIndex(), 1) << "below the last row nothing changes";
}

} // namespace
