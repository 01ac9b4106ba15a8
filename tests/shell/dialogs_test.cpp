#include "platform/dialogs.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace {

TEST(QtNameFiltersTest, ClassicFiltersBecomeQtFiltersWithoutRepeatedPatterns) {
    const std::pair<const char*, QStringList> cases[] = {
        {"Equalizer Setups (*.eql)|*.eql", {QStringLiteral("Equalizer Setups (*.eql)")}},
        {"MP3 and Wave Files|*.mp3; *.wav", {QStringLiteral("MP3 and Wave Files (*.mp3 *.wav)")}},
        {"Playlist Files  (*.m3u)|*.m3u|Spreadsheet Files (*.csv)|*.csv",
         {QStringLiteral("Playlist Files  (*.m3u)"), QStringLiteral("Spreadsheet Files (*.csv)")}},
        {"Other (*.txt)|*.m3u", {QStringLiteral("Other (*.txt) (*.m3u)")}},
        {"", {}},
    };
    for (const auto& [classic, expected] : cases)
        EXPECT_EQ(QtNameFilters(QString::fromLatin1(classic)), expected) << classic;
}

} // namespace
