/*
 * Drives the playlist store through `list()` and reads it back through the cells of `grid()` and
 * `GetRecord`, so each test checks what the store keeps and what the grid shows together. Fixture
 * helpers such as `start`, `startWith`, `rec`, `touch` and `key` build the store and its rows; as
 * the tests use it, the second argument of `startWith` places the cursor. The last four tests
 * build a bare `TStringGrid` or call static `TDatabase` helpers, so they run without a window.
 */
#include "support/playlist_fixture.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>
#include <memory>
#include <vector>

namespace {

TEST_F(PlaylistTest, ANewStoreShowsOneBlankRow) {
    start();
    EXPECT_EQ(list().Count(), 0);
    EXPECT_TRUE(list().IsEmpty());
    // An empty store still has one grid row, a blank placeholder, while `Count` stays 0.
    EXPECT_EQ(grid().RowCount(), 1);
    EXPECT_FALSE(list().Modified());
    // The rectangle is checked to the pixel, so any change to the window layout fails here.
    EXPECT_EQ(grid().geometry(), QRect(33, 228, 347, 317));
    EXPECT_EQ(grid().VisibleRowCount(), TDatabase::kWindowRows);
    EXPECT_EQ(
        grid().toolTip(),
        QStringLiteral(
            "Red text:  file missing or wrong extension\nGreen text:  skipped file  (T key to toggle)"));
    TDBRec r;
    list().GetRecord(0, r);
    EXPECT_TRUE(r.FileName.isEmpty());
}

// The first Append writes into the placeholder, so the grid keeps one row; the cursor then follows
// each appended entry.
TEST_F(PlaylistTest, AppendFillsThePlaceholderThenAddsRows) {
    start();
    ASSERT_TRUE(list().Append(rec(1)));
    EXPECT_EQ(list().Count(), 1);
    EXPECT_EQ(grid().RowCount(), 1);
    EXPECT_EQ(numbers(), QStringList{QStringLiteral("1")});
    EXPECT_EQ(list().CurrentIndex(), 0);
    EXPECT_TRUE(list().Modified());
    EXPECT_EQ(lampOf(window->imgSave), "RedOn");
    // As these checks show, `rec(2, ...)` gives title T2, length 62 and a file ending in t2.mp3;
    // its second argument is the tag, and the tag Skip is what makes `IsSkipped` true.
    list().Append(rec(2, QStringLiteral("Skip")));
    EXPECT_EQ(list().Count(), 2);
    EXPECT_EQ(list().CurrentIndex(), 1);
    TDBRec r;
    list().GetRecord(1, r);
    EXPECT_EQ(r.Title, QStringLiteral("T2"));
    EXPECT_EQ(r.Length, 62);
    EXPECT_EQ(r.Tag, QStringLiteral("Skip"));
    EXPECT_TRUE(r.FileName.endsWith(QStringLiteral("t2.mp3")));
    EXPECT_TRUE(list().IsSkipped(1));
    EXPECT_FALSE(list().IsSkipped(0));
}

// A length cell that is not a whole number, the empty string included, voids the file name, length
// and tag, but the title is still read.
TEST_F(PlaylistTest, ARowWithoutAWholeLengthReadsAsUnplayable) {
    startWith(2);
    for (const char* bad : {"abc", "", "1.5", "12a"}) {
        grid().SetCell(TDatabase::ColLength, 1, QString::fromLatin1(bad));
        TDBRec r;
        list().GetRecord(1, r);
        EXPECT_TRUE(r.FileName.isEmpty()) << bad;
        EXPECT_EQ(r.Title, QStringLiteral("T2"));
        EXPECT_EQ(r.Length, 0);
        EXPECT_TRUE(r.Tag.isEmpty());
    }
    // Row 7 is past the two entries, and it reads back with an empty file name.
    TDBRec missing;
    list().GetRecord(7, missing);
    EXPECT_TRUE(missing.FileName.isEmpty());
}

struct ScrollCase {
    int entries, top, select;
    int expectRow, expectTop;
};

TEST_F(PlaylistTest, SelectRowScrollsOnlyWhenTheRowLeavesTheWindow) {
    startWith(100);
    // As these cases show, the window holds 15 rows: from top 10, row 24 is visible and leaves the
    // top alone, while row 25 scrolls the top to 25. A row above the window becomes the top (3
    // from top 10). Out-of-range rows are clamped: -3 to 0, and 500 to 99, which may then sit
    // alone at the top.
    const ScrollCase cases[] = {
        {100, 0, 14, 14, 0}, {100, 0, 20, 20, 20},  {100, 10, 3, 3, 3},    {100, 0, 99, 99, 99},
        {100, 0, -3, 0, 0},  {100, 5, 500, 99, 99}, {100, 10, 24, 24, 10}, {100, 10, 25, 25, 25},
    };
    for (const ScrollCase& c : cases) {
        grid().SetTopRow(c.top);
        EXPECT_EQ(list().SelectRow(c.select), c.expectRow) << c.select;
        EXPECT_EQ(list().CurrentIndex(), c.expectRow);
        EXPECT_EQ(grid().Row(), c.expectRow);
        // Whatever row is chosen, the selection lands in the title column.
        EXPECT_EQ(grid().Col(), TDatabase::ColTitle);
        EXPECT_EQ(grid().TopRow(), c.expectTop) << "select " << c.select << " from top " << c.top;
    }
}

TEST_F(PlaylistTest, ClearEmptiesTheListButKeepsTheClipboard) {
    startWith(3, 1);
    ASSERT_TRUE(list().CopyRow(1));
    // Clear resets Modified even after an explicit MarkModified.
    list().MarkModified();
    list().Clear();
    EXPECT_EQ(list().Count(), 0);
    EXPECT_EQ(grid().RowCount(), 1);
    EXPECT_TRUE(grid().Cell(TDatabase::ColTitle, 0).isEmpty());
    EXPECT_FALSE(list().Modified());
    // The copied row outlives Clear, so pasting at 0 adds one entry, T2.
    EXPECT_EQ(list().PasteRow(0), 1);
    EXPECT_EQ(titles(), QStringList{QStringLiteral("T2")});
}

// The title's colour as painted: red for a file that cannot be played, green when skipped.
TEST_F(PlaylistTest, TitleColourFollowsTheDiskAndTheTag) {
    start();
    struct Case {
        QString file;
        QString tag;
        QColor colour;
        const char* what;
    };
    // The extension check ignores case (.MP3 stays white), a missing file wins over the Skip tag,
    // and a folder counts as unplayable.
    const Case cases[] = {
        {touch(QStringLiteral("upper.MP3")), {}, Qt::white, "capital extension"},
        {touch(QStringLiteral("song.ogg")), {}, QColor(255, 0, 0), "other extension"},
        {QString::fromStdString(dir.path("gone.mp3")), {}, QColor(255, 0, 0), "missing file"},
        {touch(QStringLiteral("tagged.wav")), QStringLiteral("Skip"), QColor(0, 128, 0), "tagged"},
        {QString::fromStdString(dir.path("gone.wav")), QStringLiteral("Skip"), QColor(255, 0, 0),
         "tagged and missing"},
        {QString::fromStdString(dir.dir()), {}, QColor(255, 0, 0), "a folder"},
    };
    for (const Case& c : cases) {
        TDBRec r;
        r.Title = QStringLiteral("WWWWWWWW");
        r.FileName = c.file;
        r.Tag = c.tag;
        list().Append(r);
        const int row = list().Count() - 1;
        for (int col : {TDatabase::ColTitle, TDatabase::ColNumber}) {
            // A black background lets any drawn text pixel outweigh it when summed by channel.
            QImage image(100, 21, QImage::Format_RGB32);
            image.fill(Qt::black);
            QPainter p(&image);
            p.setFont(grid().font());
            list().GridDrawCell(col, row, p, QRect(0, 0, 100, 21));
            p.end();
            // The most saturated pixel drawn is the text colour.
            QColor seen = Qt::black;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor px(image.pixel(x, y));
                    if (px.red() + px.green() + px.blue() > seen.red() + seen.green() + seen.blue())
                        seen = px;
                }
            // The number column is painted white whatever the file or tag.
            const QColor want = col == TDatabase::ColTitle ? c.colour : QColor(Qt::white);
            EXPECT_EQ(seen, want) << c.what << " column " << col;
        }
    }
    // The file name is changed after Append and the check fails at once, so playability comes from
    // the disk at each call, not from a value kept at Append.
    grid().SetCell(TDatabase::ColFileName, 0, QString::fromStdString(dir.path("removed.mp3")));
    EXPECT_FALSE(TDatabase::IsPlayableFile(grid().Cell(TDatabase::ColFileName, 0)))
        << "looked up at paint time";
    EXPECT_FALSE(TDatabase::IsPlayableFile(QString()));
}

