/*
 * Reads and writes the comma-separated fields of one playlist record. AppendCsvField builds a line
 * field by field. On reading, CsvFieldAt classifies a single field using ClosingQuote and
 * NextComma. CsvOpenField walks those classifications to find a quoted field still open at the
 * record's end, so a caller can join the next line before splitting. SplitCsvRecord then unquotes
 * every field in place and returns their spans.
 */
#include "playlist/csv_fields.h"

#include <algorithm>

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kComma = u',';

bool NeedsQuotes(QStringView field) {
    for (const QChar c : field)
        if (c == kComma || c == kQuote || c == u'\r' || c == u'\n')
            return true;
    return false;
}

// The closing quote of the quoted field whose opening quote is at `open`, or -1 when the text ends
// first; a doubled quote is part of the field. The search starts at `from`.
qsizetype ClosingQuote(QStringView text, qsizetype open, qsizetype from) {
    // Starting at max(open + 1, from) lets a caller resume on a grown record without rescanning.
    // For "a""b" with open 0, the quotes at 2 and 3 are skipped as a pair, and the quote at 5 is
    // returned.
    for (qsizetype i = std::max(open + 1, from); i < text.size(); ++i) {
        if (text[i] != kQuote)
            continue;
        if (i + 1 < text.size() && text[i + 1] == kQuote) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

qsizetype NextComma(QStringView text, qsizetype from) {
    const qsizetype at = text.indexOf(QChar(kComma), from);
    return at < 0 ? text.size() : at;
}

} // namespace

CsvQuoting CsvFieldAt(QStringView text, qsizetype start, qsizetype& end, qsizetype searchFrom) {
    if (start < text.size() && text[start] == kQuote) {
        const qsizetype close = ClosingQuote(text, start, searchFrom);
        if (close < 0) {
            end = NextComma(text, start);
            return CsvQuoting::Open;
        }
        // A closing quote that is followed by anything but a comma, as in "a"b,c, falls through to
        // None. That field is then taken as it stands up to its comma.
        if (close + 1 == text.size() || text[close + 1] == kComma) {
            end = close + 1;
            return CsvQuoting::Closed;
        }
    }
    end = NextComma(text, start);
    return CsvQuoting::None;
}

void AppendCsvField(QString& line, QStringView field) {
    if (!NeedsQuotes(field)) {
        line.append(field);
        return;
    }
    line.append(QChar(kQuote));
    for (const QChar c : field) {
        if (c == kQuote)
            line.append(QChar(kQuote));
        line.append(c);
    }
    line.append(QChar(kQuote));
}

qsizetype CsvOpenField(QStringView record, qsizetype from) {
    for (qsizetype start = from;;) {
        qsizetype end = 0;
        if (CsvFieldAt(record, start, end) == CsvQuoting::Open)
            return start;
        // An end at the record's size means the last field has been classified and none was open.
        if (end >= record.size())
            return -1;
        start = end + 1;
    }
}

void SplitCsvRecord(QString& record, std::vector<CsvSpan>& fields) {
    fields.clear();
    // Unquoting only ever shortens a field, so the text is written over itself from the front.
    QChar* const text = record.data();
    const QStringView view(record);
    qsizetype read = 0, write = 0;
    for (;;) {
        qsizetype end = 0;
        const CsvQuoting quoting = CsvFieldAt(view, read, end);
        const qsizetype start = write;
        if (quoting != CsvQuoting::Closed) {
            for (qsizetype i = read; i < end; ++i)
                text[write++] = text[i];
        } else {
            // Skips the outer quotes and keeps one quote of each doubled pair. With read 0 and end
            // 6 for "a""b", the loop writes a, " and b, giving a span of length 3.
            for (qsizetype i = read + 1; i < end - 1; ++i) {
                text[write++] = text[i];
                if (text[i] == kQuote)
                    ++i; // the second of a doubled quote
            }
        }
        fields.push_back({start, write - start});
        if (end >= view.size())
            break;
        read = end + 1;
    }
    // The tail left behind by the shortened fields is dropped, so the spans cover the whole of
    // what remains.
    record.truncate(write);
}
