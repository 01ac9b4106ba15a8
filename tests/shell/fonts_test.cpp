// The window's Tahoma: taken from Wine's fonts where they are installed, so that the playlist's
// numbers and the labels have the widths they were laid out for.
#include "platform/app_fonts.h"
#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "support/main_window_fixture.h"

#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>

namespace {

TEST(Fonts, TahomaComesFromWineFontsWhenTheyAreThere) {
    fixtures::TempDir empty;
    fixtures::TempDir damaged;
    {
        QFile f(QString::fromStdString(damaged.path("tahoma.ttf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a font");
    }
    const struct {
        const char* name;
        QString folder;
        bool loaded;
    } cases[] = {
        {"no such folder", QString::fromStdString(empty.path("none")), false},
        {"no fonts in it", QString::fromStdString(empty.dir()), false},
        {"a file that is no font", QString::fromStdString(damaged.dir()), false},
        {"Debian's fonts-wine (scripts/setup installs it)", QString::fromLatin1(kWineFontsFolder), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoadTahoma(c.folder), c.loaded) << c.name;
    QFont tahoma(QStringLiteral("Tahoma"));
    EXPECT_EQ(QFontInfo(tahoma).family(), QStringLiteral("Tahoma"));
    tahoma.setBold(true);
    EXPECT_TRUE(QFontInfo(tahoma).bold());
}

// Entry numbers of four digits fit the 30-pixel number column beside their 2-pixel margin.
TEST_F(MainWindowTest, FourDigitEntryNumbersFitTheirColumn) {
    LoadTahoma();
    TMain& w = start();
    const TStringGrid& grid = *w.Playlist->Grid();
    const QFontMetrics metrics(grid.font());
    for (const char* number : {"1000", "4444", "8888", "9999"})
        EXPECT_LE(2 + metrics.horizontalAdvance(QString::fromLatin1(number)),
                  grid.ColWidth(TDatabase::ColNumber))
            << number << " in " << QFontInfo(grid.font()).family().toStdString();
}

} // namespace
