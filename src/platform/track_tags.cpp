// Tags through TagLib. Before TagLib sees a file its tags' sizes are checked here, so that a tag
// claiming a huge size (a lie, or a 100 MB picture) is never read into memory.
#include "platform/track_tags.h"

#include "platform/id3v2_frames.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <mutex>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>

namespace {

bool ValidUtf8(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString unused = utf8(bytes);
    return !utf8.hasError();
}

// No lone surrogate and no replacement mark: text a decoder made of valid input.
bool WellFormed(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate() || c == QChar::ReplacementCharacter)
            return false;
    }
    return true;
}

// TagLib keeps UTF-16 code units; text that is not well formed counts as none.
QString FromTagLib(const TagLib::String& s) {
    QString out;
    out.reserve(static_cast<qsizetype>(s.size()));
    for (const wchar_t c : s)
        out.append(QChar(static_cast<char16_t>(c)));
    return WellFormed(out) ? out.trimmed() : QString();
}

// RIFF INFO texts carry no encoding: UTF-8 where they are valid UTF-8, else Latin-1.
class InfoText : public TagLib::RIFF::Info::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        TagLib::ByteVector text = data;
        while (!text.isEmpty() && text[text.size() - 1] == '\0')
            text.resize(text.size() - 1);
        const bool utf8 = ValidUtf8(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
        return TagLib::String(text, utf8 ? TagLib::String::UTF8 : TagLib::String::Latin1);
    }
};

void UseLenientInfoText() {
    static InfoText handler;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::RIFF::Info::Tag::setStringHandler(&handler); });
}

// Where a file keeps its tags, found without TagLib: whether one is too large to read or lies
// about its size (then no tag is read, or for an MP3's leading ID3v2 tag, TagLib is shown the file
// from behind it), and where its ID3v2 tag lies (for the texts TagLib drops).
struct Survey {
    bool wav = false;
    bool refused = false;
    qint64 skip = 0; // bytes at the start TagLib is not shown
    qint64 id3Offset = -1, id3Size = 0;
};

// The file from `skip` bytes on, read-only.
class TailStream : public TagLib::IOStream {
public:
    TailStream(TagLib::IOStream& file, long skip) : file_(file), skip_(skip) {}
    TagLib::FileName name() const override { return file_.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override { return file_.readBlock(length); }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_.isOpen(); }
    void seek(long offset, Position p) override {
        if (p == Beginning)
            file_.seek(skip_ + std::max(0L, offset), Beginning);
        else
            file_.seek(offset, p);
        if (file_.tell() < skip_)
            file_.seek(skip_, Beginning);
    }
    void clear() override { file_.clear(); }
    long tell() const override { return file_.tell() - skip_; }
    long length() override { return std::max(0L, file_.length() - skip_); }
    void truncate(long) override {}

private:
    TagLib::IOStream& file_;
    long skip_;
};

uint32_t Le32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void SurveyWav(QFile& file, Survey& s) {
    qint64 at = 12;
    for (int chunks = 0; chunks < 4096 && at + 8 <= file.size(); ++chunks) {
        if (!file.seek(at))
            return;
        const QByteArray head = file.read(8);
        if (head.size() < 8)
            return;
        const QByteArray id = head.left(4);
        const qint64 size = Le32(head, 4);
        const bool tag = id == "id3 " || id == "ID3 " || id == "LIST";
        if (tag && (size > kMaxTagBytes || at + 8 + size > file.size()))
            s.refused = true;
        if ((id == "id3 " || id == "ID3 ") && s.id3Offset < 0) {
            s.id3Offset = at + 8;
            s.id3Size = size;
        }
        at += 8 + size + (size & 1);
    }
}

