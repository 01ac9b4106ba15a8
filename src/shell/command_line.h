// The command line as the player reads it: every argument is put in double quotes and the whole
// joined with blanks, program path first; quoted pieces are then picked out again.
#pragma once

#include <QString>
#include <QStringList>

// Appends to `ArgList` every piece of `CmdText` that stands between a pair of double quotes.
// Unquoted words are skipped; a quote without a partner ends the scan.
void SplitQuotedArgs(QString CmdText, QStringList& ArgList);

// Program path and arguments, each in double quotes, joined with blanks.
QString JoinQuoted(const QStringList& arguments);

// An argument's bytes as a text from which LocalPath() gives the same bytes back: UTF-8 when they
// are valid UTF-8, else Latin-1 (a file named on a Latin-1 system), never a lossy decoding.
QString ArgumentText(const QByteArray& bytes);

// The program's arguments as the system gave them, program path first, each kept by ArgumentText().
QStringList SystemArguments(int argc, const char* const* argv);

// The paths the command line names: the program path and, when there is exactly one argument, that
// argument as it is (the system has split the line already); with more, the pieces SplitQuotedArgs
// finds in JoinQuoted(arguments). Every path after the program's is made absolute against
// `workingDir`.
QStringList CommandLinePaths(const QStringList& arguments, const QString& workingDir);

// The file the command line opens, from CommandLinePaths(): its first argument when that ends in
// .mp3 (played once) or .m3u (opened and played), any case; empty when it opens nothing.
QString CommandLineFile(const QStringList& items);

// The parameters of a command line split at blanks, double quotes grouping (and removed); the
// program path is the first item.
QStringList BlankSeparatedParams(const QString& cmdLine);
