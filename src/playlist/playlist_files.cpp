// The store's two file forms: extended M3U and comma-separated lines. A load reads the whole file,
// counts the entries it will take from the bytes, grows the grid once, fills it and cuts it to the
// entries taken. An M3U list's rows are filled as the grid first needs each (the rows in view, the
// entry played, a save), so a long list shows at once. The media drive form, which runs its own
// event loop, is shown before the grid changes.
#include "platform/string_grid.h"
#include "platform/write_all.h"
#include "playlist/csv_fields.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QLatin1String kM3UHeader("#EXTM3U");
const QLatin1String kInfoPrefix("#EXTINF:");
const QLatin1String kSkipTag("Skip");
// Far more than any list a person makes (a 100 000-entry list is a few MB).
constexpr qint64 kMaxListBytes = qint64{256} << 20;

char16_t Unit(QChar c) {
    return c.unicode();
}
char16_t Unit(char c) {
    return static_cast<unsigned char>(c);
}

// A whole number: an optional sign and decimal digits, within 32 bits. Nothing else, not even blanks.
// Read from decoded text or from a line's bytes alike: every character it accepts is ASCII.
template <typename View> bool ReadWholeNumber(View text, int32_t& value) {
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && Unit(text[0]) == u'-';
    if (!text.isEmpty() && (Unit(text[0]) == u'-' || Unit(text[0]) == u'+'))
        ++i;
    if (i == text.size())
        return false;
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + (negative ? 1 : 0);
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = Unit(text[i]);
        if (c < u'0' || c > u'9')
            return false;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > limit)
            return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// The length field of an info line: from the prefix to the first comma.
QStringView LengthField(QStringView infoLine) {
    const QStringView rest = infoLine.sliced(kInfoPrefix.size());
    const qsizetype comma = rest.indexOf(QLatin1Char(','));
    return comma < 0 ? rest : rest.first(comma);
}
QByteArrayView LengthField(QByteArrayView infoLine) {
    const QByteArrayView rest = infoLine.sliced(kInfoPrefix.size());
    const qsizetype comma = rest.indexOf(',');
    return comma < 0 ? rest : rest.first(comma);
}

// "\Music\a.mp3" on the volume "/media/usb" is "/media/usb/Music/a.mp3".
QString OnVolume(const QString& root, const QString& driveless) {
    QString path = root;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path + QString(driveless).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// Cuts `text` to its part from `start`, `length` long, in place: a title of many megabytes is not
// copied a second time. Room much larger than the part is given back.
void KeepOnly(QString& text, qsizetype start, qsizetype length) {
    text.truncate(start + length);
    text.remove(0, start);
    if (text.capacity() - text.size() > 64)
        text.squeeze();
}

// A load or save of a big list frees buffers the size of the file, which end up between the
// entries' strings; give their pages back, or a loaded list keeps its file's worth of memory.
void ReleaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// What an M3U load will take, found from the lines' bytes alone (the prefix, the length and the
// backslash are ASCII, which both decodings keep): the info line of each entry, whether a path
// without a drive comes before a bad length stops the load, and the line of that bad length.
struct M3UScan {
    std::vector<qsizetype> entries;
    bool driveless = false;
    qsizetype badLength = -1;
};

M3UScan ScanM3U(const TextLines& lines) {
    M3UScan scan;
    for (qsizetype i = 1; i + 1 < lines.size(); i += 2) {
        const QByteArrayView info = lines.bytesOf(i);
        if (!info.startsWith(QByteArrayView(kInfoPrefix.data(), kInfoPrefix.size())))
            continue;
        int32_t length = 0;
        if (!ReadWholeNumber(LengthField(info), length)) {
            scan.badLength = i;
            break;
        }
        const QByteArrayView path = lines.bytesOf(i + 1);
        if (path.isEmpty())
            continue;
        scan.entries.push_back(i);
        scan.driveless = scan.driveless || path.front() == '\\';
    }
    return scan;
}

// At most how many entries a CSV load will take: lines longer than 5 bytes with 3 or 4 commas, or
// with a quote (a record's first line holds its quotes).
qsizetype CsvEntriesAtMost(const TextLines& lines) {
    qsizetype entries = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArrayView line = lines.bytesOf(i);
        const qsizetype commas = std::count(line.begin(), line.end(), ',');
        entries += line.size() > 5 && (commas == 3 || commas == 4 || line.contains('"'));
    }
    return entries;
}

} // namespace

