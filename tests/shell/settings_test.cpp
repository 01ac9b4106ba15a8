/*
 * Tests the binary settings record that the main window reads at start and writes at close, and
 * the functions that encode and decode it. Bytes builds expected files by hand in the
 * little-endian layout: 48 bytes of place and faders, four counted texts, then a 14-byte tail of
 * flags and levels. This checks the program's writer against a separate picture of the format.
 * SettingsTest drives the real window through start(), restart() and close(), compares the file
 * before and after, and counts the messages recorded in dialogs.shown. The SettingsRecord tests
 * call ReadSettingsRecord, EncodeSettingsRecord and the text codec directly on buffers, including
 * cut, damaged and random input.
 */
#include "platform/bevel_box.h"
#include "platform/image_control.h"
#include "playlist/uDatabase.h"
#include "shell/settings_file.h"
#include "sound/uVSlider.h"
#include "support/full_disk.h"
#include "support/main_window_fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A settings file put together byte by byte, independent of the program's writer.
struct Bytes {
    // Grows with each call; every builder returns *this, so a whole file is written as one chain.
    QByteArray data;
    // Appends v as four little-endian bytes, the width of every number in the record.
    Bytes& i32(int32_t v) {
        char b[4];
        qToLittleEndian<int32_t>(v, b);
        data.append(b, 4);
        return *this;
    }
    // Appends one byte; only the low eight bits of v are kept.
    Bytes& u8(int v) {
        data.append(static_cast<char>(v));
        return *this;
    }
    // Appends bytes as they are, for fields deliberately out of shape, such as a count that
    // disagrees with its length byte.
    Bytes& raw(const QByteArray& b) {
        data.append(b);
        return *this;
    }
    Bytes& text(const QByteArray& chars) {
        // A counted text is a 32-bit count covering the length byte plus the characters, then the
        // length byte, then the characters. For "/a/" that is count 4, byte 3, then three bytes, 8
        // in all. An empty text takes 5 bytes.
        return i32(static_cast<int32_t>(chars.size() + 1)).u8(static_cast<int>(chars.size())).raw(chars);
    }
    // Window place and the ten fader positions: the first 48 bytes.
    Bytes& head(int32_t top, int32_t left, const std::array<int32_t, 11>& eq) {
        // Top is stored before left, the reverse of QPoint's x, y order, as the offset test
        // checks.
        i32(top).i32(left);
        // Slot 0 of the array is skipped, so ten values of 4 bytes after the 8 bytes of place make
        // 48.
        for (size_t i = 1; i <= 10; ++i)
            i32(eq[i]);
        return *this;
    }
    // The 14 closing bytes: a hints byte, volume and balance as 32-bit numbers, then one byte each
    // for the 4 kHz range, 20 kHz range, envelope mode, meter-on-line and effects. With head and
    // four empty texts that gives 48 + 20 + 14 = 82 bytes.
    Bytes& tail(int hints, int32_t volume, int32_t balance, int sa4k, int sa20k, int env, int line,
                int effects) {
        return u8(hints).i32(volume).i32(balance).u8(sa4k).u8(sa20k).u8(env).u8(line).u8(effects);
    }
};

// All positions zero, the start values for a first run.
const std::array<int32_t, 11> kNoEq{};
// Index 0 stays 0 because the file holds slots 1 to 10 only. The values include both ends of
// 0..100, so holding values in range cannot hide a wrong read.
const std::array<int32_t, 11> kSomeEq{0, 3, 100, 50, 0, 71, 29, 64, 99, 1, 42};

// With the default rounding mode, nearbyint rounds halves to even: 37 × 2.5 = 92.5 gives 92, while
// 38 × 2.5 = 95 stays 95.
int RoundHalfEven(double x) {
    return static_cast<int>(std::nearbyint(x));
}

// Full geometry of the primary screen, against which stored places are checked.
QRect Screen() {
    return QGuiApplication::primaryScreen()->geometry();
}

// Top left of the primary screen's available area, where a window whose stored place is off every
// screen is expected to land.
QPoint HomePlace() {
    return QGuiApplication::primaryScreen()->availableGeometry().topLeft();
}

// Adds helpers for the settings file to the main-window fixture, whose dir holds that file for
// each test.
class SettingsTest : public MainWindowTest {
protected:
    // Starts with an unusable settings file: a message naming it, first-run settings, and a message
    // again at close, which cannot write it either.
    void expectUnreadableReported();

    // Tests write this file before start() to decide what the window reads, and read it after a
    // close to see what was stored.
    QString settingsPath() const { return QString::fromStdString(dir.path("ZelvosMP3Player.dat")); }

