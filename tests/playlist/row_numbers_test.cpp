// Row numbers of four digits and more stay inside their column: drawn smaller, never cut at its
// edge nor over the titles; numbers under 1000 keep the grid's own font.
#include "support/playlist_fixture.h"

#include <QFontMetrics>
#include <QImage>

namespace {

class RowNumbersTest : public PlaylistTest {};

TEST_F(RowNumbersTest, ANumberTakesASmallerFontOnlyWhenItWouldNotFit) {
    start();
    const QFont font = grid().font();
    const int width = grid().ColWidth(TDatabase::ColNumber) - 3;
    for (const char* number : {"1", "99", "999", "1000", "10000", "99999", "100000"}) {
        SCOPED_TRACE(number);
        const QString text = QString::fromLatin1(number);
        const QFont chosen = TDatabase::NumberFont(font, text, width);
        if (QFontMetrics(font).horizontalAdvance(text) <= width)
            EXPECT_EQ(chosen, font) << "fits: unchanged";
        else
            EXPECT_LT(chosen.pixelSize(), font.pixelSize());
        EXPECT_LE(QFontMetrics(chosen).horizontalAdvance(text), width);
    }
}

// What the screen shows: no pixel of a number touches the column's last pixel, where a cut one runs
// to; the title beside it starts where it always did.
TEST_F(RowNumbersTest, LongNumbersAreDrawnWithinTheirColumn) {
    start();
    for (int i = 0; i < 10005; ++i)
        list().Append(rec(i % 10 + 1));
    list().SelectRow(10004);
    window->show();
    const QImage shot = grid().viewport()->grab().toImage();
    const int last = grid().ColWidth(TDatabase::ColNumber) - 1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = last - 1; x <= last; ++x) {
            SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
            EXPECT_EQ(shot.pixelColor(x, y), QColor(0, 0, 128))
                << "the number column's right edge stays navy";
        }
    int inked = 0;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < last - 1; ++x)
            inked += shot.pixelColor(x, y) != QColor(0, 0, 128);
    EXPECT_GT(inked, 20) << "the number is drawn";
}

} // namespace
