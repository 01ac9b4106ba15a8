/*
 * Turns the program's arguments into the file it opens. Argument bytes become text, the list is
 * quoted and joined, and quoted pieces are picked out again and made absolute. The first argument
 * is kept only when it names an .mp3 or .m3u file. BlankSeparatedParams reads the same joined text
 * a second way, to show what was given.
 */
#include "shell/command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

void SplitQuotedArgs(QString CmdText, QStringList& ArgList) {
    const QChar quote = QLatin1Char('"');
    while (!CmdText.isEmpty() && CmdText.contains(quote)) {
        // Here a is the first quote and b its partner; the text between them is taken even when
        // empty, so a pair of adjacent quotes adds an empty item.
        const qsizetype a = CmdText.indexOf(quote);
        const qsizetype b = CmdText.indexOf(quote, a + 1);
        if (b < 0)
            return;
        ArgList << CmdText.mid(a + 1, b - a - 1);
        // Positions counted from 1 as the rule is written: stop when nothing follows the closing quote
        // but at most one character.
        if (b + 2 >= CmdText.size())
            return;
        CmdText = CmdText.mid(b + 1);
    }
}

QString JoinQuoted(const QStringList& arguments) {
    QStringList quoted;
    for (const QString& a : arguments)
        quoted << QLatin1Char('"') + a + QLatin1Char('"');
    return quoted.join(QLatin1Char(' '));
}

QStringList BlankSeparatedParams(const QString& cmdLine) {
    QStringList params;
    QString current;
    bool inQuotes = false, any = false;
    for (const QChar c : cmdLine) {
        if (c == QLatin1Char('"')) {
            inQuotes = !inQuotes;
            // A quote marks the parameter as present, so a lone pair of quotes still yields an
            // empty parameter, while runs of blanks yield nothing.
            any = true;
        } else if (!inQuotes && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (any)
                params << current;
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        params << current;
    return params;
}

QString ArgumentText(const QByteArray& bytes) {
    return bytes.isValidUtf8() ? QFile::decodeName(bytes) : QString::fromLatin1(bytes);
}

QStringList SystemArguments(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << ArgumentText(QByteArray(argv[i]));
    return arguments;
}

QStringList CommandLinePaths(const QStringList& arguments, const QString& workingDir) {
    QStringList items;
    // Exactly two items means the program path and one argument, taken whole; item 0 is never made
    // absolute, and empty items stay empty.
    if (arguments.size() == 2)
        items = arguments; // a double quote in the one name given is part of the name
    else if (!arguments.isEmpty())
        SplitQuotedArgs(JoinQuoted(arguments), items);
    // Relative to where the program was started, which the next start need not share.
    for (qsizetype i = 1; i < items.size(); ++i)
        if (!items[i].isEmpty())
            items[i] = QDir::cleanPath(QDir(workingDir).absoluteFilePath(items[i]));
    return items;
}

QString CommandLineFile(const QStringList& items) {
    if (items.size() < 2)
        return {};
    const QString& item = items[1];
    // Only a dot in the last path part counts: "/music.d/song" has no extension, while
    // "/a/Song.MP3" gives ".mp3" and is returned.
    const QString ext = QFileInfo(item).fileName().contains(QLatin1Char('.'))
                            ? item.mid(item.lastIndexOf(QLatin1Char('.'))).toLower()
                            : QString();
    return ext == QLatin1String(".mp3") || ext == QLatin1String(".m3u") ? item : QString();
}