TEST_F(PlaylistTest, OnlyTheTitleColumnCanBeSelected) {
    startWith(5, 2);
    window->show();
    grid().setFocus();
    key(Qt::Key_Down);
    EXPECT_EQ(list().CurrentIndex(), 3);
    EXPECT_EQ(grid().Col(), TDatabase::ColTitle);
    for (int k : {Qt::Key_Left, Qt::Key_Right}) {
        key(k);
        EXPECT_EQ(grid().Col(), TDatabase::ColTitle);
        EXPECT_EQ(grid().Row(), 3);
    }
    // A click on the number column is refused but moves the cursor.
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, QPoint(10, 21 * 1 + 5));
    // Rows are 21 pixels tall, so y = 26 is row 1: the cursor moves there but the grid selection
    // stays on row 3.
    EXPECT_EQ(list().CurrentIndex(), 1);
    EXPECT_EQ(grid().Row(), 3);
    // x = 100 falls in the title column, so both the cursor and the selection move to row 4.
    QTest::mouseClick(grid().viewport(), Qt::LeftButton, {}, QPoint(100, 21 * 4 + 5));
    EXPECT_EQ(list().CurrentIndex(), 4);
    EXPECT_EQ(grid().Row(), 4);
}

// The wheel moves the cursor a row per notch; a touchpad's or a fine wheel's small steps add up to
// the same rows, whichever way they come.
TEST(GridWheel, SmallStepsAddUpToWholeRows) {
    struct Step {
        int angle;            // angleDelta().y(), eighths of a degree; positive is up
        int pixels = 0;       // pixelDelta().y()
        bool gesture = false; // a touchpad gesture, in phases
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int moved; // rows the cursor moved down
    };
    constexpr int kRow = 24; // the grid's row height, in pixels
    // One row is 120 eighths of a degree, and remainders carry over: two steps of 180 make 360,
    // three rows. Once pixel deltas come, they count instead of angles: three steps of 8 make one
    // 24-pixel row, and 23 pixels make none despite a full notch. In a gesture only pixels count,
    // so six steps of 40 with no pixels move nothing.
    const Case cases[] = {
        {"one notch down", {{-120}}, 1},
        {"one notch up", {{120}}, -1},
        {"three steps of 40", {{-40}, {-40}, {-40}}, 1},
        {"two steps of 40", {{-40}, {-40}}, 0},
        {"twelve steps of 10", std::vector<Step>(12, Step{-10}), 1},
        {"six steps of 40 up", std::vector<Step>(6, Step{40}), -2},
        {"a notch and a half, twice", {{-180}, {-180}}, 3},
        {"down, back up, down", {{-80}, {80}, {-80}}, 0},
        {"a fine wheel of 15s", std::vector<Step>(16, Step{-15}), 2},
        {"pixels: a row of finger travel in thirds", {{-40, -8}, {-40, -8}, {-40, -8}}, 1},
        {"pixels: short of a row", {{-120, -kRow + 1}}, 0},
        {"pixels: three rows at once", {{-360, -3 * kRow}}, 3},
        {"gesture rounding its pixels to none", std::vector<Step>(6, Step{-40, 0, true}), 0},
        {"gesture of whole rows", {{-120, -kRow, true}, {-120, -kRow, true}}, 2},
    };
    for (const Case& c : cases) {
        // A fresh grid for each case keeps one case's leftover remainder out of the next.
        TStringGrid grid(nullptr);
        grid.SetColCount(2);
        grid.SetRowCount(50);
        grid.SetDefaultRowHeight(kRow);
        grid.resize(200, 15 * kRow);
        // The cursor starts at column 1, row 20; with 50 rows, no case reaches an edge, so `moved`
        // is just Row minus 20.
        grid.SetSelection(1, 20);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            // A gesture's first step opens the phase and later ones update it; plain wheel steps
            // have no phase.
            const Qt::ScrollPhase phase =
                !s.gesture ? Qt::NoScrollPhase : (i == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate);
            QWheelEvent event(QPointF(50, 50), grid.mapToGlobal(QPointF(50, 50)), QPoint(0, s.pixels),
                              QPoint(0, s.angle), Qt::NoButton, Qt::NoModifier, phase, false);
            QApplication::sendEvent(grid.viewport(), &event);
        }
        EXPECT_EQ(grid.Row() - 20, c.moved) << c.name;
        EXPECT_EQ(grid.Col(), 1) << c.name;
    }
}

} // namespace

