// Tags written into sound files at test time through TagLib, and a small picture to embed:
//   e2e_tag picture <out.png>                       a 24 x 24 PNG drawn here
//   e2e_tag <kind> <file> <title> <artist> <album> <album artist> <track> <genre> [<picture>]
// where kind is id3v2.3 or id3v2.4 (MP3, with the picture as its front cover), ape (MP3, the
// picture as APE's front cover), id3v1 (MP3; no album artist, a genre from ID3v1's list), id3chunk
// (a WAV's id3 chunk, with the picture) or info (a WAV's RIFF INFO list; no album artist). Other
// tags of the file are removed.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstring>
#include <string>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

namespace {

TagLib::String Utf8(const char* s) {
    return TagLib::String(s, TagLib::String::UTF8);
}

TagLib::ByteVector ReadAll(const char* path) {
    QFile in(QString::fromLocal8Bit(path));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
}

struct Fields {
    const char *title, *artist, *album, *albumArtist;
    unsigned track;
    const char *genre, *picture;
};

void Basic(TagLib::Tag* tag, const Fields& f) {
    tag->setTitle(Utf8(f.title));
    tag->setArtist(Utf8(f.artist));
    tag->setAlbum(Utf8(f.album));
    tag->setTrack(f.track);
    tag->setGenre(Utf8(f.genre));
}

void Id3v2(TagLib::ID3v2::Tag* tag, const Fields& f, TagLib::String::Type encoding) {
    TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(encoding);
    Basic(tag, f);
    auto* band = new TagLib::ID3v2::TextIdentificationFrame("TPE2", encoding);
    band->setText(Utf8(f.albumArtist));
    tag->addFrame(band);
    if (f.picture != nullptr) {
        auto* cover = new TagLib::ID3v2::AttachedPictureFrame;
        cover->setMimeType("image/png");
        cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        cover->setPicture(ReadAll(f.picture));
        tag->addFrame(cover);
    }
}

int Tag(const std::string& kind, const char* path, const Fields& f) {
    if (kind == "id3chunk" || kind == "info") {
        TagLib::RIFF::WAV::File wav(path, false);
        if (!wav.isValid())
            return 1;
        if (kind == "info") {
            Basic(wav.InfoTag(), f);
            return wav.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripOthers) ? 0 : 1;
        }
        Id3v2(wav.ID3v2Tag(), f, TagLib::String::UTF8);
        return wav.save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4) ? 0 : 1;
    }
    TagLib::MPEG::File mp3(path, false);
    if (!mp3.isValid())
        return 1;
    if (kind == "id3v2.3" || kind == "id3v2.4") {
        const bool v3 = kind == "id3v2.3";
        Id3v2(mp3.ID3v2Tag(true), f, v3 ? TagLib::String::UTF16 : TagLib::String::UTF8);
        return mp3.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers,
                        v3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4)
                   ? 0
                   : 1;
    }
    if (kind == "ape") {
        TagLib::APE::Tag* ape = mp3.APETag(true);
        Basic(ape, f);
        ape->addValue("ALBUM ARTIST", Utf8(f.albumArtist));
        if (f.picture != nullptr) {
            TagLib::ByteVector data("cover.png", 10); // its name and the zero after it
            data.append(ReadAll(f.picture));
            ape->setItem("COVER ART (FRONT)", TagLib::APE::Item("COVER ART (FRONT)", data, true));
        }
        return mp3.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers) ? 0 : 1;
    }
    if (kind == "id3v1") {
        Basic(mp3.ID3v1Tag(true), f);
        return mp3.save(TagLib::MPEG::File::ID3v1, TagLib::File::StripOthers) ? 0 : 1;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "picture") == 0) {
        QGuiApplication app(argc, argv);
        QImage image(24, 24, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 40));
        QPainter(&image).fillRect(6, 6, 12, 12, QColor(250, 220, 0));
        return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    if (argc != 9 && argc != 10) {
        std::fprintf(
            stderr,
            "usage: %s picture OUT.png | KIND FILE TITLE ARTIST ALBUM ALBUMARTIST TRACK GENRE [PICTURE]\n",
            argv[0]);
        return 2;
    }
    const Fields f{argv[3],
                   argv[4],
                   argv[5],
                   argv[6],
                   static_cast<unsigned>(std::stoul(argv[7])),
                   argv[8],
                   argc == 10 ? argv[9] : nullptr};
    return Tag(argv[1], argv[2], f);
}
