/*
 * Tests the equalizer setup files (.eql), which hold positions 1 to 10 as ten little-endian 32-bit
 * values, 40 bytes in all. Each test drives the window from the PlaybackTest fixture: `save` and
 * `load` queue a path in `dialogs.fileAnswers` and then click buttons 31 and 30, whose file dialog
 * takes that answer. Results are checked in `EqPositions`, the sliders, the effect handles, the
 * file's bytes and the messages in `dialogs`. The cases cover a full round trip, files longer or
 * shorter than 40 bytes, out-of-range values, loading with the effects off, cancelled, missing or
 * unreadable files, and a full disk.
 */
#include "sound/uVSlider.h"
#include "support/full_disk.h"
#include "support/playback_fixture.h"

#include <QFile>
#include <QtEndian>

namespace {

using Positions = std::array<int32_t, 11>;

// `dir`, `window`, `dialogs`, `start` and `startPlaylist` come from `PlaybackTest`.
class EqFilesTest : public PlaybackTest {
protected:
    QString eql(const char* name) const { return QString::fromStdString(dir.path(name)); }

    // Four bytes per value, least significant first, the layout the setup file is expected to
    // have.
    static QByteArray image(const std::vector<int32_t>& values) {
        QByteArray out(static_cast<qsizetype>(values.size() * 4), '\0');
        for (size_t i = 0; i < values.size(); ++i)
            qToLittleEndian<int32_t>(values[i], out.data() + 4 * i);
        return out;
    }

    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    static QByteArray readFile(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Index 0 of `Positions` is never used; slots 1 to 10 go to both the slider and `EqPositions`,
    // so the two agree before a save.
    void setAll(const Positions& p) {
        for (size_t i = 1; i <= 10; ++i) {
            window->EqSliders[i]->SetPosition(p[i]);
            window->EqPositions[i] = p[i];
        }
    }

    Positions sliderPlaces() const {
        Positions out{};
        for (size_t i = 1; i <= 10; ++i)
            out[i] = window->EqSliders[i]->GetPosition();
        return out;
    }

    void save(const QString& path) {
        dialogs.fileAnswers.push_back({path});
        window->ButtonClick(31);
    }

    void load(const QString& path) {
        dialogs.fileAnswers.push_back({path});
        window->ButtonClick(30);
    }

    // Position 1 is 70 and is the first value saved. `kOther` differs from `kSetup` in slots 1 to
    // 10, so a load that changes nothing is caught.
    static constexpr Positions kSetup{0, 70, 10, 20, 30, 40, 50, 60, 80, 90, 100};
    static constexpr Positions kOther{0, 5, 50, 50, 50, 50, 50, 50, 50, 50, 50};
};

TEST_F(EqFilesTest, SaveThenLoadRestoresPositionsFadersAndEffects) {
    TMain& w = startPlaylist(1);
    // Unlike the switch-off test below, this test clicks `sbRampSetClick` before playing, and only
    // this one expects effect handles after loading.
    w.sbRampSetClick();
    w.sbPlayClick();
    setAll(kSetup);
    save(eql("mine.eql"));

    const QByteArray saved = readFile(eql("mine.eql"));
    EXPECT_EQ(saved, image({70, 10, 20, 30, 40, 50, 60, 80, 90, 100})) << "40 bytes, reverb first";
    EXPECT_EQ(w.EqDir, QString::fromStdString(dir.dir()) + QLatin1Char('/'));

    setAll(kOther);
    // Clearing the effects first means the non-zero handles checked below must come from the load
    // rebuilding the chain.
    w.RemoveAllFX();
    w.UpdateFX(0);
    load(eql("mine.eql"));
    EXPECT_EQ(w.EqPositions, kSetup);
    EXPECT_EQ(sliderPlaces(), kSetup);
    for (size_t i = 1; i <= 10; ++i)
        EXPECT_NE(w.FxHandles[i], 0u) << "the chain is rebuilt: " << i;
    // Position 1 is 70, so u = 30/5 = 6 and the expected reverb mix is -0.012 × 216 = -2.592 dB.
    const float u = (100 - 70) / 5.0f;
    EXPECT_FLOAT_EQ(w.ReverbParams.reverbMixDb, -0.012f * u * u * u);
    EXPECT_FLOAT_EQ(w.EqParams.gainDb, 10.0f) << "band 16000 at 100";
    EXPECT_EQ(dialogs.fileDialogs.back().initialDir, w.EqDir) << "both dialogs start in the setup folder";
    EXPECT_EQ(dialogs.fileDialogs.back().filter, QStringLiteral("Equalizer Setups (*.eql)|*.eql"));
}

TEST_F(EqFilesTest, FilesOfOtherSizes) {
    struct Case {
        const char* what;
        QByteArray before;   // the file before the command
        bool saveFirst;      // save kSetup over it before loading it
        Positions loaded;    // positions after loading the file into kOther
        qsizetype sizeAfter; // the file's size at the end
    };
    // A 60-byte tail makes the file 100 bytes; saving over it rewrites only the first 40, as the
    // `mid(40)` check shows.
    const QByteArray tail(60, '\x7f');
    QByteArray thirteen = image({1, 2, 3, 0});
    // From 16 bytes to 13: only the low byte of the fourth value is left. Loading puts 0 in the
    // low byte of position 4's 50, giving 0, and positions 5 to 10 keep 50.
    thirteen.resize(13); // the low byte of the fourth value only
    const Case cases[] = {
        {"a longer file keeps its tail", image({9, 9, 9, 9, 9, 9, 9, 9, 9, 9}) + tail, true, kSetup, 100},
        {"a longer file loads its first 40 bytes",
         image({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + tail,
         false,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         100},
        {"12 bytes replace positions 1 to 3",
         image({1, 2, 3}),
         false,
         {0, 1, 2, 3, 50, 50, 50, 50, 50, 50, 50},
         12},
        {"a part of a value replaces its bytes only",
         thirteen,
         false,
         {0, 1, 2, 3, 0, 50, 50, 50, 50, 50, 50},
         13},
        {"an empty file changes nothing", {}, false, kOther, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMain& w = start();
        writeFile(eql("setup.eql"), c.before);
        if (c.saveFirst) {
            setAll(kSetup);
            save(eql("setup.eql"));
            EXPECT_EQ(readFile(eql("setup.eql")).mid(40), tail);
        }
        setAll(kOther);
        load(eql("setup.eql"));
        EXPECT_EQ(w.EqPositions, c.loaded);
        EXPECT_EQ(QFileInfo(eql("setup.eql")).size(), c.sizeAfter);
        // Files of any of these sizes, the empty one included, give no message.
        EXPECT_TRUE(dialogs.texts(ScriptedDialogs::Shown::Message).isEmpty());
    }
}

TEST_F(EqFilesTest, ValuesOutOfRangeAreKeptWhileTheFadersClamp) {
    TMain& w = start();
    writeFile(eql("odd.eql"), image({250, -7, 50, 50, 50, 50, 50, 50, 50, 50}));
    load(eql("odd.eql"));
    // Loaded values are kept as they are in `EqPositions`, while the sliders clamp 250 to 100 and
    // -7 to 0. The save below writes the kept values, not the slider places.
    EXPECT_EQ(w.EqPositions[1], 250);
    EXPECT_EQ(w.EqPositions[2], -7);
    EXPECT_EQ(w.EqSliders[1]->GetPosition(), 100);
    EXPECT_EQ(w.EqSliders[2]->GetPosition(), 0);
    save(eql("again.eql"));
    EXPECT_EQ(readFile(eql("again.eql")).left(8), image({250, -7}));
}

TEST_F(EqFilesTest, LoadingWithTheSwitchOffOnlyMovesTheFaders) {
    TMain& w = startPlaylist(1);
    w.sbPlayClick();
    writeFile(eql("setup.eql"), image({70, 10, 20, 30, 40, 50, 60, 80, 90, 100}));
    load(eql("setup.eql"));
    EXPECT_EQ(sliderPlaces(), kSetup);
    for (HFX h : w.FxHandles)
        EXPECT_EQ(h, 0u);
}

TEST_F(EqFilesTest, CancelMissingAndUnreadableFilesChangeNothing) {
    TMain& w = start();
    setAll(kSetup);
    w.EqDir = QStringLiteral("/before/");

    // No answer is queued, so both dialogs are cancelled and `EqDir` keeps its value.
    w.ButtonClick(30); // cancelled
    w.ButtonClick(31);
    EXPECT_EQ(w.EqDir, QStringLiteral("/before/"));

    // A missing file gives this message, and its folder still becomes `EqDir`.
    load(eql("gone.eql"));
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Shown::Message),
              QStringList{QStringLiteral("gone.eql does not exist.  Aborting.")});
    EXPECT_EQ(w.EqDir, QString::fromStdString(dir.dir()) + QLatin1Char('/'))
        << "the folder is taken all the same";
    EXPECT_EQ(w.EqPositions, kSetup);

    dialogs.shown.clear();
    // A folder named like a setup file makes the read fail, and a path under folders that do not
    // exist makes the save fail; each gives one error message, and neither changes positions or
    // sliders.
    QDir(QString::fromStdString(dir.dir())).mkdir(QStringLiteral("folder.eql"));
    load(eql("folder.eql"));
    save(eql("no/such/folder/x.eql"));
    const QStringList errors = dialogs.texts(ScriptedDialogs::Shown::Message);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("The equalizer setup could not be read:")))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith(QStringLiteral("The equalizer setup could not be saved:")))
        << errors[1].toStdString();
    EXPECT_EQ(w.EqPositions, kSetup);
    EXPECT_EQ(sliderPlaces(), kSetup);
}

// A full disk: the system's reason is shown, and a setup file this save made and could not fill is
// not left behind; one that was there keeps its bytes.
TEST_F(EqFilesTest, AFullDiskIsReportedAndLeavesNoEmptySetup) {
    FullDisk disk;
    if (!disk.available())
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    start();
    const QString kept = disk.path("kept.eql");
    const QByteArray old = image({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // `kept` is written before the disk is filled, so it exists with 40 bytes when the save over
    // it is tried.
    writeFile(kept, old);
    disk.fill();
    setAll(kSetup);

    const QString made = disk.path("new.eql");
    save(made);
    const QStringList messages = dialogs.texts(ScriptedDialogs::Shown::Message);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("No space left on device"))) << messages[0].toStdString();
    // The save that creates `new.eql` fails for lack of space, and the file it made must not
    // remain.
    EXPECT_FALSE(QFile::exists(made));

    dialogs.shown.clear();
    save(kept);
    const QByteArray after = readFile(kept);
    // Either the old bytes or the full new setup is accepted; anything else, such as an empty or
    // part-written file, fails the test.
    EXPECT_TRUE(after == old || after == image(std::vector<int32_t>(kSetup.begin() + 1, kSetup.end())));
}

} // namespace