    // Replaces the settings file with exactly these bytes, dropping anything longer that was
    // there.
    void writeFile(const QByteArray& bytes) const {
        QFile f(settingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // Gives an empty array when the file cannot be opened, so a missing file and an empty one
    // compare alike.
    QByteArray readFile() const {
        QFile f(settingsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Closing first makes the old window write its settings; only then does start() build a new
    // window that reads them. This order is what carries values from one run to the next.
    TMain& restart() {
        EXPECT_TRUE(window->close());
        return start();
    }
};

// ---- Writing and reading back -------------------------------------------------------------------

TEST_F(SettingsTest, FirstRunWritesTheStartValuesIn82Bytes) {
    TMain& w = start();
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.HintsOn, 1);
    EXPECT_EQ(lampOf(w.imgHints), "GreenOn");
    EXPECT_TRUE(window->close());

    const QByteArray expected =
        Bytes().head(0, 0, kNoEq).text("").text("").text("").text("").tail(1, 0, 0, 1, 0, 0, 0, 0).data;
    // Checked first, so a wrong hand-built layout is caught before the file comparison.
    ASSERT_EQ(expected.size(), 82);
    // Hex strings make a mismatch print as readable bytes.
    EXPECT_EQ(readFile().toHex(), expected.toHex());
    EXPECT_TRUE(dialogs.shown.empty());
}

// Sets every field through the window, then checks the closed file against a hand-built record and
// spot-checks single offsets.
TEST_F(SettingsTest, WrittenFileHasTheFieldsAtTheirOffsets) {
    TMain& w = start();
    w.move(Screen().topLeft() + QPoint(21, 13));
    w.EqPositions = kSomeEq;
    w.PlaylistDir = QStringLiteral("/lists/");
    w.MediaDir = QStringLiteral("/m/");
    w.EqDir = QStringLiteral("/eq/");
    w.Volume = 77;
    w.Balance = -3;
    // SaRange4k off and EnvelopeMode on put 0, 0, 1 in the three display-mode bytes.
    w.SaRange4k = false;
    w.EnvelopeMode = true;
    w.MeterOnLine = true;
    // Hints start on, so one click turns them off and the hints byte is 0.
    w.sbHintsOnClick();
    // One click turns effects on, giving the final byte 1.
    w.sbRampSetClick();
    EXPECT_TRUE(window->close());

    const QPoint at = Screen().topLeft() + QPoint(21, 13);
    const QByteArray file = readFile();
    const QByteArray expected = Bytes()
                                    .head(at.y(), at.x(), kSomeEq)
                                    .text("/lists/")
                                    .text("/m/")
                                    .text("")
                                    .text("/eq/")
                                    .tail(0, 77, -3, 0, 0, 1, 1, 1)
                                    .data;
    EXPECT_EQ(file.toHex(), expected.toHex());
    // 82 for the fixed parts plus the characters of each text: 7, 3, 0 and 4.
    ASSERT_EQ(file.size(), 82 + 7 + 3 + 0 + 4);
    const auto i32At = [&](qsizetype offset) {
        return qFromLittleEndian<int32_t>(file.constData() + offset);
    };
    EXPECT_EQ(i32At(0), at.y()) << "top first";
    EXPECT_EQ(i32At(4), at.x()) << "then left";
    // Eq slot 2 sits at 8 + 4 × (2 − 1) = 12, after the place and slot 1.
    EXPECT_EQ(i32At(8 + 4 * 1), 100) << "EqPositions[2]";
    // The count is the length 7 plus 1 for the length byte.
    EXPECT_EQ(i32At(48), 8) << "count of PlaylistDir";
    EXPECT_EQ(file[52], 7) << "length byte of PlaylistDir";
    EXPECT_EQ(file.mid(53, 7), "/lists/");
    // The tail is 14 bytes, so volume, right after the hints byte, starts 13 bytes from the end.
    EXPECT_EQ(i32At(file.size() - 13), 77) << "Volume";
    EXPECT_EQ(file[file.size() - 1], 1) << "EffectsOn last";
}

// Every field survives a close and a start, including text beyond Latin-1, and the file written by
// the next close is the same.
TEST_F(SettingsTest, EveryFieldReadsBackAfterARestart) {
    // The playlist file has to exist: a stored playlist that is missing is dropped at start, as
    // the extension test shows.
    ASSERT_TRUE(QFile(QString::fromStdString(dir.path("list.m3u"))).open(QIODevice::WriteOnly));
    TMain& first = start();
    const QPoint place = Screen().topLeft() + QPoint(123, 45);
    first.move(place);
    first.EqPositions = kSomeEq;
    first.PlaylistDir = QStringLiteral("/music/lists/");
    first.MediaDir = QStringLiteral("/m\u00FCsic/\u65E5\u672C/");
    first.PlaylistFile = QString::fromStdString(dir.path("list.m3u"));
    first.EqDir = QStringLiteral("/eq/caf\u00E9/");
    first.Volume = 37;
    first.Balance = -12;
    first.sbHintsOnClick();
    first.sbRampSetClick();
    first.SaRange4k = false;
    first.SaRange20k = true;
    first.MeterOnLine = true;
    // EqDir holds é, within Latin-1, so its stored size is its character count. MediaDir holds
    // characters beyond Latin-1 and is counted in UTF-8, matching the rule tested in
    // TextsAreStoredWholeIn255BytesOrNotAtAll.
    const qsizetype textBytes = first.PlaylistDir.size() + first.MediaDir.toUtf8().size() +
                                first.PlaylistFile.toUtf8().size() + first.EqDir.size();

    TMain& w = restart();
    EXPECT_EQ(readFile().size(), 82 + textBytes);
    EXPECT_EQ(w.pos(), place);
    EXPECT_EQ(w.EqPositions, kSomeEq);
    for (size_t i = 1; i <= 10; ++i)
        EXPECT_EQ(w.EqSliders[i]->GetPosition(), kSomeEq[i]) << "slider " << i;
    EXPECT_EQ(w.PlaylistDir, QStringLiteral("/music/lists/"));
    EXPECT_EQ(w.MediaDir, QStringLiteral("/m\u00FCsic/\u65E5\u672C/"));
    EXPECT_EQ(w.PlaylistFile, QString::fromStdString(dir.path("list.m3u")));
    EXPECT_EQ(w.EqDir, QStringLiteral("/eq/caf\u00E9/"));
    // The media open dialog starts in the restored MediaDir.
    EXPECT_EQ(w.OpenMediaFiles.initialDir, w.MediaDir);
    EXPECT_EQ(w.HintsOn, 0);
    EXPECT_EQ(lampOf(w.imgHints), "GreenOff");
    EXPECT_TRUE(w.EffectsOn);
    EXPECT_EQ(lampOf(w.imgRampSet), "GreenOn");
    EXPECT_FALSE(w.SaRange4k);
    EXPECT_TRUE(w.SaRange20k);
    // Envelope stays off because 20 kHz was the mode set before the close.
    EXPECT_FALSE(w.EnvelopeMode);
    EXPECT_TRUE(w.MeterOnLine);
    EXPECT_EQ(w.Volume, 37);
    EXPECT_EQ(w.Balance, -12);
    // The volume slider's x is volume × 2.5: 37 gives 92.5, rounded to 92.
    EXPECT_EQ(w.imgVolSlider->x(), RoundHalfEven(37 * 2.5));
    // The balance slider's x is (balance + 50) × 2.5: −12 gives 38 × 2.5 = 95.
    EXPECT_EQ(w.imgBalSlider->x(), RoundHalfEven(38 * 2.5));
    EXPECT_TRUE(dialogs.shown.empty());

    // And unchanged once more: the file written by the second run is the same.
    const QByteArray once = readFile();
    // A close right after a read writes the same bytes, so reading and writing agree.
    restart();
    EXPECT_EQ(readFile().toHex(), once.toHex());
}

// A path longer than its field is kept whole for the run and stored empty: never as another path.
TEST_F(SettingsTest, PathsTooLongForTheFileAreStoredEmpty) {
    QString folder = QString::fromStdString(dir.dir());
    // The folder grows by a Cyrillic segment until its UTF-8 form reaches 300 bytes, past the 255
    // a text may take. Because the segment is Cyrillic, a Latin-1 form cannot shorten it.
    while (folder.toUtf8().size() < 300)
        folder +=
            QStringLiteral("/\u0434\u043B\u0438\u043D\u043D\u0430\u044F-\u043F\u0430\u043F\u043A\u0430");
    // The folder and list must exist, so the playlist is not dropped for being missing and length
    // is the only reason.
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString list = folder + QStringLiteral("/list.m3u");
    ASSERT_TRUE(QFile(list).open(QIODevice::WriteOnly));
    TMain& first = start();
    first.PlaylistFile = list;
    first.PlaylistDir = folder + QLatin1Char('/');
    first.MediaDir = QStringLiteral("/m\u00FCsic/");
    first.EqDir = folder + QLatin1Char('/');

    TMain& w = restart();
    // The playlist path is too long to store, so it comes back empty, and so does the name panel.
    EXPECT_EQ(w.PlaylistFile, QString());
    EXPECT_EQ(w.PlaylistDir, QString());
    EXPECT_EQ(w.EqDir, QString());
    EXPECT_EQ(w.MediaDir, QStringLiteral("/m\u00FCsic/")) << "a text that fits is kept";
    EXPECT_EQ(w.pnlScriptname->text(), QString());
    EXPECT_TRUE(dialogs.shown.empty());
    // Only the 7 Latin-1 bytes of MediaDir add to the 82; the three long texts store no
    // characters.
    EXPECT_EQ(readFile().size(), 82 + QStringLiteral("/m\u00FCsic/").toLatin1().size());
}

// A stored playlist is loaded at start only when its extension is exactly .m3u or .csv. Other
// names are kept but load nothing, and a missing file clears the name.
TEST_F(SettingsTest, TheLastPlaylistIsReopenedByItsExactExtension) {
    struct Case {
        const char* name;
        bool create;
        int entries;   // entries in the playlist after the restart
        bool nameKept; // PlaylistFile and the name panel keep the file
    };
    const Case cases[] = {
        {"list.m3u", true, 2, true}, {"list.csv", true, 2, true},   {"list.M3U", true, 0, true},
        {"list.txt", true, 0, true}, {"gone.m3u", false, 0, false},
    };
    const QString a = QString::fromStdString(dir.path("a.mp3"));
    const QString b = QString::fromStdString(dir.path("b.mp3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QString::fromStdString(dir.path(c.name));
        // Removed first, so a file from an earlier case or run cannot make the missing case pass.
        QFile::remove(path);
        if (c.create) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const bool csv = path.endsWith(QLatin1String(".csv"));
            // CSV rows are number, title, a zero field and path; the M3U form gives the same two
            // tracks with EXTINF lines.
            f.write(csv ? QStringLiteral("1,A,0,%1\n2,B,0,%2\n").arg(a, b).toUtf8()
                        : QStringLiteral("#EXTM3U\n#EXTINF:0,A\n%1\n#EXTINF:0,B\n%2\n").arg(a, b).toUtf8());
        }
        // The path is set on the first window, and that window's close inside restart() stores it
        // for the second.
        start().PlaylistFile = path;
        TMain& w = restart();
        EXPECT_EQ(w.Playlist->Count(), c.entries);
        EXPECT_EQ(w.PlaylistFile, c.nameKept ? path : QString());
        EXPECT_EQ(w.pnlScriptname->text(), c.nameKept ? QString::fromLatin1(c.name) : QString());
        // This close writes the file too, but each case's start sets PlaylistFile again before the
        // next restart.
        window->close();
    }
}

// An old, longer file is replaced, not written over in place: no bytes of older paths stay behind
// the record, and the file keeps its permissions.
TEST_F(SettingsTest, ShorterTextsReplaceALongerFileWhole) {
    // The first run stores 150 characters of text, so the file is 232 bytes.
    TMain& first = start();
    first.PlaylistDir = QString(100, QLatin1Char('p'));
    first.EqDir = QString(50, QLatin1Char('e'));
    TMain& second = restart();
    ASSERT_EQ(readFile().size(), 82 + 150);
    // Permissions are narrowed to 0640 so that a replacement made with default permissions would
    // show.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsPath()).constData(), 0640), 0);

    second.PlaylistDir = QStringLiteral("/p/");
    second.EqDir.clear();
    second.Volume = 64;
    TMain& third = restart();
    // 82 + 3 for "/p/": nothing of the older 232 bytes remains behind the record.
    EXPECT_EQ(readFile().size(), 82 + 3) << "exactly the record";
    EXPECT_EQ(third.PlaylistDir, QStringLiteral("/p/"));
    EXPECT_TRUE(third.EqDir.isEmpty());
    EXPECT_EQ(third.Volume, 64);
    // Hints were never clicked, so the byte still reads back on after two rewrites.
    EXPECT_EQ(third.HintsOn, 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(settingsPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Any other file in the folder with .dat in its name, such as one with a suffix after .dat,
    // would be listed besides it.
    EXPECT_EQ(QDir(QString::fromStdString(dir.dir())).entryList({QStringLiteral("*.dat*")}, QDir::Files),
              QStringList{QStringLiteral("ZelvosMP3Player.dat")})
        << "nothing half-written beside it";
}

// A full disk at close: the message says the settings are lost, and the old file stays whole (an
// in-place write would have put the new record over its first bytes).
TEST_F(SettingsTest, AFullDiskLeavesTheOldFileWhole) {
    // FullDisk is a small tmpfs; when it cannot be made, the test is skipped rather than failed.
    FullDisk disk;
    if (!disk.available())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    // The window is pointed at the small disk and told the folder is writable, so the settings
    // file is read and written there.
    exeDir = disk.path("");
    exeDirWritable = [](const QString&) { return true; };
    const QString file = disk.path("ZelvosMP3Player.dat");
    // The old file holds a 200-character path, so it is far longer than the record the close will
    // try to write.
    const QByteArray old = Bytes()
                               .head(0, 0, kSomeEq)
                               .text(QByteArray(200, 'p'))
                               .text("/m")
                               .text("")
                               .text("")
                               .tail(1, 40, 0, 1, 0, 0, 0, 0)
                               .data;
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(old), old.size());
    }
    TMain& w = start();
    // Reading the old file raises no message.
    ASSERT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(w.Volume, 40);
    w.PlaylistDir = QStringLiteral("/short/");
    w.Volume = 70;
    // The disk is filled only now, so the start can read but the close cannot write.
    disk.fill();
    EXPECT_TRUE(w.close());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("could not be written")))
        << dialogs.shown[0].text.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Byte for byte the old record: neither shortened nor partly overwritten.
    EXPECT_EQ(f.readAll().toHex(), old.toHex());
}

// ---- Files of other shapes ----------------------------------------------------------------------

TEST_F(SettingsTest, A48ByteFileSetsPlaceAndFadersOnly) {
    const QPoint place = Screen().topLeft() + QPoint(40, 30);
    // Only the head is written, so the file ends before the first text count.
    writeFile(Bytes().head(place.y(), place.x(), kSomeEq).data);
    TMain& w = start();
    EXPECT_EQ(w.pos(), place);
    EXPECT_EQ(w.EqPositions, kSomeEq);
    EXPECT_EQ(w.EqSliders[2]->GetPosition(), 100);
    // Everything past byte 48 keeps its start value: empty texts, hints and 4 kHz on, other flags
    // off, volume and balance 0. No message appears, since a short file is not an error.
    EXPECT_TRUE(w.PlaylistDir.isEmpty() && w.MediaDir.isEmpty() && w.PlaylistFile.isEmpty() &&
                w.EqDir.isEmpty());
    EXPECT_EQ(w.HintsOn, 1);
    EXPECT_EQ(lampOf(w.imgHints), "GreenOn");
    EXPECT_FALSE(w.EffectsOn);
    EXPECT_EQ(lampOf(w.imgRampSet), "GreenOff");
    EXPECT_TRUE(w.SaRange4k);
    EXPECT_FALSE(w.SaRange20k || w.EnvelopeMode || w.MeterOnLine);
    EXPECT_EQ(w.Volume, 0);
    EXPECT_EQ(w.Balance, 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A zero-length file reads like no file: no message and every start value.
TEST_F(SettingsTest, AnEmptyFileLeavesEverythingAtItsStartValues) {
    writeFile({});
    TMain& w = start();
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.HintsOn, 1);
    EXPECT_EQ(lampOf(w.imgHints), "GreenOn");
    EXPECT_TRUE(dialogs.shown.empty());
}

// The window reaches each flag through its toggle, so the lamps must match the flag.
TEST_F(SettingsTest, FlagBytesAreAppliedThroughTheirToggles) {
    // Bytes 2, 7, 255 and 128 show that every non-zero byte counts as on, not just 1.
    const struct {
        int hints, effects;
        bool hintsOn, effectsOn;
    } cases[] = {{0, 0, false, false}, {1, 1, true, true}, {2, 7, true, true}, {255, 128, true, true}};
    for (const auto& c : cases) {
        writeFile(Bytes()
                      .head(0, 0, kNoEq)
                      .text("")
                      .text("")
                      .text("")
                      .text("")
                      .tail(c.hints, 0, 0, 1, 0, 0, 0, c.effects)
                      .data);
        TMain& w = start();
        EXPECT_EQ(w.HintsOn, c.hintsOn ? 1 : 0) << "byte " << c.hints;
        EXPECT_EQ(lampOf(w.imgHints), c.hintsOn ? "GreenOn" : "GreenOff") << "byte " << c.hints;
        EXPECT_EQ(w.EffectsOn, c.effectsOn) << "byte " << c.effects;
        EXPECT_EQ(lampOf(w.imgRampSet), c.effectsOn ? "GreenOn" : "GreenOff") << "byte " << c.effects;
        window.reset(); // not closed: the file stays as written
    }
}

// Any mix of the three display-mode bytes gives exactly one mode, chosen in the order 4 kHz, then
// 20 kHz, then envelope. All three off falls back to envelope.
TEST_F(SettingsTest, ExactlyOneDisplayModeComesBackWhateverTheFileSets) {
    const struct {
        int sa4k, sa20k, env;
        const char* mode; // the one that lights its lamp and shows
    } cases[] = {{1, 0, 0, "4k"}, {0, 1, 0, "20k"}, {0, 0, 1, "env"}, {1, 1, 0, "4k"},
                 {1, 0, 1, "4k"}, {0, 1, 1, "20k"}, {1, 1, 1, "4k"},  {0, 0, 0, "env"}};
    for (const auto& c : cases) {
        // Labels each case by its three bytes, such as "011".
        const std::string what = std::to_string(c.sa4k) + std::to_string(c.sa20k) + std::to_string(c.env);
        writeFile(Bytes()
                      .head(0, 0, kNoEq)
                      .text("")
                      .text("")
                      .text("")
                      .text("")
                      .tail(1, 0, 0, c.sa4k, c.sa20k, c.env, 0, 0)
                      .data);
        TMain& w = start();
        const std::string mode = c.mode;
        EXPECT_EQ(w.SaRange4k, mode == "4k") << what;
        EXPECT_EQ(w.SaRange20k, mode == "20k") << what;
        EXPECT_EQ(w.EnvelopeMode, mode == "env") << what;
        EXPECT_EQ(lampOf(w.img4KHz), mode == "4k" ? "GreenOn" : "GreenOff") << what;
        EXPECT_EQ(lampOf(w.img20KHz), mode == "20k" ? "GreenOn" : "GreenOff") << what;
        EXPECT_EQ(lampOf(w.imgEnv), mode == "env" ? "GreenOn" : "GreenOff") << what;

        // The close writes the chosen mode back, so the file too must hold exactly one of the
        // three.
        EXPECT_TRUE(window->close());
        // The program's own reader parses the saved file, so the flag bytes are found past texts
        // of any length.
        SettingsRecord saved;
        QBuffer buffer;
        buffer.setData(readFile());
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ReadSettingsRecord(buffer, saved);
        // The flags are summed as numbers; a sum of 1 means exactly one is set.
        EXPECT_EQ(saved.saRange4k + saved.saRange20k + saved.envelopeMode, 1) << what;
        window.reset();
    }
}

// Out-of-range numbers are held to their ranges and a disagreeing text count is followed, both at
// start and in the file the close writes.
TEST_F(SettingsTest, DamagedValuesAreHeldInRange) {
    // Slot values below 0 go to 0 and those above 100 go to 100, including INT32_MIN and
    // INT32_MAX.
    std::array<int32_t, 11> wild{0, -5, 250, 100, 0, 101, -1, INT32_MIN, INT32_MAX, 50, 7};
    // PlaylistDir's count says 1000 bytes follow: the length byte 255 plus 999 'x'. The reader
    // must take 255 characters and skip the other 744 to land on MediaDir.
    writeFile(Bytes()
                  .head(0, 0, wild)
                  .i32(1000)
                  .u8(255)
                  .raw(QByteArray(999, 'x'))
                  .text("/media/")
                  .text("")
                  .text("")
                  .tail(1, 1000, -999, 1, 0, 0, 0, 0)
                  .data);
    TMain& w = start();
    const std::array<int32_t, 11> held{0, 0, 100, 100, 0, 100, 0, 0, 100, 50, 7};
    EXPECT_EQ(w.EqPositions, held);
    EXPECT_EQ(w.PlaylistDir, QString(255, QLatin1Char('x')));
    EXPECT_EQ(w.MediaDir, QStringLiteral("/media/")) << "in step after the long count";
    // Volume 1000 is held to 100, and balance −999 to −50.
    EXPECT_EQ(w.Volume, 100);
    EXPECT_EQ(w.Balance, -50);
    // At the ends of their ranges the sliders sit at 100 × 2.5 = 250 and (−50 + 50) × 2.5 = 0.
    EXPECT_EQ(w.imgVolSlider->x(), 250);
    EXPECT_EQ(w.imgBalSlider->x(), 0);
    EXPECT_EQ(w.HintsOn, 1);

    EXPECT_TRUE(window->close());
    SettingsRecord saved;
    QBuffer buffer;
    buffer.setData(readFile());
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    // The held values, not the raw ones, are what the close stores.
    ReadSettingsRecord(buffer, saved);
    EXPECT_EQ(saved.volume, 100);
    EXPECT_EQ(saved.balance, -50);
    EXPECT_EQ(saved.eqPositions, held);
}

// ---- Where the window goes ----------------------------------------------------------------------

TEST_F(SettingsTest, APlaceOffEveryScreenComesBackToThePrimaryScreen) {
    // Cases are placed relative to the primary screen, so they hold for any screen size.
    const QRect s = Screen();
    // Kept places agree with the rule the fuzz test checks: at least 50 × 15 of a 100 × 30 title
    // area on screen. At s.right() − 59 the overlap is 60 pixels wide, so it is kept; at s.right()
    // − 20 only 21, so it is moved. s.bottom() + 1 overlaps no row at all.
    const struct {
        const char* name;
        QPoint stored;
        bool kept;
    } cases[] = {
        {"inside", s.topLeft() + QPoint(123, 45), true},
        {"title half off the right edge", QPoint(s.right() - 59, s.top() + 10), true},
        {"title mostly off the right edge", QPoint(s.right() - 20, s.top() + 10), false},
        {"far right", QPoint(s.right() + 5000, s.top()), false},
        {"far left", QPoint(s.left() - 3000, s.top() + 100), false},
        {"above", QPoint(s.left() + 10, s.top() - 200), false},
        {"below", QPoint(s.left() + 10, s.bottom() + 1), false},
        {"extremes", QPoint(INT32_MIN, INT32_MAX), false},
        {"other extremes", QPoint(INT32_MAX, INT32_MIN), false},
    };
    for (const auto& c : cases) {
        // A file of only top and left, 8 bytes long; everything else keeps its start value.
        writeFile(Bytes().i32(c.stored.y()).i32(c.stored.x()).data);
        TMain& w = start();
        // Moved places go to HomePlace, the top left of the available area, which need not be 0,0.
        EXPECT_EQ(w.pos(), c.kept ? c.stored : HomePlace()) << c.name;
        // Reset without a close, so the file is not rewritten before the next case writes its own.
        window.reset();
    }
}

// ---- Files that cannot be read or written -------------------------------------------------------

TEST_F(SettingsTest, AnUnreadableFileIsReportedAndStartUpGoesOn) {
    // A folder at the settings file's name can neither be read as a file nor replaced by one.
    ASSERT_TRUE(QDir().mkpath(settingsPath()));
    expectUnreadableReported();
}

// A FIFO at the settings file's name: the start must not wait for a writer that never comes.
TEST_F(SettingsTest, AFifoIsNotOpenedAndStartUpGoesOn) {
    // mkfifo puts a named pipe at the name; opening it for reading would block until a writer
    // opens it.
    const QByteArray fifo = QFile::encodeName(settingsPath());
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Should the start wait on the FIFO, a writer comes after a while to let it go on, and tells.
    std::atomic<bool> done{false}, hadToWrite{false};
    // The rescuer gives the start about a second, 20 waits of 50 ms, before trying to open the
    // FIFO as a writer.
    std::thread rescuer([&] {
        for (int wait = 0; wait < 20 && !done; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (!done) {
            // With O_NONBLOCK, a write-only open of a FIFO fails while no reader has it open.
            // Success therefore means the start is stuck opening it for reading, and this open
            // releases it.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                hadToWrite = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    expectUnreadableReported();
    // Set only after expectUnreadableReported returns, so the rescuer's loop ends and join
    // returns.
    done = true;
    rescuer.join();
    EXPECT_FALSE(hadToWrite) << "the start waited for a writer on the FIFO";
}

// A link or another user's file planted at the settings file's name (in a folder others may write)
// must never be written through: the start and the close say so, and what it points at stays whole.
TEST_F(SettingsTest, ALinkOrAnotherUsersFileAtTheNameIsNeverWrittenThrough) {
    // victim holds text that the first planted link points at. nowhere is the dangling link's
    // target and must not come into being.
    const QString victim = QString::fromStdString(dir.path("victim.txt"));
    const QString nowhere = QString::fromStdString(dir.path("nowhere.dat"));
    const QByteArray precious = "the user's own text, not a settings record";
    enum Planted { LinkToFile, DanglingLink, OtherUsersFile };
    const struct {
        const char* what;
        Planted planted;
        // A dangling link reads as no file and raises nothing at start; the other two are
        // reported. Each case then expects one more message at close.
        size_t messagesAtStart;
    } cases[] = {{"a link to a file of the user's", LinkToFile, 1},
                 {"a link to nothing", DanglingLink, 0},
                 {"a file of another user", OtherUsersFile, 1}};
    for (const auto& c : cases) {
        if (c.planted == OtherUsersFile && ::geteuid() != 0)
            continue; // only root can give a file away
        // Each case starts from no settings file and a fresh victim, and counts messages from
        // zero.
        dialogs.shown.clear();
        QFile::remove(settingsPath());
        QFile::remove(nowhere);
        {
            QFile f(victim);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(precious);
        }
        const QByteArray path = QFile::encodeName(settingsPath());
        if (c.planted == LinkToFile) {
            ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), path.constData()), 0);
        }
        if (c.planted == DanglingLink) {
            ASSERT_EQ(::symlink(QFile::encodeName(nowhere).constData(), path.constData()), 0);
        }
        if (c.planted == OtherUsersFile) {
            writeFile(precious);
            // The file is given to another owner, so it is not the running user's.
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        }

        start();
        EXPECT_EQ(dialogs.shown.size(), c.messagesAtStart) << c.what;
        // The close still succeeds; only its message says the settings could not be written.
        EXPECT_TRUE(window->close()) << c.what;
        ASSERT_EQ(dialogs.shown.size(), c.messagesAtStart + 1) << c.what;
        EXPECT_TRUE(dialogs.shown.back().text.contains(QStringLiteral("could not be written"))) << c.what;
        window.reset();

        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), precious) << c.what;
        // A write through the dangling link would have created its target.
        EXPECT_FALSE(QFileInfo::exists(nowhere)) << c.what << ": the link's target was made";
        if (c.planted == OtherUsersFile) {
            // The other user's file keeps its bytes too.
            EXPECT_EQ(readFile(), precious) << c.what;
        }
    }
}

// Closed by logout, shutdown or a signal, nobody is there to answer a message box: a settings file
// that cannot be written is reported on stderr, and the close goes through.
TEST_F(SettingsTest, AnUnattendedCloseReportsAnUnwritableFileOnStderr) {
    // A folder at the name gives one message at start and cannot be written at close.
    ASSERT_TRUE(QDir().mkpath(settingsPath()));
    TMain& w = start();
    ASSERT_EQ(dialogs.shown.size(), 1u) << "the unreadable file, at start";
    // gtest's internal capture collects what the unattended close writes to stderr.
    testing::internal::CaptureStderr();
    w.CloseUnattended();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialogs.shown.size(), 1u) << "no message box at an unattended close";
    EXPECT_NE(said.find("could not be written"), std::string::npos) << said;
    // The stderr text must also name the file.
    EXPECT_NE(said.find(settingsPath().toStdString()), std::string::npos) << said;
}

