// The store and its grid view: set-up, cursor, records, append and clear, and cell colours.
#include "playlist/uDatabase.h"

#include "platform/string_grid.h"
#include "shell/frmMain.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <sys/stat.h>

namespace {

// Widths follow the Column enum order. ColLatin1's width of 0 keeps that bookkeeping column out of
// view.
const int kColumnWidths[TDatabase::kColumns] = {30, 295, 100, 50, 800, 100, 0};

} // namespace

// Lengths repeat a lot; shared texts keep 100 000 entries from making 100 000 small strings.
QString TDatabase::LengthText(int32_t length) {
    // The cache is filled on the first call with the texts "0" to "4095" and shared afterwards. A
    // length of 215 returns cache[215], while -1 or 5000 gets a new string.
    static std::vector<QString> cache;
    constexpr int32_t kCached = 4096;
    if (length < 0 || length >= kCached)
        return QString::number(length);
    if (cache.empty()) {
        cache.reserve(kCached);
        for (int32_t i = 0; i < kCached; ++i)
            cache.push_back(QString::number(i));
    }
    return cache[static_cast<size_t>(length)];
}

QString TDatabase::Latin1Text(uint8_t bits) {
    // Bits of 0 leave the cell empty. GetRecord reads it back with toUInt, which turns an empty
    // cell into 0 again.
    static const QString texts[] = {QString(), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")};
    return bits < 4 ? texts[bits] : QString::number(bits);
}

TDatabase::TDatabase(int32_t Left, int32_t Top, int32_t Width, int32_t Height, TMain* Parent)
    : FGrid(new TStringGrid(Parent)), parent_(Parent) {
    FGrid->setGeometry(Left, Top, Width, Height);
    FGrid->OnSelectCell = [this](int col, int row, bool& allowed) { GridSelectCell(col, row, allowed); };
    FGrid->OnDrawCell = [this](int col, int row, QPainter& p, const QRect& r) {
        GridDrawCell(col, row, p, r);
    };
    FGrid->OnKeyDown = [this](int& key, Qt::KeyboardModifiers shift) { GridKeyDown(key, shift); };
    FGrid->OnDblClick = [this] { GridDblClick(); };
    FGrid->OnMouseUp = [this](Qt::MouseButton button, int x, int y) { GridMouseUp(button, x, y); };
    FDoubleClicked = false;
    FCount = 0;
    MarkSaved();
    FClipValid = false;
    SetupGrid();
    // The grid always keeps at least one row. FEmpty marks that row as blank, so the first Append
    // fills it instead of adding a row.
    FEmpty = true;
    FGrid->show();
    FocusGrid();
}

TDatabase::~TDatabase() {
    delete FGrid;
}

void TDatabase::SetupGrid() {
    FGrid->SetColCount(kColumns);
    FGrid->SetRowCount(1);
    for (int c = 0; c < kColumns; ++c)
        FGrid->SetColWidth(c, kColumnWidths[c]);
    FGrid->SetDefaultRowHeight(21);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    FGrid->setFont(font);
    FGrid->Color = QColor(0, 0, 128);
    FGrid->FontColor = Qt::white;
    FGrid->SetSelection(ColTitle, 0);
    FGrid->setToolTip(QStringLiteral(
        "Red text:  file missing or wrong extension\nGreen text:  skipped file  (T key to toggle)"));
}

int32_t TDatabase::SelectRow(int32_t index) {
    const int32_t rows = FGrid->RowCount();
    if (rows < 1)
        return -1;
    // rows is at least 1 here, so the clamp range is never inverted.
    index = std::clamp(index, 0, rows - 1);
    FGrid->SetSelection(ColTitle, index);
    FCurrentIndex = index;
    // The view scrolls only when the cursor leaves the kWindowRows rows from TopRow. With TopRow
    // 10, index 20 leaves the view as it is, while index 25 makes 25 the top row.
    if (index < FGrid->TopRow() || index > FGrid->TopRow() + kWindowRows - 1)
        FGrid->SetTopRow(index);
    return index;
}

int32_t TDatabase::GoToRow(int32_t index) {
    index = std::clamp(index, 0, FGrid->RowCount() - 1);
    return SelectRow(index);
}

void TDatabase::GetRecord(int32_t index, TDBRec& rec) const {
    bool ok = false;
    // Whether the length cell parses decides whether the row holds an entry. The blank row left by
    // Clear fails the parse and yields an empty record.
    const int32_t length = FGrid->Cell(ColLength, index).toInt(&ok);
    rec.Title = FGrid->Cell(ColTitle, index);
    if (!ok) {
        rec.FileName.clear();
        rec.Length = 0;
        rec.Tag.clear();
        rec.Latin1Lines = 0;
        return;
    }
    rec.FileName = FGrid->Cell(ColFileName, index);
    rec.Length = length;
    rec.Tag = FGrid->Cell(ColTag, index);
    rec.Latin1Lines = static_cast<uint8_t>(FGrid->Cell(ColLatin1, index).toUInt());
}

// A new row's cells; column 2 stays empty.
void TDatabase::WriteEntry(int32_t row, const TDBRec& rec, const QString& lengthText) {
    // Row numbers are shown counting from 1.
    FGrid->SetCell(ColNumber, row, QString::number(row + 1));
    FGrid->SetCell(ColTitle, row, rec.Title);
    FGrid->SetCell(ColLength, row, lengthText);
    FGrid->SetCell(ColFileName, row, rec.FileName);
    FGrid->SetCell(ColTag, row, rec.Tag);
    FGrid->SetCell(ColLatin1, row, Latin1Text(rec.Latin1Lines));
}

void TDatabase::MarkModified() {
    FModified = true;
    parent_->ShowUnsaved();
}

void TDatabase::MarkSaved() {
    FModified = false;
    parent_->ShowSaved();
}

bool TDatabase::Append(const TDBRec& rec) {
    const QString lengthText = LengthText(rec.Length);
    int32_t row;
    // The first entry goes into the blank row left by SetupGrid or Clear, so FCount becomes 1, not
    // 2.
    if (FEmpty) {
        row = 0;
        FEmpty = false;
    } else {
        row = FGrid->RowCount();
        FGrid->SetRowCount(row + 1);
    }
    WriteEntry(row, rec, lengthText);
    FCount = FGrid->RowCount();
    SelectRow(row);
    MarkModified();
    return true;
}

void TDatabase::Clear() {
    FLines.clear();
    FGrid->FillRowsLater(nullptr); // rows of a list not yet filled are dropped unread
    // One blank row is kept, matching FEmpty being true, and its cells are emptied.
    FGrid->SetRowCount(1);
    for (int c = 0; c < kColumns; ++c)
        FGrid->SetCell(c, 0, QString());
    FGrid->SetTopRow(0);
    FCount = 0;
    FEmpty = true;
    FCurrentIndex = 0;
    FGrid->SetSelection(ColTitle, 0);
    MarkSaved();
}

void TDatabase::FocusGrid() {
    FGrid->setFocus(Qt::OtherFocusReason);
}

bool TDatabase::IsPlayableFile(const QString& path) {
    if (path.isEmpty())
        return false;
    // Only the text after the last dot of the file name counts, compared case-insensitively.
    // "a.MP3" passes and "a.mp3.txt" does not.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString ext = name.mid(dot).toLower();
    if (ext != QStringLiteral(".mp3") && ext != QStringLiteral(".wav"))
        return false;
    struct stat st;
    // The path must also name a regular file, in the byte form LocalPath chooses.
    return ::stat(LocalPath(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TDatabase::IsSkipped(int32_t row) const {
    // Any text in the tag cell counts as skipped, not just "Skip".
    return !FGrid->Cell(ColTag, row).isEmpty();
}

void TDatabase::GridSelectCell(int col, int row, bool& allowed) {
    // Only the title column can be selected. FCurrentIndex follows the row even when the column is
    // refused.
    allowed = col == ColTitle;
    FCurrentIndex = row;
}

QFont TDatabase::NumberFont(const QFont& font, const QString& number, int width) {
    QFont smaller = font;
    const int size = font.pixelSize();
    // A font sized in points has a pixelSize of -1, so it is returned unchanged.
    if (size <= 0 || QFontMetrics(font).horizontalAdvance(number) <= width)
        return font;
    // The size steps down one pixel at a time. A 13 px font tries 12, 11 and so on, down to
    // kSmallestNumberPx.
    for (int px = size - 1; px >= kSmallestNumberPx; --px) {
        smaller.setPixelSize(px);
        if (QFontMetrics(smaller).horizontalAdvance(number) <= width)
            return smaller;
    }
    return smaller; // longer still: the cell's edge cuts it
}

qsizetype TDatabase::VisiblePrefixLength(const QString& text, int width) {
    // Generous: no character a font draws is narrower than a quarter of a pixel.
    qsizetype n = std::min<qsizetype>(text.size(), 4 * qsizetype{std::max(width, 0)} + 16);
    // A cut that falls right after a high surrogate drops it too. A width of 100 allows 416 units.
    if (n < text.size() && n > 0 && text[n - 1].isHighSurrogate())
        --n; // never half a character
    return n;
}

void TDatabase::GridDrawCell(int col, int row, QPainter& painter, const QRect& rect) {
    const QString& path = FGrid->Cell(ColFileName, row);
    QColor colour = Qt::white;
    // The missing-file red is tested first, so it wins over the skipped green, and only the title
    // column is coloured.
    if (col == ColTitle && !IsPlayableFile(path))
        colour = QColor(255, 0, 0);
    else if (col == ColTitle && IsSkipped(row))
        colour = QColor(0, 128, 0);
    painter.setPen(colour);
    // Only what the cell can show is laid out: a text of megabytes would take many times its size.
    const QString& text = FGrid->Cell(col, row);
    if (col == ColNumber) {
        // A number of four digits or more would be cut at the column's edge: smaller, it fits.
        const QFont base = painter.font();
        const QFont font = NumberFont(base, text, rect.width() - 3);
        // The text drops by half the shrink so it lines up with the title. Going from 13 px to 10
        // px lowers it by 1, since 3 / 2 is 1 in integer division.
        const int lower = std::max(0, (base.pixelSize() - font.pixelSize()) / 2); // level with the title
        painter.save();
        painter.setFont(font);
        painter.drawText(rect.adjusted(2, 2 + lower, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         text);
        painter.restore();
        return;
    }
    const qsizetype shown = VisiblePrefixLength(text, rect.width());
    painter.drawText(rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     shown == text.size() ? text : text.first(shown));
}

void TDatabase::ReportError(const QString& text) {
    // The flag is set before the dialog, so ErrorReported already holds while the message shows.
    FErrorReported = true;
    parent_->dialogs().ShowMessage(text);
}

// ---- Internal row operations: columns 1 to 6 move, the number in column 0 stays with its row ----

TDatabase::RowCells TDatabase::ReadCells(int32_t row) const {
    RowCells cells;
    for (int c = 1; c < kColumns; ++c)
        cells[static_cast<size_t>(c - 1)] = FGrid->Cell(c, row);
    return cells;
}

void TDatabase::WriteCells(int32_t row, const RowCells& cells) {
    for (int c = 1; c < kColumns; ++c)
        FGrid->SetCell(c, row, cells[static_cast<size_t>(c - 1)]);
}

void TDatabase::SaveSwapRow(int32_t row) {
    // FSwapRow holds a single row, so each save replaces the one before it.
    FSwapRow = ReadCells(row);
}
void TDatabase::RestoreSwapRow(int32_t row) {
    WriteCells(row, FSwapRow);
}
void TDatabase::CopyRowDown(int32_t row) {
    // The next row's cells are overwritten, so anything needed from them must be saved first, for
    // example with SaveSwapRow.
    WriteCells(row + 1, ReadCells(row));
}
void TDatabase::CopyRowUp(int32_t row) {
    WriteCells(row - 1, ReadCells(row));
}
