// The raw body of one frame of an ID3v2 tag, for the few texts whose declared encoding TagLib
// cannot decode (it drops them): their bytes are then read as Latin-1. Any thread.
#pragma once

#include <QByteArray>
#include <optional>

// The body of the first frame named `id` (four letters, the ID3v2.3/2.4 name; a 2.2 tag is searched
// for its three-letter name) of the tag at the start of `tag`, whole header included. Nothing when
// the tag or the frame is malformed, compressed or encrypted.
std::optional<QByteArray> Id3v2RawFrame(const QByteArray& tag, const char* id);

// The size of the whole tag from its 10-byte header (header and footer included), or -1 when
// `header` does not start an ID3v2 tag.
int64_t Id3v2TagSize(const QByteArray& header);