// An M3U list read and counted but not parsed yet: its lines, the info line of each entry (one per
// row), and the root chosen for paths without a drive. Its lines are the file's size, and end up
// between the entries' strings: once every row is filled, their pages are given back (a list let
// go unfilled is followed by a load, which does that).
struct LoadedM3U {
    TextLines lines;
    std::vector<qsizetype> entries;
    QString volume;
    size_t filled = 0;
    ~LoadedM3U() {
        if (filled < entries.size())
            return;
        lines.clear();
        ReleaseFreedMemory();
    }
};

bool TDatabase::SplitText(const QString& text, QChar delimiter, QStringList& fields) {
    fields.clear();
    qsizetype start = 0;
    for (;;) {
        const qsizetype at = text.indexOf(delimiter, start);
        if (at < 0) {
            fields << text.mid(start);
            return true;
        }
        fields << text.mid(start, at - start);
        start = at + 1;
    }
}

TDBRec TDatabase::ParseM3UEntry(QString infoLine, const QString& pathLine, bool& lengthOk) {
    return ParseM3UEntry(std::move(infoLine), pathLine, lengthOk, nullptr);
}

// `volume`: the root chosen for paths without a drive; asked for when needed if there is none.
TDBRec TDatabase::ParseM3UEntry(QString infoLine, const QString& pathLine, bool& lengthOk,
                                const QString* volume) {
    TDBRec rec;
    lengthOk = true;
    if (!infoLine.startsWith(kInfoPrefix))
        return rec;
    // The length up to the first comma; the title is all the rest but a last field that is exactly
    // the tag the store writes, so a title may hold commas, as other players read them.
    const QChar comma = QLatin1Char(',');
    const qsizetype prefix = kInfoPrefix.size();
    const qsizetype titleComma = infoLine.indexOf(comma, prefix);
    const QStringView line(infoLine);
    if (!ReadWholeNumber(line.sliced(prefix, (titleComma < 0 ? line.size() : titleComma) - prefix),
                         rec.Length)) {
        lengthOk = false;
        return TDBRec{};
    }
    qsizetype tagComma = titleComma < 0 ? -1 : infoLine.lastIndexOf(comma);
    if (tagComma > titleComma && line.sliced(tagComma + 1) == kSkipTag)
        rec.Tag = kSkipTag;
    else
        tagComma = -1;
    if (titleComma >= 0) {
        KeepOnly(infoLine, titleComma + 1, (tagComma < 0 ? infoLine.size() : tagComma) - titleComma - 1);
        rec.Title = std::move(infoLine);
    }
    if (pathLine.isEmpty())
        return rec;
    if (pathLine.startsWith(QLatin1Char('\\'))) {
        if (!volume && !FDriveAsked) {
            parent_->AskMediaDrive();
            FDriveAsked = true;
        }
        rec.FileName = OnVolume(volume ? *volume : parent_->MediaDriveLetter, pathLine);
    } else {
        rec.FileName = pathLine;
    }
    return rec;
}

bool TDatabase::ReadLines(const QString& path, QString& error) {
    const auto fail = [&](const QString& reason) {
        error = QStringLiteral("The playlist file %1 could not be read: %2.").arg(path, reason);
        return false;
    };
    // Opened by the bytes that name it on disk, which may be Latin-1 (a name from the command line).
    // Without blocking: a FIFO would wait for a writer. Only a regular file is read, and only up to
    // a bound, so a device or a file that keeps growing cannot take all memory.
    const int fd = ::open(LocalPath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                        : QStringLiteral("It is not a regular file"));
    const QString tooLarge = QStringLiteral("It is larger than %1 MB").arg(kMaxListBytes >> 20);
    if (st.st_size > kMaxListBytes)
        return fail(tooLarge);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Room for the file as it stands and a byte more, which tells a file that grew meanwhile.
    QByteArray bytes(static_cast<qsizetype>(st.st_size) + 1, Qt::Uninitialized);
    qint64 got = 0;
    for (;;) {
        const qint64 n = file.read(bytes.data() + got, bytes.size() - got);
        if (n < 0)
            return fail(file.errorString());
        if (n == 0)
            break;
        got += n;
        if (got > kMaxListBytes)
            return fail(tooLarge);
        if (got == bytes.size())
            bytes.resize(std::min<qint64>(2 * bytes.size(), kMaxListBytes + 1));
    }
    bytes.truncate(static_cast<qsizetype>(got));
    FLines = TextLines::Split(std::move(bytes));
    return true;
}

