// Playlist files are 8-bit text. A line that is valid UTF-8 is read as UTF-8, any other as
// Latin-1, and each line remembers which, so that a list made elsewhere is written back byte for
// byte. Lines end at CR, LF or CR LF; a NUL byte ends the text; lines are written with CR LF.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct TextLines {
    QStringList lines;
    std::vector<bool> latin1; // one per line

    void clear() {
        lines.clear();
        latin1.clear();
    }
    void add(const QString& line, bool isLatin1 = false) {
        lines << line;
        latin1.push_back(isLatin1);
    }
};

TextLines SplitLines(const QByteArray& bytes);
// A Latin-1 line holding a character Latin-1 cannot hold is written as UTF-8.
QByteArray JoinLines(const TextLines& text);

// The bytes naming a file on disk: UTF-8, or Latin-1 when only that names an existing file (a list
// made on a Latin-1 system names its files that way).
QByteArray LocalPath(const QString& path);
