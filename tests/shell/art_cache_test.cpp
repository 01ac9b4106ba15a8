// Cover pictures for the media controls: a private cache folder, one file per picture named by
// its hash, a bounded size; else the picture a folder keeps beside its files.
#include "platform/art_cache.h"
#include "shell/track_info.h"
#include "support/fixtures.h"
#include "tag_bytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Turns the fixture's std::string paths into QStrings for the Qt calls.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Uses lstat, so a symbolic link is described itself rather than its target. A failed call is
// recorded and the zeroed struct is returned.
struct stat StatOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// The fixed four-byte start is followed by n in decimal, so each n gives different bytes and a
// different hash. 'x' pads to exactly size bytes: Jpeg(1) is 100 bytes and Jpeg(9, 400) is 400.
QByteArray Jpeg(int n, int size = 100) {
    QByteArray p("\xFF\xD8\xFF\xE0", 4);
    p += QByteArray::number(n);
    p += QByteArray(size - static_cast<int>(p.size()), 'x');
    return p;
}

// Sets both access and modification times to secondsAgo before now. This gives the cache an order
// of use without the test having to wait.
void SetAge(const QString& path, time_t secondsAgo) {
    const timespec times[2] = {{time(nullptr) - secondsAgo, 0}, {time(nullptr) - secondsAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Every test points XDG_CACHE_HOME at its own temporary folder. TearDown restores the previous
// value, or unsets the variable if it was unset, because set-but-empty and unset are different to
// Qt.
class ArtCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldCache_ = qgetenv("XDG_CACHE_HOME");
        hadCache_ = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(Q(dir.path("cache"))));
    }
    void TearDown() override {
        if (hadCache_)
            qputenv("XDG_CACHE_HOME", oldCache_);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    // The folder ArtCacheFolder is expected to return: "korvane" under the redirected cache home.
    QString cache() const { return Q(dir.path("cache")) + QStringLiteral("/korvane"); }

    fixtures::TempDir dir;

private:
    QByteArray oldCache_;
    bool hadCache_ = false;
};

} // namespace

