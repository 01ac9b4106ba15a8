#include "playlist/text_lines.h"

#include <QFile>
#include <QUtf8StringView>
#include <sys/stat.h>

namespace {

bool exists(const QByteArray& bytes) {
    struct stat st;
    return ::stat(bytes.constData(), &st) == 0;
}

bool fitsLatin1(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

TextLines SplitLines(const QByteArray& bytes) {
    TextLines text;
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype end = nul < 0 ? bytes.size() : nul;
    qsizetype start = 0;
    auto take = [&](qsizetype stop) {
        const QByteArrayView line(bytes.constData() + start, stop - start);
        if (QUtf8StringView(line.data(), line.size()).isValidUtf8())
            text.add(QString::fromUtf8(line), false);
        else
            text.add(QString::fromLatin1(line), true);
    };
    qsizetype i = 0;
    while (i < end) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            take(i);
            i += (c == '\r' && i + 1 < end && bytes[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end)
        take(end);
    return text;
}

QByteArray JoinLines(const TextLines& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.lines.size(); ++i) {
        const QString& line = text.lines[i];
        const bool latin1 =
            i < static_cast<qsizetype>(text.latin1.size()) && text.latin1[static_cast<size_t>(i)];
        out += latin1 && fitsLatin1(line) ? line.toLatin1() : line.toUtf8();
        out += "\r\n";
    }
    return out;
}

QByteArray LocalPath(const QString& path) {
    const QByteArray utf8 = QFile::encodeName(path);
    if (exists(utf8) || !fitsLatin1(path))
        return utf8;
    const QByteArray latin1 = path.toLatin1();
    return exists(latin1) ? latin1 : utf8;
}