void TDatabase::FillLoadedRow(LoadedM3U& list, int row) {
    const qsizetype i = list.entries[static_cast<size_t>(row)];
    bool lengthOk = true;
    // The line is moved in: its title becomes the entry's without a copy.
    TDBRec rec = ParseM3UEntry(list.lines.line(i), list.lines.line(i + 1), lengthOk, &list.volume);
    rec.Latin1Lines =
        static_cast<uint8_t>((list.lines.isLatin1(i) ? 1 : 0) | (list.lines.isLatin1(i + 1) ? 2 : 0));
    WriteEntry(row, rec, LengthText(rec.Length));
    ++list.filled;
}

void TDatabase::PlaceLoaded(const TDBRec& rec, const QString& lengthText) {
    const int32_t row = FCount;
    if (row >= FGrid->RowCount()) // the load counted short: never lose an entry
        FGrid->SetRowCount(row + 1);
    WriteEntry(row, rec, lengthText);
    FEmpty = false;
    FCount = row + 1;
}

int32_t TDatabase::FinishLoad() {
    FLines.clear();
    ReleaseFreedMemory();
    FGrid->SetRowCount(std::max(1, FCount));
    FEmpty = FCount == 0;
    SelectRow(0);
    MarkSaved();
    return FCount;
}

// Every load starts empty; a file that cannot be read leaves it so, with a message.
bool TDatabase::BeginLoad(const QString& path, QString& error) {
    FErrorReported = false;
    Clear();
    if (ReadLines(path, error))
        return true;
    FinishLoad();
    ReportError(error);
    return false;
}

int32_t TDatabase::LoadM3U(const QString& path) {
    QString error;
    if (!BeginLoad(path, error))
        return 0;
    const qsizetype lines = FLines.size();
    if (lines < 3)
        return FinishLoad();
    if (FLines.line(0) != kM3UHeader) {
        FinishLoad();
        return -1;
    }
    // Asked before the grid changes, so the modal form never shows a half-filled list.
    M3UScan scan = ScanM3U(FLines);
    FDriveAsked = false;
    if (scan.driveless) {
        parent_->AskMediaDrive();
        FDriveAsked = true;
    }
    if (scan.badLength >= 0) {
        const qsizetype i = scan.badLength;
        error = QStringLiteral("The playlist file %1 has a bad length on line %2: \"%3\". Loading stopped "
                               "there.")
                    .arg(path, QString::number(i + 1), LengthField(FLines.line(i)).toString());
    }
    const auto entries = static_cast<int32_t>(scan.entries.size());
    FGrid->SetRowCount(std::max(1, entries)); // once, not per entry
    if (entries > 0) {
        auto list = std::make_shared<LoadedM3U>(); // filled in place: the lines are not copied
        list->lines = std::move(FLines);
        list->entries = std::move(scan.entries);
        list->volume = parent_->MediaDriveLetter;
        FGrid->FillRowsLater([this, list](int row) { FillLoadedRow(*list, row); });
        FCount = entries;
        FEmpty = false;
    }
    const int32_t count = FinishLoad();
    if (!error.isEmpty())
        ReportError(error);
    return count;
}

// A quoted field holding a line break goes on in the next lines: the record is joined up to the
// field's closing quote, with the breaks as they stand. A field that does not close so (a quote in
// a list written before quoting) leaves its line alone, and the lines its search passed over start
// no record of many lines: none is searched twice.
QString TDatabase::CsvRecord(qsizetype& i, qsizetype& joinFrom, bool& latin1) {
    QString record = FLines.line(i);
    latin1 = FLines.isLatin1(i);
    if (i < joinFrom || !FLines.bytesOf(i).contains('"'))
        return record;
    qsizetype open = CsvOpenField(record);
    if (open < 0)
        return record;
    QString joined = record;
    bool joinedLatin1 = latin1;
    qsizetype last = i;
    while (open >= 0 && last + 1 < FLines.size()) {
        const QByteArrayView before = FLines.bytesOf(last);
        const QByteArrayView next = FLines.bytesOf(++last);
        const qsizetype searched = joined.size(); // the open field has no closing quote before here
        joined.append(QLatin1String(before.end(), next.begin()));
        joined.append(FLines.line(last));
        joinedLatin1 = joinedLatin1 || FLines.isLatin1(last);
        if (!next.contains('"')) // only a quote can close it
            continue;
        qsizetype end = 0;
        const CsvQuoting quoting = CsvFieldAt(joined, open, end, searched);
        if (quoting == CsvQuoting::None)
            break;
        if (quoting == CsvQuoting::Closed)
            open = end >= joined.size() ? -1 : CsvOpenField(joined, end + 1);
    }
    if (open >= 0) {
        joinFrom = last + 1;
        return record;
    }
    i = last;
    latin1 = joinedLatin1;
    return joined;
}