// The folder must be created with mode 0700, and a later call must bring it back to 0700 after
// someone opened it to 0755. A symbolic link or a plain file in its place makes the call return an
// empty string.
TEST_F(ArtCacheTest, TheFolderIsTheUsersAlone) {
    EXPECT_EQ(ArtCacheFolder(), cache());
    EXPECT_EQ(StatOf(cache()).st_mode & 07777, 0700u);
    ASSERT_EQ(::chmod(QFile::encodeName(cache()).constData(), 0755), 0);
    EXPECT_EQ(ArtCacheFolder(), cache()) << "made private again";
    EXPECT_EQ(StatOf(cache()).st_mode & 07777, 0700u);

    // A link in its place is not followed: someone else's folder could stand behind it.
    ASSERT_TRUE(QDir(cache()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(Q(dir.path("elsewhere"))));
    ASSERT_TRUE(QFile::link(Q(dir.path("elsewhere")), cache()));
    EXPECT_EQ(ArtCacheFolder(), QString());
    QFile::remove(cache());
    QFile plain(cache());
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(ArtCacheFolder(), QString()) << "a file in its place";
}

// A picture is stored as the hex SHA-256 of its bytes plus ".jpg", with mode 0600. Caching it
// again must return the same path with the same inode. The single directory entry shows that no
// temporary file is left behind.
TEST_F(ArtCacheTest, EachPictureIsWrittenOnceUnderItsHash) {
    const QString folder = ArtCacheFolder();
    const QByteArray picture = Jpeg(1);
    const QString path = CacheArt(picture, folder);
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(picture, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(path, folder + QLatin1Char('/') + hash + QStringLiteral(".jpg"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), picture);
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0600u);
    const ino_t inode = StatOf(path).st_ino;
    EXPECT_EQ(CacheArt(picture, folder), path);
    EXPECT_EQ(StatOf(path).st_ino, inode) << "not written again";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1) << "nothing left beside it";

    // The suffix follows the bytes of the picture. Text that is not a picture, or no bytes at all,
    // yields no file and an empty path.
    const struct {
        const char* name;
        QByteArray picture;
        const char* suffix; // empty: not cached
    } cases[] = {
        {"PNG", QByteArray("\x89PNG\r\n\x1A\n....", 12), ".png"},
        {"GIF", QByteArray("GIF89a...."), ".gif"},
        {"WebP", QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16), ".webp"},
        {"not a picture", QByteArray("<svg>...</svg>"), ""},
        {"empty", QByteArray(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cached = CacheArt(c.picture, folder);
        // An empty suffix in the table means the call must return an empty path.
        EXPECT_EQ(cached.isEmpty(), *c.suffix == '\0');
        if (!cached.isEmpty()) {
            EXPECT_TRUE(cached.endsWith(QLatin1String(c.suffix)));
        }
    }
    EXPECT_EQ(CacheArt(picture, QString()), QString()) << "no folder, no file";
}

// The folder never holds more than its bound: the pictures used longest ago go first, and one
// larger than the bound is not kept at all.
TEST_F(ArtCacheTest, TheFolderStaysWithinItsBound) {
    // With a bound of 350, three 100-byte pictures fit and a fourth forces an eviction. Ages start
    // at 100, 90 and 80 seconds. Caching Jpeg(0) again makes it the newest, so paths[1] at 90
    // seconds is now the oldest. Adding Jpeg(3) brings the total to 400 > 350 and removes
    // paths[1], leaving 300.
    const QString folder = ArtCacheFolder();
    const int64_t bound = 350; // three pictures of 100 bytes
    std::vector<QString> paths;
    for (int n = 0; n < 3; ++n) {
        paths.push_back(CacheArt(Jpeg(n), folder, bound));
        SetAge(paths.back(), 100 - n * 10); // the first is the oldest
    }
    CacheArt(Jpeg(0), folder, bound); // the first used again: now the newest
    const QString fourth = CacheArt(Jpeg(3), folder, bound);
    EXPECT_TRUE(QFileInfo::exists(fourth));
    EXPECT_TRUE(QFileInfo::exists(paths[0])) << "used just now";
    EXPECT_FALSE(QFileInfo::exists(paths[1])) << "the one used longest ago";
    EXPECT_TRUE(QFileInfo::exists(paths[2]));

    // The sum covers hidden files too, so no temporary file may push the folder past the bound.
    int64_t total = 0;
    for (const QFileInfo& file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        total += file.size();
    EXPECT_LE(total, bound);
    // A 400-byte picture alone exceeds 350, so nothing is stored and the path is empty.
    EXPECT_EQ(CacheArt(Jpeg(9, 400), folder, bound), QString()) << "larger than the bound";

    // Files of others in the folder are left alone.
    QFile other(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray(1000, 'n'));
    other.close();
    EXPECT_FALSE(CacheArt(Jpeg(4), folder, bound).isEmpty());
    EXPECT_TRUE(other.exists());
}

// The cases trace the choice: any letter case matches, "cover" beats "folder" and "folder" beats
// "front", .jpg beats .png, and other names or extensions never match. The files are created
// empty, so only their names count.
TEST_F(ArtCacheTest, APictureBesideTheFileStandsInForAnEmbeddedOne) {
    const struct {
        const char* name;
        std::vector<const char*> files;
        const char* chosen; // empty: none
    } cases[] = {
        {"cover in capitals", {"Cover.JPG"}, "Cover.JPG"},
        {"folder before front", {"front.png", "folder.jpg"}, "folder.jpg"},
        {"cover before folder", {"Folder.jpg", "COVER.PNG"}, "COVER.PNG"},
        {"JPEG before PNG", {"cover.png", "cover.jpg"}, "cover.jpg"},
        {"other names are not covers", {"back.jpg", "cover.gif", "cover.jpg.txt"}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir album;
        // song.wav is never written: only the folder the path names is searched.
        const QString song = Q(album.path("song.wav"));
        for (const char* name : c.files) {
            QFile f(Q(album.path(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QString expected = *c.chosen ? Q(album.path(c.chosen)) : QString();
        EXPECT_EQ(CoverBeside(song), expected);
    }
}

TEST_F(ArtCacheTest, TheEmbeddedPictureWinsAndItsAddressIsTheCachedFile) {
    fixtures::TempDir album;
    const auto tone = fixtures::sine(440, 0.5, 44100, 2, 4410);
    const std::string plain = album.path("plain.mp3");
    ASSERT_TRUE(fixtures::writeMp3(plain, tone, 44100, 2, 128));
    QFile in(Q(plain));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray mp3 = in.readAll();
    const QString song = Q(album.path("tagged.mp3"));
    QFile out(song);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(
        tagbytes::Id3v2(3, {{"TIT2", tagbytes::Text(0, "Song")}, {"APIC", tagbytes::Picture(3, Jpeg(7))}}) +
        mp3);
    out.close();
    QFile beside(Q(album.path("cover.jpg")));
    ASSERT_TRUE(beside.open(QIODevice::WriteOnly));
    beside.close();

    const TrackInfo info = ReadTrackInfo(song);
    EXPECT_EQ(info.tags.title, QStringLiteral("Song"));
    EXPECT_TRUE(info.tags.picture.isEmpty()) << "the picture travels as a file";
    ASSERT_TRUE(info.artUrl.startsWith(QLatin1String("file://") + cache() + QLatin1Char('/')));
    QFile cached(info.artUrl.mid(7));
    ASSERT_TRUE(cached.open(QIODevice::ReadOnly));
    EXPECT_EQ(cached.readAll(), Jpeg(7));

    // The untagged MP3 in the same folder has no embedded picture, so its art URL must point at
    // cover.jpg beside it.
    EXPECT_EQ(ReadTrackInfo(Q(plain)).artUrl, QStringLiteral("file://") + Q(album.path("cover.jpg")));
}
