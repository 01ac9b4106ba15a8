// Fields of a CSV list's lines. A field holding a comma, a double quote or a line break is
// written in double quotes with its inner quotes doubled; any other field as it stands, so a list
// without such characters is written as ever. The reader takes both.
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

// Appends `field` to `line`, quoted when it needs to be.
void AppendCsvField(QString& line, QStringView field);

// How the field starting at `start` is written: unquoted (or quoted but not closed just before a
// comma or the record's end, which is taken as it stands), quoted and closed, or quoted and still
// open at the record's end. `end`: its comma or the record's end; for an open one, where it would
// end taken as it stands. `searchFrom`: where the search for its closing quote starts, when an
// earlier search of the field found none before there (the record has grown since).
enum class CsvQuoting { None, Closed, Open };
CsvQuoting CsvFieldAt(QStringView record, qsizetype start, qsizetype& end, qsizetype searchFrom = 0);

// Where the quoted field that the record ends inside starts, looking at the fields from `from` (a
// field's start) on; -1 when the record ends outside any. Such a record goes on in the next line.
qsizetype CsvOpenField(QStringView record, qsizetype from = 0);

struct CsvSpan {
    qsizetype start;
    qsizetype length;
};

// Cuts a record into fields, unquoting in place: afterwards `record` holds the fields' texts,
// which `fields` locate in it. A field is quoted only when it is so from its first character to
// a comma or the record's end; any other, quotes and all (one never closed too), is taken as it
// stands up to its comma, as lists written before quoting hold them.
void SplitCsvRecord(QString& record, std::vector<CsvSpan>& fields);
