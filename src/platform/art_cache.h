// Cover pictures as files for the desktop's media controls, which take a picture only by its
// address: each picture written once into a private cache folder, named by its hash, the folder
// kept within a size. Any one thread at a time (the track-information thread).
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

inline constexpr int64_t kArtCacheBytes = 64 * 1024 * 1024;

// $XDG_CACHE_HOME/korvane (by default ~/.cache/korvane), made if missing and readable by the user
// only. Empty when it cannot be had so: a folder that is not the user's own, or is a link.
QString ArtCacheFolder();

// The file holding `picture` in `folder`, written there unless it already is, named by the
// picture's SHA-256 and its type (JPEG, PNG, GIF, WebP, BMP). Older pictures are removed until the
// folder holds at most `bound` bytes. Empty for a picture of another type, one larger than the
// bound, or when the file cannot be written.
QString CacheArt(const QByteArray& picture, const QString& folder, int64_t bound = kArtCacheBytes);