// Besides the two messages, checks that the first is a Message and that StartupDone is set, so
// startup ran to its end despite the failure.
void SettingsTest::expectUnreadableReported() {
    TMain& w = start();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Shown::Message);
    EXPECT_TRUE(dialogs.shown[0].text.contains(settingsPath())) << dialogs.shown[0].text.toStdString();
    EXPECT_TRUE(w.StartupDone);
    // Position 0,0 and hints on show that the start values were used.
    EXPECT_EQ(w.pos(), QPoint(0, 0));
    EXPECT_EQ(w.HintsOn, 1);
    EXPECT_EQ(lampOf(w.imgHints), "GreenOn");

    EXPECT_TRUE(window->close()) << "closes although the settings cannot be written";
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_TRUE(dialogs.shown[1].text.contains(settingsPath())) << dialogs.shown[1].text.toStdString();
}

// ---- The record on its own ----------------------------------------------------------------------

SettingsRecord Read(const QByteArray& bytes, SettingsRecord start = {}) {
    // Reads bytes into a copy of start, so fields the bytes do not reach keep start's values. As
    // the cut test expects, a default record has hintsOn and saRange4k at 1 and the rest 0 or
    // empty.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    ReadSettingsRecord(buffer, start);
    return start;
}

// Reads every prefix of a 96-byte record, from none to all of it. Each field must hold its start
// value until its bytes arrive, and the written value after.
TEST(SettingsRecord, AFileCutAnywhereFillsExactlyTheFieldsItReaches) {
    const SettingsRecord full{.top = -7,
                              .left = 12,
                              .eqPositions = kSomeEq,
                              .playlistDir = QStringLiteral("/a/"),
                              .mediaDir = QStringLiteral("/media/"),
                              .playlistFile = QString(),
                              .eqDir = QStringLiteral("/eq/"),
                              .hintsOn = 0,
                              .volume = 55,
                              .balance = 20,
                              .saRange4k = 0,
                              .saRange20k = 1,
                              .envelopeMode = 1,
                              .meterOnLine = 1,
                              .effectsOn = 1};
    const QByteArray bytes = EncodeSettingsRecord(full);
    // 82 + 3 + 7 + 0 + 4 = 96. With these sizes, PlaylistDir's characters start at 53, MediaDir's
    // at 61 and EqDir's at 78. The tail runs from hints at 82 to effects at 95.
    ASSERT_EQ(bytes.size(), 96);
    // Characters of a cut text that did arrive are kept: a cut at 55 leaves "/a" of "/a/".
    const auto textCut = [](const char* text, qsizetype cut, qsizetype firstChar) {
        return QString::fromLatin1(text).left(std::max<qsizetype>(0, cut - firstChar));
    };
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        const SettingsRecord r = Read(bytes.left(cut));
        // Little-endian with start value 0: a small positive number is whole once its low byte came.
        if (cut == 0 || cut >= 4) {
            EXPECT_EQ(r.top, cut >= 4 ? -7 : 0) << cut;
        }
        // Left's first byte is at 4, so any cut past 4 already gives 12.
        EXPECT_EQ(r.left, cut > 4 ? 12 : 0) << cut;
        // Slot 10 starts at 8 + 4 × 9 = 44.
        EXPECT_EQ(r.eqPositions[10], cut > 44 ? 42 : 0) << cut;
        EXPECT_EQ(r.playlistDir, textCut("/a/", cut, 53)) << cut;
        EXPECT_EQ(r.mediaDir, textCut("/media/", cut, 61)) << cut;
        EXPECT_EQ(r.playlistFile, QString()) << cut;
        EXPECT_EQ(r.eqDir, textCut("/eq/", cut, 78)) << cut;
        // Hints is the byte at 82; its start value 1 holds until that byte is read as 0.
        EXPECT_EQ(r.hintsOn, cut > 82 ? 0 : 1) << cut;
        // Volume starts at 83, and 55 fits in its low byte.
        EXPECT_EQ(r.volume, cut > 83 ? 55 : 0) << cut;
        EXPECT_EQ(r.balance, cut > 87 ? 20 : 0) << cut;
        EXPECT_EQ(r.saRange4k, cut > 91 ? 0 : 1) << cut;
        // MeterOnLine is byte 94 and EffectsOn is byte 95, the last.
        EXPECT_EQ(r.meterOnLine, cut > 94 ? 1 : 0) << cut;
        EXPECT_EQ(r.effectsOn, cut > 95 ? 1 : 0) << cut;
    }
    // A whole record equals what was encoded, texts and flags alike.
    EXPECT_EQ(Read(bytes), full);
    EXPECT_EQ(Read(bytes + QByteArray(20, '\xFF')), full) << "bytes after the record are not part of it";
}

