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

// The parameters of a command line split at blanks, double quotes grouping (and removed); the
// program path is the first item.
QStringList BlankSeparatedParams(const QString& cmdLine);
