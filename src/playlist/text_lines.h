// Playlist files are 8-bit text. A line that is valid UTF-8 is read as UTF-8, any other as
// Latin-1, and each line remembers which, so that a list made elsewhere is written back byte for
// byte. Lines end at CR, LF or CR LF; a NUL byte ends the text; lines are written with CR LF.
// The buffer keeps bytes and decodes a line only when asked, so a 100 000-entry list does not
// become 200 000 strings at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

class TextLines {
public:
    // The lines of a file's bytes (not raw data: the NUL a QByteArray keeps after its bytes is
    // relied on); a line break at the very end makes no extra empty line.
    static TextLines Split(QByteArray bytes);

    qsizetype size() const { return static_cast<qsizetype>(spans_.size()); }
    QString line(qsizetype i) const;
    bool isLatin1(qsizetype i) const { return spans_[static_cast<size_t>(i)].latin1; }
    // Line i as it stands in the bytes, without decoding it.
    QByteArrayView bytesOf(qsizetype i) const {
        const Span& s = spans_[static_cast<size_t>(i)];
        return QByteArrayView(bytes_.constData() + s.start, s.length);
    }

    // Adds a line to be written, with CR LF. A Latin-1 line holding a character Latin-1 cannot
    // hold is written as UTF-8.
    void add(QStringView line, bool latin1 = false);
    // The text as read, or the lines added, each with its CR LF.
    const QByteArray& bytes() const { return bytes_; }

    // Empties the buffer and gives its memory back.
    void clear();
    // Empties the buffer but keeps its room, for text written in pieces.
    void restart() {
        bytes_.resize(0);
        spans_.clear();
    }

private:
    struct Span {
        qsizetype start;
        qsizetype length;
        bool latin1;
    };
    QByteArray bytes_;
    std::vector<Span> spans_;
};

// The bytes naming a file on disk: UTF-8, or Latin-1 when only that names an existing file (a list
// made on a Latin-1 system names its files that way).
QByteArray LocalPath(const QString& path);