// The text takes no more than its length byte gives and no more than its count leaves after that
// byte. The read then resumes where the count ends, so the fields after it are still found.
TEST(SettingsRecord, TextCountsThatDisagreeNeverOverrunAndStayInStep) {
    // In each case the bytes after the count total exactly the count, such as 1 + 10 + 989 = 1000.
    // Counts 0 and −5 have no bytes after them.
    const struct {
        const char* name;
        QByteArray field; // count, then what follows it in place of the text
        QString text;
    } cases[] = {
        {"count 1000, length 10", Bytes().i32(1000).u8(10).raw("abcdefghij").raw(QByteArray(989, 'z')).data,
         QStringLiteral("abcdefghij")},
        {"count 300, length 255", Bytes().i32(300).u8(255).raw(QByteArray(299, 'q')).data,
         QString(255, QLatin1Char('q'))},
        {"count 257, length 255", Bytes().i32(257).u8(255).raw(QByteArray(256, 'r')).data,
         QString(255, QLatin1Char('r'))},
        {"count 3, length 200", Bytes().i32(3).u8(200).raw("ab").data, QStringLiteral("ab")},
        {"count 20, length 5", Bytes().i32(20).u8(5).raw("hello").raw(QByteArray(14, '#')).data,
         QStringLiteral("hello")},
        {"count 1, length 9", Bytes().i32(1).u8(9).data, QString()},
        {"count 0", Bytes().i32(0).data, QString()},
        {"count -5", Bytes().i32(-5).data, QString()},
    };
    for (const auto& c : cases) {
        // The odd field is placed where PlaylistDir goes, with well-formed fields before and after
        // it.
        const QByteArray file = Bytes()
                                    .head(1, 2, kSomeEq)
                                    .raw(c.field)
                                    .text("/media/")
                                    .text("")
                                    .text("/eq/")
                                    .tail(0, 33, -4, 0, 1, 0, 1, 1)
                                    .data;
        const SettingsRecord r = Read(file);
        EXPECT_EQ(r.playlistDir, c.text) << c.name;
        EXPECT_EQ(r.mediaDir, QStringLiteral("/media/")) << c.name;
        EXPECT_EQ(r.eqDir, QStringLiteral("/eq/")) << c.name;
        // Numbers in the tail still read right, so the whole rest stayed in step.
        EXPECT_EQ(r.volume, 33) << c.name;
        EXPECT_EQ(r.balance, -4) << c.name;
        EXPECT_EQ(r.effectsOn, 1) << c.name;
    }
}

