/*
 * Splits a file's bytes into line spans over one shared buffer and decodes a line only when it is
 * asked for. It also builds text to write by encoding each added line straight onto the same
 * buffer with a CR LF after it. Split walks the text twice with ForEachLine: the first pass counts
 * the lines, and the second records each line's start, its length and whether it failed UTF-8
 * validation. line() and bytesOf read back through those spans. LocalPath picks the byte form of a
 * path that names an existing file.
 */
#include "playlist/text_lines.h"

#include <QFile>
#include <QStringEncoder>
#include <QUtf8StringView>
#include <cstring>
#include <sys/stat.h>

namespace {

bool exists(const QByteArray& bytes) {
    struct stat st;
    return ::stat(bytes.constData(), &st) == 0;
}

bool fitsLatin1(QStringView s) {
    for (const QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

// Calls `take(start, stop)` for every line of a text that ends at its first NUL byte.
template <typename Take> void ForEachLine(const char* text, Take take) {
    qsizetype start = 0;
    for (;;) {
        // strcspn stops at the first CR, LF or NUL, so for "ab\r\ncd" starting at 0, stop is 2.
        const qsizetype stop = start + static_cast<qsizetype>(std::strcspn(text + start, "\r\n"));
        const char c = text[stop];
        // An empty remainder at the end makes no line, so "a\n" gives one line and "" gives none.
        if (c == '\0') {
            if (stop > start)
                take(start, stop);
            return;
        }
        take(start, stop);
        // A CR LF pair is stepped over as one break, while a lone CR or LF counts on its own, so
        // "a\r\rb" gives "a", "" and "b".
        start = stop + ((c == '\r' && text[stop + 1] == '\n') ? 2 : 1);
    }
}

} // namespace

TextLines TextLines::Split(QByteArray bytes) {
    TextLines text;
    const char* data = bytes.constData(); // a QByteArray always ends with a NUL after its bytes
    size_t count = 0;
    // This counting pass makes the reserve below exact.
    ForEachLine(data, [&](qsizetype, qsizetype) { ++count; });
    text.spans_.reserve(count); // exactly: a big list leaves no trail of outgrown buffers
    ForEachLine(data, [&](qsizetype start, qsizetype stop) {
        const bool utf8 = QUtf8StringView(data + start, stop - start).isValidUtf8();
        // Spans hold offsets rather than pointers, so they stay valid after the buffer is moved in
        // below.
        text.spans_.push_back({start, stop - start, !utf8});
    });
    text.bytes_ = std::move(bytes);
    return text;
}

QString TextLines::line(qsizetype i) const {
    const Span& s = spans_[static_cast<size_t>(i)];
    const QByteArrayView view(bytes_.constData() + s.start, s.length);
    return s.latin1 ? QString::fromLatin1(view) : QString::fromUtf8(view);
}

void TextLines::add(QStringView line, bool latin1) {
    // Any UTF-16 unit above 0xFF, such as the euro sign, turns the line into UTF-8.
    latin1 = latin1 && fitsLatin1(line);
    // Encoded straight into the buffer: no string per line.
    QStringEncoder encoder(latin1 ? QStringEncoder::Latin1 : QStringEncoder::Utf8,
                           QStringEncoder::Flag::Stateless);
    const qsizetype start = bytes_.size();
    // The buffer grows by the worst-case encoded size plus two bytes for CR LF, and the truncate
    // below trims it to what was written.
    bytes_.resize(start + encoder.requiredSpace(line.size()) + 2);
    // The pointer is taken only after the resize, since a resize may move the buffer.
    char* const begin = bytes_.data();
    char* end = encoder.appendToBuffer(begin + start, line);
    // The span's length leaves out the CR LF, so line() and bytesOf return the text alone.
    spans_.push_back({start, end - begin - start, latin1});
    *end++ = '\r';
    *end++ = '\n';
    bytes_.truncate(end - begin);
}

void TextLines::clear() {
    bytes_ = QByteArray();
    // Swapping with an empty vector gives back its capacity, which clear() alone would keep.
    std::vector<Span>().swap(spans_);
}

QByteArray LocalPath(const QString& path) {
    const QByteArray utf8 = QFile::encodeName(path);
    // The UTF-8 form is used when it names a file or when the path cannot be written in Latin-1.
    // Otherwise the Latin-1 form is tried, and the result falls back to UTF-8 when that form names
    // nothing either.
    if (exists(utf8) || !fitsLatin1(path))
        return utf8;
    const QByteArray latin1 = path.toLatin1();
    return exists(latin1) ? latin1 : utf8;
}
