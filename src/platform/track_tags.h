// What a sound file's tags say about it, for the desktop's media controls only: the playlist's
// titles never come from here. Reading may take a while on a slow disk, so callers keep it off the
// UI thread; it holds no state and may run on any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

struct TrackTags {
    QString title, artist, album, albumArtist, genre;
    int32_t trackNumber = 0; // 0 when not given
    QByteArray picture;      // the embedded front cover as stored (JPEG, PNG, ...), empty when none
    bool operator==(const TrackTags&) const = default;
};

// A tag larger than this is not read at all: a file whose tag claims more gives no tags.
inline constexpr int64_t kMaxTagBytes = 16 * 1024 * 1024;

// The tags of an MP3 (ID3v2.2 to 2.4, then APE, then ID3v1, field by field) or a WAV file (its
// `id3 ` chunk, then RIFF INFO). Nothing for a file without tags, or one that cannot be read.
TrackTags ReadTrackTags(const QString& path);

// Text of an ID3v2 text frame body (encoding byte first): in its declared encoding where it is
// valid there, else its bytes as Latin-1, so that a mislabelled tag never shows replacement marks.
QString Id3v2FrameText(const QByteArray& body);
