// Tags for the media controls: every kind the player reads, text in a wrong encoding read as
// Latin-1, and broken, lying or huge tags that give nothing from that tag and never crash.
#include "platform/track_tags.h"
#include "support/fixtures.h"
#include "tag_bytes.h"

#include <QFile>
#include <gtest/gtest.h>
#include <random>

using namespace tagbytes;

// Read by GoogleTest, which finds it beside the type.
void PrintTo(const TrackTags& t, std::ostream* os) {
    *os << "{" << t.title.toStdString() << " | " << t.artist.toStdString() << " | " << t.album.toStdString()
        << " | " << t.albumArtist.toStdString() << " | " << t.trackNumber << " | " << t.genre.toStdString()
        << " | picture " << t.picture.size() << "}";
}

namespace {

// The two pictures have different lengths, passed explicitly, so a wrong choice between them shows
// up in a failed comparison.
const QByteArray kJpeg("\xFF\xD8\xFF\xE0 a small picture", 20);
const QByteArray kOtherJpeg("\xFF\xD8\xFF\xE0 the back cover", 19);

class TrackTagsTest : public ::testing::Test {
protected:
    // The bytes of a short MP3 or WAV made once per test.
    QByteArray audio(bool wav) {
        // The file is written again on each call, so every call returns freshly made sound with no
        // tag in it.
        const std::string path = dir.path(wav ? "plain.wav" : "plain.mp3");
        const auto tone = fixtures::sine(440, 0.5, 44100, 2, 4410);
        const bool made = wav ? fixtures::writeWav(path, tone, 44100, 2, fixtures::WavFormat::Pcm16)
                              : fixtures::writeMp3(path, tone, 44100, 2, 128);
        // The expectations are non-fatal: if writing or opening fails, the test goes on with
        // whatever `readAll` returns, which may be empty.
        EXPECT_TRUE(made);
        QFile f(QString::fromStdString(path));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Overwrites any file of that name, so cases that reuse a name such as "t.mp3" each read only
    // their own bytes.
    QString write(const char* name, const QByteArray& bytes) {
        const QString path = QString::fromStdString(dir.path(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }

    fixtures::TempDir dir;
};

// Builds an expected result from UTF-8 literals; trailing fields default to empty or 0, so a case
// names only the fields up to the last one it expects.
TrackTags Tags(const char* title, const char* artist = "", const char* album = "",
               const char* albumArtist = "", int track = 0, const char* genre = "",
               const QByteArray& picture = {}) {
    TrackTags t;
    t.title = QString::fromUtf8(title);
    t.artist = QString::fromUtf8(artist);
    t.album = QString::fromUtf8(album);
    t.albumArtist = QString::fromUtf8(albumArtist);
    t.trackNumber = track;
    t.genre = QString::fromUtf8(genre);
    t.picture = picture;
    return t;
}

// Builds the same six frames for any encoding; `text` turns each ASCII value into that encoding's
// bytes. The track frame "5/12" is expected to read as 5.
std::vector<Frame> AllText(int encoding, const std::function<QByteArray(const char*)>& text) {
    return {{"TIT2", Text(encoding, text("Title"))}, {"TPE1", Text(encoding, text("Artist"))},
            {"TALB", Text(encoding, text("Album"))}, {"TPE2", Text(encoding, text("Band"))},
            {"TRCK", Text(encoding, text("5/12"))},  {"TCON", Text(encoding, text("Jazz"))}};
}

} // namespace

TEST_F(TrackTagsTest, EveryKindOfTagIsReadFieldByField) {
    const auto latin1 = [](const char* s) { return QByteArray(s); };
    const auto utf16 = [](const char* s) { return Utf16Le(QString::fromLatin1(s)); };
    // `all` has album artist "Band", so it fits only the tags that carry one; the ID3v1 and RIFF
    // INFO cases build their own expectations without it.
    const TrackTags all = Tags("Title", "Artist", "Album", "Band", 5, "Jazz");
    const struct {
        const char* name;
        bool wav;
        QByteArray before, after;
        TrackTags expected;
    } cases[] = {
        {"ID3v2.4 in UTF-8", false, Id3v2(4, AllText(3, latin1)), {}, all},
        {"ID3v2.3 in UTF-16", false, Id3v2(3, AllText(1, utf16)), {}, all},
        {"ID3v2.2 in Latin-1",
         false,
         Id3v2(2, {{"TT2", Text(0, "Title")},
                   {"TP1", Text(0, "Artist")},
                   {"TAL", Text(0, "Album")},
                   {"TP2", Text(0, "Band")},
                   {"TRK", Text(0, "5")},
                   {"TCO", Text(0, "(8)")}}),
         {},
         all},
        {"ID3v1.1",
         false,
         {},
         Id3v1("Title", "Artist", "Album", 5, 8),
         Tags("Title", "Artist", "Album", "", 5, "Jazz")},
        {"APEv2",
         false,
         {},
         Ape({{"Title", "Title"},
              {"Artist", "Artist"},
              {"Album", "Album"},
              {"Album Artist", "Band"},
              {"Track", "5/12"},
              {"Genre", "Jazz"}}),
         all},
        {"ID3v2 before ID3v1, field by field", false, Id3v2(4, {{"TIT2", Text(3, "New title")}}),
         Id3v1("Old title", "Artist", "Album", 5, 8), Tags("New title", "Artist", "Album", "", 5, "Jazz")},
        {"ID3v2 before APE before ID3v1", false, Id3v2(3, {{"TIT2", Text(0, "Two")}}),
         Ape({{"Title", "Ape"}, {"Artist", "Ape artist"}}) + Id3v1("One", "One artist", "One album", 0, 255),
         Tags("Two", "Ape artist", "One album")},
        {"RIFF INFO",
         true,
         {},
         Info({{"INAM", "Title"}, {"IART", "Artist"}, {"IPRD", "Album"}, {"IGNR", "Jazz"}, {"IPRT", "5"}}),
         Tags("Title", "Artist", "Album", "", 5, "Jazz")},
        {"an id3 chunk", true, {}, Chunk("id3 ", Id3v2(3, AllText(0, latin1))), all},
        {"an id3 chunk before RIFF INFO",
         true,
         {},
         Chunk("id3 ", Id3v2(4, {{"TIT2", Text(3, "Chunk")}})) +
             Info({{"INAM", "Info"}, {"IART", "Info artist"}}),
         Tags("Chunk", "Info artist")},
        {"no tag at all", false, {}, {}, TrackTags{}},
        {"a WAV without tags", true, {}, {}, TrackTags{}},
    };
    const QByteArray mp3 = audio(false), wav = audio(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An MP3 takes its tags before and after the sound. A WAV only takes them after, as extra
        // chunks, and `WithChunks` fixes the RIFF size to cover them; `before` is unused for WAV.
        const QByteArray bytes = c.wav ? WithChunks(wav, c.after) : c.before + mp3 + c.after;
        // For ID3v1, a genre byte of 8 and a TCO of "(8)" are both expected to read as "Jazz". In
        // the three-tag case, the byte 255 and track 0 are expected to give an empty genre and
        // track 0.
        EXPECT_EQ(ReadTrackTags(write(c.wav ? "t.wav" : "t.mp3", bytes)), c.expected);
    }
}

// A text not valid in its declared encoding is its bytes read as Latin-1, never a replacement mark
// and never dropped; valid text in any encoding reads as it is.
TEST_F(TrackTagsTest, TextInTheWrongEncodingIsReadAsLatin1) {
    const struct {
        const char* name;
        QByteArray body;
        const char* title; // UTF-8
    } cases[] = {
        {"Latin-1 labelled UTF-8", Text(3, "Caf\xE9 au lait"), "Café au lait"},
        {"UTF-8 cut in the middle of a character", Text(3, "Na\xC3"), "NaÃ"},
        {"valid UTF-8", Text(3, "Caf\xC3\xA9"), "Café"},
        {"valid UTF-16BE", Text(2, QByteArray("\0C\0a\0f\0\xE9", 8)), "Café"},
        {"UTF-16 with a lone surrogate",
         Text(1, QByteArray("\xFF\xFE"
                            "A\0\x00\xD8"
                            "B\0",
                            8)),
         "AØB"},
        {"UTF-16 without its byte order mark", Text(1, QByteArray("A\0B\0", 4)), "AB"},
        {"an encoding that does not exist", Text(7, "Odd"), "Odd"},
        {"several values", Text(3, QByteArray("One\0Two", 7)), "One / Two"},
    };
    // `Id3v2FrameText` takes a whole frame body, its leading encoding byte included. The last case
    // expects several NUL-separated values joined with " / ".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Id3v2FrameText(c.body), QString::fromUtf8(c.title));
    }

    // Through the whole reader, in an MP3 and in a WAV file's INFO list, other fields kept.
    const QByteArray mp3 = audio(false);
    const QString tagged =
        write("latin.mp3", Id3v2(4, {{"TIT2", Text(3, "Caf\xE9")}, {"TPE1", Text(3, "Ok")}}) + mp3);
    EXPECT_EQ(ReadTrackTags(tagged), Tags("Café", "Ok"));
    // TPE1 holds a BOM and one lone surrogate unit and comes before TIT2. The expected artist is
    // that unit's second byte read as Latin-1 and written in UTF-8, so one bad frame keeps the
    // frame after it readable.
    const QByteArray v3 =
        Id3v2(3, {{"TPE1", Text(1, QByteArray("\xFF\xFE\x00\xDC", 4))}, {"TIT2", Text(0, "T")}});
    EXPECT_EQ(ReadTrackTags(write("surrogate.mp3", v3 + mp3)), Tags("T", "\xC3\x9C"));
    const QString info =
        write("latin.wav", WithChunks(audio(true), Info({{"INAM", "Gr\xFC\xDF"}, {"IART", "\xC3\xA9"}})));
    EXPECT_EQ(ReadTrackTags(info), Tags("Grüß", "é"));
}

TEST_F(TrackTagsTest, TheFrontCoverIsTakenFromID3v2OrAPE) {
    const struct {
        const char* name;
        QByteArray before, after;
        QByteArray picture;
    } cases[] = {
        {"a front cover after a back cover",
         Id3v2(3, {{"APIC", Picture(4, kOtherJpeg)}, {"APIC", Picture(3, kJpeg)}}),
         {},
         kJpeg},
        {"a picture of another kind only", Id3v2(4, {{"APIC", Picture(0, kOtherJpeg)}}), {}, kOtherJpeg},
        {"APE's front cover",
         {},
         Ape({{"Title", "x"}, {"Cover Art (Front)", QByteArray("c.jpg\0", 6) + kJpeg}}, true),
         kJpeg},
        {"ID3v2's before APE's", Id3v2(4, {{"APIC", Picture(3, kOtherJpeg)}}),
         Ape({{"Cover Art (Front)", QByteArray("c.jpg\0", 6) + kJpeg}}, true), kOtherJpeg},
        {"none", Id3v2(4, {{"TIT2", Text(0, "x")}}), {}, {}},
    };
    const QByteArray mp3 = audio(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadTrackTags(write("art.mp3", c.before + mp3 + c.after)).picture, c.picture);
    }
    // In a WAV, a picture is expected from an ID3v2 tag inside an "id3 " chunk.
    const QString wav =
        write("art.wav", WithChunks(audio(true), Chunk("id3 ", Id3v2(3, {{"APIC", Picture(3, kJpeg)}}))));
    EXPECT_EQ(ReadTrackTags(wav).picture, kJpeg);
}

// Sizes that lie, frames cut short, tags larger than any sound file's: nothing from that tag, and
// the reader ends without reading the whole claim into memory.
TEST_F(TrackTagsTest, BrokenAndHugeTagsGiveNothingFromThatTag) {
    const QByteArray mp3 = audio(false);
    const QByteArray v1 = Id3v1("Old", "Old artist", "", 0, 255);
    const QByteArray good = Id3v2(4, {{"TIT2", Text(3, "Good")}});
    QByteArray cut = Id3v2(3, {{"TIT2", Text(0, "Whole")}, {"TPE1", Text(0, "Cut short")}});
    // The tag ends in 16 bytes of padding, so chopping 20 removes those and the last 4 bytes of
    // the TPE1 body. The header still claims the full size, so the tag runs 20 bytes into the
    // sound.
    cut.chop(20); // the second frame runs past the tag's end
    QByteArray lyingFrame = Id3v2(4, {{"TIT2", Text(3, "Lies")}});
    // Offset 14 is the first frame's size field: 10 bytes of tag header, then the 4-byte frame
    // name.
    lyingFrame.replace(14, 4, SyncSafe(100000)); // the frame claims far more than the tag holds
    const struct {
        const char* name;
        QByteArray bytes;
        const char* title;
        const char* artist;
    } cases[] = {
        {"a tag claiming more than the file holds", Id3v2(4, {{"TIT2", Text(3, "Short")}}, 5'000'000) + mp3,
         "", ""},
        {"a frame claiming more than its tag", lyingFrame + mp3 + v1, "Old", "Old artist"},
        {"a frame cut short, its tag running into the sound", cut + mp3 + v1, "Old", "Old artist"},
        {"a header cut short", QByteArray("ID3\x04\0\0\0\0", 8), "", ""},
        {"a tag claiming 100 MB", Id3v2(4, {{"TIT2", Text(3, "Huge")}}, 100'000'000) + mp3 + v1, "", ""},
        {"an APE tag claiming 100 MB", good + mp3 + Ape({{"Title", "x"}}, false, 100'000'000), "", ""},
        {"an APE tag claiming more than the file", mp3 + Ape({{"Artist", "x"}}, false, 1'000'000) + v1, "Old",
         "Old artist"},
        {"a tag claiming more than the file, then ID3v1",
         Id3v2(3, {{"TIT2", Text(0, "x")}}, 9'000'000) + mp3 + v1, "", ""},
        {"an APE item claiming more than its tag",
         mp3 + Ape({{"Title", "x"}}).replace(0, 4, LittleEndian(900000)), "", ""},
        {"an empty file", {}, "", ""},
        {"the tag's header alone", QByteArray("ID3"), "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackTags t = ReadTrackTags(write("broken.mp3", c.bytes));
        EXPECT_EQ(t.title, QString::fromUtf8(c.title));
        EXPECT_EQ(t.artist, QString::fromUtf8(c.artist));
    }
    // A WAV file whose id3 chunk or INFO list claims 100 MB.
    const QByteArray wav = audio(true);
    // The chunk holds only a small tag but claims 100,000,000 bytes. For "LIST" the data is not
    // even an INFO list, yet both are expected to give an empty result.
    for (const QByteArray& id : {QByteArray("id3 "), QByteArray("LIST")}) {
        SCOPED_TRACE(id.toStdString());
        const QString path =
            write("huge.wav", WithChunks(wav, Chunk(id, Id3v2(3, {{"TIT2", Text(0, "Huge")}}), 100'000'000)));
        EXPECT_EQ(ReadTrackTags(path), TrackTags{});
    }
    // A path that does not exist gives default tags rather than an error.
    EXPECT_EQ(ReadTrackTags(QString::fromStdString(dir.path("missing.mp3"))), TrackTags{});
}

// A real 100 MB picture (a sparse file: no disk is used) is never read; the tags after it are.
TEST_F(TrackTagsTest, AHundredMegabytePictureIsNotRead) {
    // The frame header is 10 bytes and starts right after the 10-byte tag header, so the picture
    // claims bytes 20 to 100,000,020. The tag claims 100,000,100 bytes after its header, so it
    // ends at 100,000,110.
    const QByteArray frameHeader = QByteArray("APIC") + SyncSafe(100'000'000) + QByteArray(2, '\0');
    const QString path = write("big.mp3", QByteArray("ID3\x04\0\0", 6) + SyncSafe(100'000'100) + frameHeader +
                                              Picture(3, kJpeg));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // The sound and ID3v1 tag are written just past the claimed end of the tag. The gap before
    // them is never written, so the file is 100 MB long without that much data on disk.
    ASSERT_TRUE(f.seek(100'000'110));
    f.write(audio(false) + Id3v1("After", "the picture", "", 3, 255));
    f.close();
    // Genre 255 is expected to give an empty genre; track 3 comes from the ID3v1 track byte.
    EXPECT_EQ(ReadTrackTags(path), Tags("After", "the picture", "", "", 3));
}

// Each byte of a well-formed file changed or cut at many places: any result but a crash or a hang.
TEST_F(TrackTagsTest, MangledTagsNeverCrash) {
    const QByteArray whole =
        Id3v2(3, {{"TIT2", Text(1, Utf16Le(QStringLiteral("Title")))}, {"APIC", Picture(3, kJpeg)}}) +
        Id3v2(4, AllText(3, [](const char* s) { return QByteArray(s); })) + audio(false).left(2000) +
        Ape({{"Title", "t"}, {"Cover Art (Front)", QByteArray("c\0", 2) + kJpeg}}, true) +
        Id3v1("a", "b", "c", 1, 2);
    const QByteArray wav = WithChunks(
        audio(true).left(400), Chunk("id3 ", Id3v2(4, {{"TIT2", Text(3, "x")}})) + Info({{"INAM", "y"}}));
    // A fixed seed makes every round the same on each run, so a failing round number can be
    // repeated.
    std::mt19937 random(32);
    for (const QByteArray& original : {whole, wav}) {
        const bool isWav = original.startsWith("RIFF");
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = original;
            const auto at = static_cast<qsizetype>(random() % static_cast<uint32_t>(bytes.size()));
            // One round in three cuts the file at `at`, which can leave it empty. The others
            // overwrite four bytes 7 apart, at `at`, `at+7`, `at+14` and `at+21`, wrapping past
            // the end.
            if (round % 3 == 0)
                bytes.truncate(at);
            else
                for (int n = 0; n < 4; ++n)
                    bytes[(at + n * 7) % bytes.size()] = static_cast<char>(random() % 256);
            const TrackTags t = ReadTrackTags(write(isWav ? "m.wav" : "m.mp3", bytes));
            // Nothing in the file is over 100 characters long, so a longer title means the reader
            // read outside a field. A picture bigger than the file cannot have come from it.
            EXPECT_LE(t.title.size(), 100) << "round " << round;
            EXPECT_LE(t.picture.size(), bytes.size());
        }
    }
}
