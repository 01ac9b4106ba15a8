// Tags written byte by byte, so that tests can make them broken in exactly the way they want.
#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace tagbytes {

using Frame = std::pair<QByteArray, QByteArray>; // name, body

inline QByteArray SyncSafe(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 7)
        b[i] = static_cast<char>(v & 0x7F);
    return b;
}

inline QByteArray BigEndian(uint32_t v, int bytes) {
    QByteArray b(bytes, '\0');
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[i] = static_cast<char>(v & 0xFF);
    return b;
}

inline QByteArray LittleEndian(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i, v >>= 8)
        b[i] = static_cast<char>(v & 0xFF);
    return b;
}

// A text frame's body: encoding byte (0 Latin-1, 1 UTF-16 with BOM, 2 UTF-16BE, 3 UTF-8), text.
inline QByteArray Text(int encoding, const QByteArray& text) {
    return QByteArray(1, static_cast<char>(encoding)) + text;
}

inline QByteArray Utf16Le(const QString& s) {
    QByteArray b("\xFF\xFE", 2);
    for (const QChar c : s) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

inline QByteArray Picture(int type, const QByteArray& image) {
    return QByteArray("\0image/jpeg\0", 12) + static_cast<char>(type) + QByteArray("\0", 1) + image;
}

// An ID3v2 tag of `version` (2, 3 or 4) holding `frames`; `claimed` replaces the size in its header.
inline QByteArray Id3v2(int version, const std::vector<Frame>& frames, int64_t claimed = -1) {
    QByteArray body;
    for (const auto& [name, data] : frames) {
        body += name;
        const auto size = static_cast<uint32_t>(data.size());
        body += version == 2 ? BigEndian(size, 3) : version == 3 ? BigEndian(size, 4) : SyncSafe(size);
        if (version > 2)
            body += QByteArray(2, '\0');
        body += data;
    }
    body += QByteArray(16, '\0'); // padding
    const auto size = static_cast<uint32_t>(claimed >= 0 ? claimed : body.size());
    return QByteArray("ID3") + static_cast<char>(version) + QByteArray(2, '\0') + SyncSafe(size) + body;
}

inline QByteArray Fixed(const QByteArray& text, int size) {
    return text.left(size) + QByteArray(size - std::min<int>(size, static_cast<int>(text.size())), '\0');
}

// ID3v1.1: 128 bytes at the end of the file.
inline QByteArray Id3v1(const QByteArray& title, const QByteArray& artist, const QByteArray& album, int track,
                        int genre) {
    return QByteArray("TAG") + Fixed(title, 30) + Fixed(artist, 30) + Fixed(album, 30) + Fixed("2001", 4) +
           Fixed("", 28) + QByteArray(1, '\0') + static_cast<char>(track) + static_cast<char>(genre);
}

// An APEv2 tag (footer only); binary items are flagged so.
inline QByteArray Ape(const std::vector<std::pair<QByteArray, QByteArray>>& items, bool binaryLast = false,
                      int64_t claimed = -1) {
    QByteArray body;
    for (size_t i = 0; i < items.size(); ++i) {
        const bool binary = binaryLast && i + 1 == items.size();
        body += LittleEndian(static_cast<uint32_t>(items[i].second.size()));
        body += LittleEndian(binary ? 2u : 0u);
        body += items[i].first + QByteArray("\0", 1) + items[i].second;
    }
    const auto size = static_cast<uint32_t>(claimed >= 0 ? claimed : body.size() + 32);
    return body + "APETAGEX" + LittleEndian(2000) + LittleEndian(size) +
           LittleEndian(static_cast<uint32_t>(items.size())) + LittleEndian(0) + QByteArray(8, '\0');
}

// A RIFF chunk, padded to an even size.
inline QByteArray Chunk(const QByteArray& id, const QByteArray& data, int64_t claimed = -1) {
    const auto size = static_cast<uint32_t>(claimed >= 0 ? claimed : data.size());
    return id + LittleEndian(size) + data + (data.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

inline QByteArray Info(const std::vector<std::pair<QByteArray, QByteArray>>& fields) {
    QByteArray list("INFO");
    for (const auto& [id, text] : fields)
        list += Chunk(id, text + QByteArray("\0", 1));
    return Chunk("LIST", list);
}

// A WAV file's bytes with `chunks` after its own, the RIFF size set to match.
inline QByteArray WithChunks(QByteArray wav, const QByteArray& chunks) {
    wav += chunks;
    const QByteArray size = LittleEndian(static_cast<uint32_t>(wav.size() - 8));
    wav.replace(4, 4, size);
    return wav;
}

} // namespace tagbytes