// A cell lays out only what it can show, never half a character, whatever the text's length.
TEST(VisiblePrefixLength, CutsLongTextsToWhatACellCanShow) {
    const QString pair = QString::fromUtf16(u"\U0001F3B5"); // one character, two UTF-16 units
    // At width 100 the cut is 416 characters, however long the text. A pair that would straddle
    // the cut is left out whole (415). Width 0 still keeps a 10-character text.
    const struct {
        QString text;
        int width;
        qsizetype expected;
    } cases[] = {
        {QString(), 100, 0},
        {QStringLiteral("Short"), 100, 5},
        {QString(416, QLatin1Char('T')), 100, 416},
        {QString(20'000'000, QLatin1Char('T')), 100, 416},
        {QString(415, QLatin1Char('T')) + pair, 100, 415},
        {QString(10, QLatin1Char('T')), 0, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDatabase::VisiblePrefixLength(c.text, c.width), c.expected)
            << c.text.size() << " " << c.width;
}

// Rows filled when first used: each once, before its first read or write, only rows that were
// there; and `fill` is let go once no row waits.
TEST(GridFillLater, EachRowIsFilledOnceBeforeItsFirstUse) {
    TStringGrid grid(nullptr);
    grid.SetColCount(2);
    grid.SetRowCount(10);
    std::vector<int> filled;
    auto owner = std::make_shared<int>(0); // held by `fill`, to see it let go
    // The fill writes through SetCell itself, so filling a row must not start filling it again.
    grid.FillRowsLater([&filled, &grid, owner](int row) {
        filled.push_back(row);
        grid.SetCell(0, row, QStringLiteral("a%1").arg(row));
        grid.SetCell(1, row, QStringLiteral("b%1").arg(row));
    });
    EXPECT_EQ(grid.Cell(1, 7), QStringLiteral("b7"));
    EXPECT_EQ(grid.Cell(0, 7), QStringLiteral("a7"));
    // Writing to an unfilled row fills it first; the write then replaces only column 1, and column
    // 0 keeps its filled value.
    grid.SetCell(1, 3, QStringLiteral("written"));
    EXPECT_EQ(grid.Cell(0, 3), QStringLiteral("a3"));
    EXPECT_EQ(grid.Cell(1, 3), QStringLiteral("written"));
    EXPECT_EQ(filled, (std::vector<int>{7, 3}));

    grid.SetRowCount(12); // rows added are empty, never filled
    EXPECT_TRUE(grid.Cell(0, 11).isEmpty());
    // Shrinking to 5 drops rows 5 to 9, and none of them are filled.
    grid.SetRowCount(5); // rows removed are never filled
    EXPECT_EQ(filled, (std::vector<int>{7, 3}));
    // Reading rows 0 to 4 fills only 0, 1, 2 and 4, since 3 was filled already.
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(grid.Cell(0, r), QStringLiteral("a%1").arg(r));
    EXPECT_EQ(filled, (std::vector<int>{7, 3, 0, 1, 2, 4}));
    // With no row left waiting, the grid has let go of the fill and its copy of `owner`.
    EXPECT_EQ(owner.use_count(), 1);

    // Called again with nothing: the rows stay as they are, unfilled.
    grid.SetRowCount(8);
    grid.FillRowsLater([&filled](int row) { filled.push_back(row); });
    // Passing nullptr drops the fill just set before any row is read, so rows 0 to 7 read empty
    // and `filled` stays at six.
    grid.FillRowsLater(nullptr);
    EXPECT_TRUE(grid.Cell(0, 6).isEmpty());
    EXPECT_EQ(filled.size(), 6u);
}