int32_t TDatabase::LoadCSV(const QString& path) {
    QString error;
    if (!BeginLoad(path, error))
        return 0;
    FGrid->SetRowCount(static_cast<int>(std::max<qsizetype>(1, CsvEntriesAtMost(FLines))));
    TDBRec rec;
    std::vector<CsvSpan> fields;
    qsizetype joinFrom = 0;
    for (qsizetype i = 0; i < FLines.size(); ++i) {
        bool latin1 = false;
        QString line = CsvRecord(i, joinFrom, latin1);
        if (line.size() <= 5)
            continue;
        SplitCsvRecord(line, fields);
        if (fields.size() != 4 && fields.size() != 5)
            continue;
        const auto field = [&](size_t n) {
            return QStringView(line).sliced(fields[n].start, fields[n].length);
        };
        rec.FileName = field(3).toString();
        rec.Tag = fields.size() == 5 ? field(4).toString() : QString();
        rec.Latin1Lines = latin1 ? 3 : 0;
        // The length as it stands: a bad one makes the entry unplayable, not the load fail.
        const QString lengthText = field(2).toString();
        KeepOnly(line, fields[1].start, fields[1].length);
        rec.Title = std::move(line);
        PlaceLoaded(rec, lengthText);
    }
    return FinishLoad();
}

bool TDatabase::SaveM3U(const QString& path) {
    if (FCount == 0)
        return false;
    FLines.clear();
    FLines.add(QString(kM3UHeader));
    QString info; // reused: its room outlives each line
    return WriteLines(path, [&](int32_t row) {
        const QString& tag = FGrid->Cell(ColTag, row);
        const uint32_t latin1 = FGrid->Cell(ColLatin1, row).toUInt();
        info.resize(0);
        info.append(kInfoPrefix).append(FGrid->Cell(ColLength, row)).append(QLatin1Char(','));
        info.append(FGrid->Cell(ColTitle, row));
        if (!tag.isEmpty())
            info.append(QLatin1Char(',')).append(tag);
        FLines.add(info, (latin1 & 1) != 0);
        FLines.add(FGrid->Cell(ColFileName, row), (latin1 & 2) != 0);
    });
}

bool TDatabase::SaveCSV(const QString& path) {
    if (FCount == 0)
        return false;
    FLines.clear();
    QString line;
    return WriteLines(path, [&](int32_t row) {
        const QString& tag = FGrid->Cell(ColTag, row);
        line.resize(0);
        AppendCsvField(line, FGrid->Cell(ColNumber, row));
        for (const int col : {ColTitle, ColLength, ColFileName}) {
            line.append(QLatin1Char(','));
            AppendCsvField(line, FGrid->Cell(col, row));
        }
        if (!tag.isEmpty()) {
            line.append(QLatin1Char(','));
            AppendCsvField(line, tag);
        }
        // One line holds both the title and the path: Latin-1 when either was read that way.
        FLines.add(line, FGrid->Cell(ColLatin1, row).toUInt() != 0);
    });
}

bool TDatabase::WriteLines(const QString& path, const std::function<void(int32_t row)>& addRow) {
    // Written beside the target and renamed over it, so a failed save leaves the old list whole;
    // in pieces, so a big list needs no buffer the size of the file.
    constexpr qsizetype kPiece = 64 * 1024;
    FErrorReported = false;
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (int32_t row = 0; ok && row < FCount; ++row) {
        addRow(row);
        if (FLines.bytes().size() >= kPiece || row == FCount - 1) {
            ok = WriteAll(file, FLines.bytes());
            FLines.restart();
        }
    }
    // commit() does not notice a failed flush and would put a cut file in place: flush first.
    ok = ok && file.flush() && file.commit();
    FLines.clear();
    if (!ok) {
        ReportError(
            QStringLiteral("The playlist could not be saved to %1: %2.").arg(path, file.errorString()));
        return false;
    }
    MarkSaved();
    return true;
}