// A text is stored in Latin-1 when every character fits and the bytes could not be misread as
// UTF-8; otherwise it is stored in UTF-8. If the stored form passes 255 bytes, nothing is stored
// and it reads back empty.
TEST(SettingsRecord, TextsAreStoredWholeIn255BytesOrNotAtAll) {
    const QString cyrillic = QString(180, QChar(0x0436));   // 2 bytes each in UTF-8
    const QString emoji = QString::fromUcs4(U"\U0001F3B5"); // 4 bytes in UTF-8, 2 UTF-16 units
    // Ã© in Latin-1 would be C3 A9, which is valid UTF-8 for é, so it is written as UTF-8 and
    // reads back as its two characters.
    const struct {
        const char* name;
        QString text;
        QByteArray stored;
        QString back;
    } cases[] = {
        {"ascii", QStringLiteral("/home/a b/"), "/home/a b/", QStringLiteral("/home/a b/")},
        {"latin-1", QStringLiteral("/caf\u00E9/"), "/caf\xE9/", QStringLiteral("/caf\u00E9/")},
        {"latin-1 that reads as UTF-8", QStringLiteral("\u00C3\u00A9"), "\xC3\x83\xC2\xA9",
         QStringLiteral("\u00C3\u00A9")},
        {"beyond latin-1", QStringLiteral("/\u65E5\u672C/"), "/\xE6\x97\xA5\xE6\x9C\xAC/",
         QStringLiteral("/\u65E5\u672C/")},
        {"ascii of 255", QString(255, QLatin1Char('a')), QByteArray(255, 'a'),
         QString(255, QLatin1Char('a'))},
        {"ascii of 256", QString(256, QLatin1Char('a')), {}, {}},
        {"ascii of 300", QString(300, QLatin1Char('a')), {}, {}},
        {"latin-1 of 255", QString(255, QChar(0xE9)), QByteArray(255, '\xE9'), QString(255, QChar(0xE9))},
        {"latin-1 of 256", QString(256, QChar(0xE9)), {}, {}},
        {"cyrillic in 254 bytes", cyrillic.left(127), cyrillic.left(127).toUtf8(), cyrillic.left(127)},
        {"cyrillic in 256 bytes", cyrillic.left(128), {}, {}},
        {"cyrillic in 360 bytes", cyrillic, {}, {}},
        {"ascii then cyrillic over the edge", QString(254, QLatin1Char('a')) + cyrillic.left(1), {}, {}},
        {"emoji in 252 bytes", emoji.repeated(63), emoji.repeated(63).toUtf8(), emoji.repeated(63)},
        {"emoji in 256 bytes", emoji.repeated(64), {}, {}},
    };
    // No case expects a shortened text: 254 ASCII characters plus one 2-byte Cyrillic character
    // make 256 bytes and store nothing, not the 254 that would fit.
    for (const auto& c : cases) {
        const QByteArray stored = EncodeSettingsText(c.text);
        EXPECT_EQ(stored.toHex(), c.stored.toHex()) << c.name;
        // Decoding the stored bytes gives back the original, or empty where nothing was stored.
        EXPECT_EQ(DecodeSettingsText(stored), c.back) << c.name;
    }
}

