/*
 * Reads an ID3v2.2 to 2.4 tag header for the tag's size, then walks the tag's frames to find one
 * by name and returns its body with the per-version frame flags undone. Before 2.4 the whole body
 * is resynchronised; in 2.4 it is done per frame. An extended header is skipped first. The walk
 * stops at padding, at a frame size that overruns the body, or at the end.
 */
#include "platform/id3v2_frames.h"

#include <cstring>
#include <utility>

namespace {

uint32_t SyncSafe(const unsigned char* p) {
    // Seven bits from each of four bytes, at most 28 bits: bytes 00 00 02 01 give 2*128 + 1 = 257.
    return (uint32_t{p[0]} << 21) | (uint32_t{p[1]} << 14) | (uint32_t{p[2]} << 7) | uint32_t{p[3]};
}

uint32_t BigEndian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 was 0xFF.
QByteArray Resync(const QByteArray& data) {
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        out.append(data[i]);
        // Bytes FF 00 E0 become FF E0; a final FF with nothing after it is kept.
        if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == '\0')
            ++i;
    }
    return out;
}

// ID3v2.2's three-letter names of the frames read here.
const char* OldName(const char* id) {
    static const std::pair<const char*, const char*> names[] = {
        {"TIT2", "TT2"}, {"TPE1", "TP1"}, {"TALB", "TAL"}, {"TPE2", "TP2"}, {"TCON", "TCO"}, {"TRCK", "TRK"},
    };
    for (const auto& [now, old] : names)
        if (std::strcmp(now, id) == 0)
            return old;
    return nullptr;
}

} // namespace

int64_t Id3v2TagSize(const QByteArray& header) {
    if (header.size() < 10 || !header.startsWith("ID3"))
        return -1;
    const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
    // Only major versions 2 to 4 are read, and a size byte with its top bit set is not sync-safe.
    if (h[3] < 2 || h[3] > 4 || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0)
        return -1;
    // Only 2.4 has the footer flag, which adds a 10-byte footer after the body.
    const bool footer = h[3] == 4 && (h[5] & 0x10) != 0;
    return int64_t{10} + SyncSafe(h + 6) + (footer ? 10 : 0);
}

std::optional<QByteArray> Id3v2RawFrame(const QByteArray& tag, const char* id) {
    const int64_t size = Id3v2TagSize(tag);
    if (size < 0)
        return std::nullopt;
    const auto* h = reinterpret_cast<const unsigned char*>(tag.constData());
    const int version = h[3];
    const unsigned flags = h[5];
    // The declared size follows the 10-byte header; mid returns less when the buffer is shorter
    // than that.
    QByteArray body = tag.mid(10, static_cast<qsizetype>(SyncSafe(h + 6)));
    if (version < 4 && (flags & 0x80) != 0)
        body = Resync(body);
    qsizetype at = 0;
    if (version >= 3 && (flags & 0x40) != 0) { // an extended header comes first
        if (body.size() < 4)
            return std::nullopt;
        const auto* e = reinterpret_cast<const unsigned char*>(body.constData());
        // In 2.3 the extended header's size leaves out its own four size bytes; in 2.4 it is
        // sync-safe and counts them.
        at = version == 3 ? 4 + qsizetype{BigEndian(e, 4)} : qsizetype{SyncSafe(e)};
    }
    const char* name = version == 2 ? OldName(id) : id;
    if (name == nullptr)
        return std::nullopt;
    const qsizetype nameBytes = version == 2 ? 3 : 4;
    const qsizetype headerBytes = version == 2 ? 6 : 10;
    // An extended header larger than the body ends the loop before any frame is read.
    while (at >= 0 && at + headerBytes <= body.size()) {
        const auto* f = reinterpret_cast<const unsigned char*>(body.constData()) + at;
        if (f[0] == 0)
            return std::nullopt; // padding: no more frames
        const qsizetype frameBytes = version == 2   ? qsizetype{BigEndian(f + 3, 3)}
                                     : version == 3 ? qsizetype{BigEndian(f + 4, 4)}
                                                    : qsizetype{SyncSafe(f + 4)};
        // Written as a subtraction so that a huge frame size cannot overflow the sum.
        if (frameBytes > body.size() - at - headerBytes)
            return std::nullopt; // a size that lies
        if (std::memcmp(f, name, static_cast<size_t>(nameBytes)) == 0) {
            QByteArray data = body.mid(at + headerBytes, frameBytes);
            // 2.2 frame headers have no flags field.
            const unsigned frameFlags = version == 2 ? 0 : BigEndian(f + 8, 2);
            if (version == 3) {
                if ((frameFlags & 0x00C0) != 0)
                    return std::nullopt; // compressed or encrypted
                if ((frameFlags & 0x0020) != 0)
                    data.remove(0, 1); // group id
            } else if (version == 4) {
                if ((frameFlags & 0x000C) != 0)
                    return std::nullopt;
                if ((frameFlags & 0x0040) != 0)
                    data.remove(0, 1);
                if ((frameFlags & 0x0001) != 0)
                    data.remove(0, 4); // data length indicator
                // In 2.4 either the frame's own flag or the tag's flag means the frame is undone
                // here.
                if ((frameFlags & 0x0002) != 0 || (flags & 0x80) != 0)
                    data = Resync(data);
            }
            return data;
        }
        // Frames follow one another directly: the next header starts right after this body.
        at += headerBytes + frameBytes;
    }
    return std::nullopt;
}