// What follows a well-formed leading tag: a frame's sync, another tag or the end, maybe after
// zero padding. Anything else means the tag's size lied and it runs into the sound.
bool EndsWhereItSays(QFile& file, int64_t size) {
    if (size > file.size() || !file.seek(size))
        return false;
    const QByteArray after = file.read(64 * 1024);
    qsizetype at = 0;
    while (at < after.size() && after[at] == '\0')
        ++at;
    const QByteArray next = after.mid(at, 4);
    if (next.isEmpty())
        return at < after.size() || file.atEnd();
    const auto* b = reinterpret_cast<const unsigned char*>(next.constData());
    const bool sync = next.size() >= 2 && b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
    return sync || next.startsWith("ID3") || next.startsWith("TAG") || next.startsWith("APET");
}

void SurveyMp3(QFile& file, Survey& s) {
    const int64_t size = Id3v2TagSize(file.read(10));
    if (size > kMaxTagBytes || (size > 0 && !EndsWhereItSays(file, size)))
        s.skip = size; // TagLib is shown what follows the tag's claim, if anything
    else if (size > 0) {
        s.id3Offset = 0;
        s.id3Size = size;
    }
    // An APE tag's footer ends the file, or stands just before an ID3v1 tag.
    for (const qint64 end : {file.size(), file.size() - 128}) {
        if (end < 32 || !file.seek(end - 32))
            continue;
        const QByteArray footer = file.read(32);
        if (footer.size() == 32 && footer.startsWith("APETAGEX") && Le32(footer, 12) > kMaxTagBytes)
            s.refused = true;
    }
}

Survey SurveyFile(const QString& path) {
    Survey s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        s.refused = true; // nothing to read
        return s;
    }
    const QByteArray head = file.read(12);
    s.wav = head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
    file.seek(0);
    if (s.wav)
        SurveyWav(file, s);
    else
        SurveyMp3(file, s);
    return s;
}

QByteArray RawId3v2(const QString& path, const Survey& s) {
    QFile file(path);
    if (s.id3Offset < 0 || !file.open(QIODevice::ReadOnly) || !file.seek(s.id3Offset))
        return {};
    return file.read(s.id3Size);
}

void Fill(QString& field, const QString& value) {
    if (field.isEmpty())
        field = value;
}

void FromTag(TrackTags& t, const TagLib::Tag* tag) {
    if (tag == nullptr)
        return;
    Fill(t.title, FromTagLib(tag->title()));
    Fill(t.artist, FromTagLib(tag->artist()));
    Fill(t.album, FromTagLib(tag->album()));
    Fill(t.genre, FromTagLib(tag->genre()));
    const TagLib::PropertyMap props = tag->properties();
    if (props.contains("ALBUMARTIST") && !props["ALBUMARTIST"].isEmpty())
        Fill(t.albumArtist, FromTagLib(props["ALBUMARTIST"].front()));
    if (t.trackNumber == 0 && tag->track() <= 1'000'000)
        t.trackNumber = static_cast<int32_t>(tag->track());
}

// The ID3v2 texts TagLib could not decode in their declared encoding, from the frames' own bytes.
void Id3v2Fallbacks(TrackTags& t, const TagLib::ID3v2::Tag* tag, const QString& path, const Survey& s) {
    const std::array<std::pair<const char*, QString*>, 5> fields = {{
        {"TIT2", &t.title},
        {"TPE1", &t.artist},
        {"TALB", &t.album},
        {"TPE2", &t.albumArtist},
        {"TCON", &t.genre},
    }};
    QByteArray raw;
    for (const auto& [id, field] : fields) {
        if (!field->isEmpty())
            continue;
        const TagLib::ID3v2::FrameList& frames = tag->frameListMap()[id];
        if (frames.isEmpty() || frames.front()->size() <= 1)
            continue;
        if (raw.isEmpty())
            raw = RawId3v2(path, s);
        if (const auto body = Id3v2RawFrame(raw, id))
            *field = Id3v2FrameText(*body).trimmed();
    }
}