// Random texts of any characters come back as written, or empty when they do not fit.
TEST(SettingsRecord, RandomTextsComeBackAsWritten) {
    // Fixed seed, so a failing round repeats.
    std::mt19937 rng(20240611);
    // The ranges leave out the surrogate block D800–DFFF, which is not a character on its own, and
    // FFFE–FFFF.
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E}, {0x80, 0xFF}, {0x100, 0xD7FF}, {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
    for (int round = 0; round < 3000; ++round) {
        QString text;
        // Up to 90 code points at up to 4 UTF-8 bytes each is up to 360 bytes, so some rounds go
        // over 255.
        const int points = std::uniform_int_distribution<int>(0, 90)(rng);
        // Only the first rangeCount ranges are used, so about a fifth of rounds are printable
        // ASCII only, while others mix in Latin-1, other BMP and supplementary characters.
        const int rangeCount = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int i = 0; i < points; ++i) {
            const auto& range = ranges[std::uniform_int_distribution<int>(0, rangeCount - 1)(rng)];
            const auto cp = static_cast<char32_t>(
                std::uniform_int_distribution<uint32_t>(range.first, range.second)(rng));
            text += QString::fromUcs4(&cp, 1);
        }
        const QByteArray stored = EncodeSettingsText(text);
        ASSERT_LE(stored.size(), 255);
        const QString back = DecodeSettingsText(stored);
        // A text whose UTF-8 fits in 255 bytes must come back exactly; a longer one may come back
        // whole or empty.
        if (text.toUtf8().size() <= 255)
            ASSERT_EQ(back, text) << text.toUtf8().toHex().constData();
        else
            ASSERT_TRUE(back == text || back.isEmpty()) << text.toUtf8().toHex().constData();
    }
}

// Random bytes and damaged copies of a good file: no overrun (the tests also run under
// AddressSanitizer), texts within their storage, and what was read writes and reads back the same.
TEST(SettingsRecord, FuzzedFilesAreReadSafely) {
    // A valid record with all four texts filled and mixed flags, the base for the damaged copies.
    const QByteArray good = EncodeSettingsRecord({.top = 10,
                                                  .left = 20,
                                                  .eqPositions = kSomeEq,
                                                  .playlistDir = QStringLiteral("/lists/"),
                                                  .mediaDir = QStringLiteral("/m\u00FCsic/"),
                                                  .playlistFile = QStringLiteral("/lists/a.m3u"),
                                                  .eqDir = QStringLiteral("/\u65E5/"),
                                                  .hintsOn = 1,
                                                  .volume = 50,
                                                  .balance = -10,
                                                  .saRange4k = 1,
                                                  .saRange20k = 0,
                                                  .envelopeMode = 0,
                                                  .meterOnLine = 1,
                                                  .effectsOn = 0});
    std::mt19937 rng(7);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        // The four kinds of input take turns, 5000 rounds each.
        switch (round % 4) {
        case 0: // random bytes
            bytes.resize(pick(0, 600));
            for (char& b : bytes)
                b = static_cast<char>(pick(0, 255));
            break;
        case 1: // a few bytes changed
            bytes = good;
            for (int n = pick(1, 6); n > 0; --n)
                bytes[pick(0, static_cast<int>(bytes.size()) - 1)] = static_cast<char>(pick(0, 255));
            break;
        case 2: { // a count replaced by anything
            bytes = good;
            char b[4];
            qToLittleEndian<int32_t>(static_cast<int32_t>(rng()), b);
            // Offset 48 is PlaylistDir's count, the first field of varying length, so everything
            // after it can shift.
            bytes.replace(48, 4, b, 4);
            break;
        }
        default: // cut, with garbage behind
            // A prefix of any length followed by up to 300 copies of one random byte.
            bytes = good.left(pick(0, static_cast<int>(good.size())));
            bytes += QByteArray(pick(0, 300), static_cast<char>(pick(0, 255)));
            break;
        }
        const SettingsRecord r = Read(bytes);
        for (const QString* text : {&r.playlistDir, &r.mediaDir, &r.playlistFile, &r.eqDir})
            ASSERT_LE(text->size(), 255) << bytes.toHex().constData();
        // Whatever was read must encode and read back unchanged, so every value the reader gives
        // is one the writer can store.
        ASSERT_EQ(Read(EncodeSettingsRecord(r)), r) << bytes.toHex().constData();
    }
}