QByteArray FrontCover(const TagLib::ID3v2::Tag* tag) {
    const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
    const TagLib::ID3v2::AttachedPictureFrame* chosen = nullptr;
    for (const TagLib::ID3v2::Frame* frame : frames) {
        const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (picture == nullptr || picture->picture().isEmpty())
            continue;
        if (chosen == nullptr || (picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover &&
                                  chosen->type() != TagLib::ID3v2::AttachedPictureFrame::FrontCover))
            chosen = picture;
    }
    if (chosen == nullptr)
        return {};
    const TagLib::ByteVector bytes = chosen->picture();
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// An APE cover item holds a file name, a zero byte, then the picture.
QByteArray FrontCover(const TagLib::APE::Tag* tag) {
    const TagLib::APE::ItemListMap& items = tag->itemListMap();
    const auto item = items.find("COVER ART (FRONT)");
    if (item == items.end() || item->second.type() != TagLib::APE::Item::Binary)
        return {};
    const TagLib::ByteVector data = item->second.binaryData();
    const int zero = data.find('\0');
    if (zero < 0)
        return {};
    return QByteArray(data.data() + zero + 1, static_cast<qsizetype>(data.size()) - zero - 1);
}

} // namespace

QString Id3v2FrameText(const QByteArray& body) {
    if (body.isEmpty())
        return {};
    const int encoding = body[0];
    QByteArray text = body.mid(1);
    QString out;
    bool valid = true;
    if (encoding == 1 || encoding == 2) {
        auto kind = QStringDecoder::Utf16BE;
        if (encoding == 1 && text.startsWith("\xFF\xFE"))
            kind = QStringDecoder::Utf16LE;
        else if (encoding == 1 && !text.startsWith("\xFE\xFF"))
            valid = false;
        if (encoding == 1 && valid)
            text.remove(0, 2);
        if (text.size() % 2 != 0)
            valid = false;
        if (valid) {
            QStringDecoder decoder(kind, QStringDecoder::Flag::Stateless);
            out = decoder(text);
            valid = !decoder.hasError() && WellFormed(out);
        }
    } else if (encoding == 3) {
        valid = ValidUtf8(text);
        if (valid)
            out = QString::fromUtf8(text);
    } else if (encoding == 0) {
        out = QString::fromLatin1(text);
    } else {
        valid = false;
    }
    if (!valid) {
        text.replace('\0', QByteArray());
        return QString::fromLatin1(text);
    }
    // Several values stand apart with zero characters.
    while (out.endsWith(QChar(0)))
        out.chop(1);
    out.replace(QChar(0), QStringLiteral(" / "));
    return out;
}

TrackTags ReadTrackTags(const QString& path) {
    TrackTags t;
    const Survey s = SurveyFile(path);
    if (s.refused)
        return t;
    UseLenientInfoText();
    TagLib::FileStream file(QFile::encodeName(path).constData(), true);
    if (!file.isOpen() || s.skip > file.length())
        return t;
    TailStream stream(file, static_cast<long>(s.skip));
    if (s.wav) {
        TagLib::RIFF::WAV::File wav(&stream, false);
        if (!wav.isValid())
            return t;
        if (wav.hasID3v2Tag()) {
            FromTag(t, wav.ID3v2Tag());
            Id3v2Fallbacks(t, wav.ID3v2Tag(), path, s);
            t.picture = FrontCover(wav.ID3v2Tag());
        }
        if (wav.hasInfoTag())
            FromTag(t, wav.InfoTag());
        return t;
    }
    TagLib::MPEG::File mp3(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!mp3.isValid())
        return t;
    if (mp3.hasID3v2Tag()) {
        FromTag(t, mp3.ID3v2Tag());
        Id3v2Fallbacks(t, mp3.ID3v2Tag(), path, s);
        t.picture = FrontCover(mp3.ID3v2Tag());
    }
    if (mp3.hasAPETag()) {
        FromTag(t, mp3.APETag());
        const TagLib::APE::ItemListMap& items = mp3.APETag()->itemListMap();
        if (const auto item = items.find("ALBUM ARTIST"); item != items.end())
            Fill(t.albumArtist, FromTagLib(item->second.toString()));
        if (t.picture.isEmpty())
            t.picture = FrontCover(mp3.APETag());
    }
    if (mp3.hasID3v1Tag())
        FromTag(t, mp3.ID3v1Tag());
    return t;
}