// The same through the window: whatever the file holds, the program starts with values in range.
TEST_F(SettingsTest, FuzzedFilesStartTheWindowWithValuesInRange) {
    // Fixed seed; each of the 40 rounds changes eight random bytes of a 91-byte good file.
    std::mt19937 rng(11);
    const QByteArray good = Bytes()
                                .head(5, 5, kSomeEq)
                                .text("/a/")
                                .text("/b/")
                                .text("")
                                .text("/c/")
                                .tail(1, 9, 9, 1, 0, 0, 0, 1)
                                .data;
    for (int round = 0; round < 40; ++round) {
        QByteArray bytes = good;
        for (int n = 0; n < 8; ++n)
            bytes[std::uniform_int_distribution<int>(0, static_cast<int>(bytes.size()) - 1)(rng)] =
                static_cast<char>(rng());
        writeFile(bytes);
        TMain& w = start();
        // Startup must finish whatever the bytes hold.
        ASSERT_TRUE(w.StartupDone);
        for (size_t i = 1; i <= 10; ++i)
            ASSERT_TRUE(w.EqPositions[i] >= 0 && w.EqPositions[i] <= 100) << bytes.toHex().constData();
        ASSERT_TRUE(w.Volume >= 0 && w.Volume <= 100) << bytes.toHex().constData();
        ASSERT_TRUE(w.Balance >= -50 && w.Balance <= 50) << bytes.toHex().constData();
        ASSERT_TRUE(w.HintsOn == 0 || w.HintsOn == 1) << bytes.toHex().constData();
        // At least 50 × 15 of a 100 × 30 title area at the window's position must lie on the
        // primary screen.
        const QRect title = QRect(w.pos(), QSize(100, 30)).intersected(Screen());
        ASSERT_TRUE(title.width() >= 50 && title.height() >= 15) << bytes.toHex().constData();
        // Reset without a close, so each round starts from its fuzzed file, not one the window
        // wrote.
        window.reset();
    }
}

} // namespace
