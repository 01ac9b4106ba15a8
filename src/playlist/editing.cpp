// Cursor moves, editing and the grid's keys and mouse. Every move selects through SelectRow, so
// the view follows its scroll rule; only columns 1 to 6 travel, numbers stay with their rows.
#include "platform/string_grid.h"
#include "playlist/uDatabase.h"
#include "shell/frmMain.h"

#include <QKeyEvent>

// ---- Cursor -------------------------------------------------------------------------------------

int32_t TDatabase::First(TDBRec& rec) {
    if (FEmpty)
        return 0;
    // The top row is reset as well, so row 0 is scrolled into view.
    SelectRow(0);
    GetRecord(0, rec);
    FGrid->SetTopRow(0);
    return 0;
}

int32_t TDatabase::Last(TDBRec& rec) {
    if (FEmpty)
        return 0;
    const int32_t row = SelectRow(FCount - 1);
    GetRecord(row, rec);
    return row;
}

int32_t TDatabase::Previous(TDBRec& rec) {
    if (FEmpty)
        return 0;
    if (FCurrentIndex <= 0) {
        GetRecord(0, rec);
        return 0;
    }
    const int32_t row = SelectRow(FCurrentIndex - 1);
    GetRecord(row, rec);
    return row;
}

int32_t TDatabase::Next(TDBRec& rec) {
    if (FEmpty)
        return 0;
    // At the last row, rec is filled with that row and no move is made.
    if (FCurrentIndex >= FCount - 1) {
        GetRecord(FCount - 1, rec);
        return 0;
    }
    const int32_t row = SelectRow(FCurrentIndex + 1);
    GetRecord(row, rec);
    return row;
}

void TDatabase::NextWrapping(TDBRec& rec) {
    // Past the last row the cursor wraps to row 0 and the view scrolls to the top. FCurrentIndex
    // is set before SelectRow, and rec is read from that row.
    if (FCurrentIndex < FCount - 1) {
        ++FCurrentIndex;
    } else {
        FCurrentIndex = 0;
        FGrid->SetTopRow(0);
    }
    SelectRow(FCurrentIndex);
    GetRecord(FCurrentIndex, rec);
}

// ---- Editing ------------------------------------------------------------------------------------

bool TDatabase::CopyRow(int32_t index) {
    if (index < 0 || index > FCount - 1)
        return false;
    FClip = ReadCells(index);
    FClipValid = true;
    return true;
}

// Neither cut nor delete marks an empty playlist as changed: there is nothing to change.
int32_t TDatabase::CutRow(int32_t index) {
    if (FEmpty)
        return 0;
    CopyRow(index);
    RemoveRow(index);
    MarkModified();
    return FCount;
}

int32_t TDatabase::DeleteRow(int32_t index) {
    if (FEmpty)
        return 0;
    RemoveRow(index);
    MarkModified();
    return FCount;
}

void TDatabase::RemoveRow(int32_t index) {
    // The only entry is never removed: the grid keeps at least one row.
    if (FCount < 2 || index < 0 || index > FCount - 1)
        return;
    if (index == FCount - 1) {
        // The row above is selected before the grid shrinks, so the selection never rests on a row
        // that is about to vanish.
        SelectRow(FCount - 2);
        FGrid->SetRowCount(FGrid->RowCount() - 1);
        --FCount;
        return;
    }
    // Each row below the gap is copied up one place, and then the last row is dropped. With FCount
    // 4 and index 1, rows 2 and 3 move to 1 and 2, and the row count goes from 4 to 3.
    for (int32_t j = index + 1; j <= FCount - 1; ++j)
        CopyRowUp(j);
    FGrid->SetRowCount(FGrid->RowCount() - 1);
    FCount = FGrid->RowCount();
}

int32_t TDatabase::PasteRow(int32_t index) {
    if (!FClipValid)
        return 0;
    // An empty playlist still holds its one blank grid row. The clip is therefore written into row
    // 0 and numbered 1 instead of being inserted.
    if (FEmpty) {
        WriteCells(0, FClip);
        FGrid->SetCell(ColNumber, 0, QStringLiteral("1"));
        FCount = 1;
        FEmpty = false;
    } else {
        InsertRow(index);
        WriteCells(index, FClip);
    }
    MarkModified();
    return FCount;
}

void TDatabase::InsertRow(int32_t index) {
    // The grid grows by one row and the new last row gets its number. Rows from the end down to
    // index are then copied down, which frees the row at index. With FCount 3 and index 1, row 3
    // gets "4", then CopyRowDown(2) and CopyRowDown(1) run.
    FGrid->SetRowCount(FGrid->RowCount() + 1);
    FCount = FGrid->RowCount();
    FGrid->SetCell(ColNumber, FCount - 1, QString::number(FCount));
    for (int32_t j = FCount - 2; j >= index; --j)
        CopyRowDown(j);
}

void TDatabase::MoveRowUp(int32_t index) {
    if (index < 1 || index > FCount - 1)
        return;
    // A swap through a saved row: the row above is saved, this row is copied over it, and the
    // saved row is restored here. The selection then follows the moved entry.
    SaveSwapRow(index - 1);
    CopyRowUp(index);
    RestoreSwapRow(index);
    SelectRow(index - 1);
    MarkModified();
}

void TDatabase::MoveRowDown(int32_t index) {
    if (index < 0 || index >= FCount - 1)
        return;
    SaveSwapRow(index + 1);
    CopyRowDown(index);
    RestoreSwapRow(index);
    SelectRow(index + 1);
    MarkModified();
}

void TDatabase::ToggleSkip(int32_t index) {
    if (FEmpty)
        return;
    // An empty tag becomes Skip and any other text becomes empty. The cursor then moves on,
    // wrapping to the first row from the last, so repeated T presses tag consecutive rows.
    FGrid->SetCell(ColTag, index, FGrid->Cell(ColTag, index).isEmpty() ? QStringLiteral("Skip") : QString());
    TDBRec rec;
    if (FCurrentIndex < FCount - 1)
        Next(rec);
    else
        First(rec);
    MarkModified();
}

// ---- Grid events --------------------------------------------------------------------------------

void TDatabase::GridKeyDown(int& key, Qt::KeyboardModifiers shift) {
    const bool ctrl = shift & Qt::ControlModifier;
    TDBRec rec;
    if (ctrl) {
        switch (key) {
        case Qt::Key_Up:
            MoveRowUp(FCurrentIndex);
            // Only the two row moves clear the key; the other Ctrl keys leave it as it came.
            key = 0;
            return;
        case Qt::Key_Down:
            MoveRowDown(FCurrentIndex);
            key = 0;
            return;
        case Qt::Key_Home:
            First(rec);
            return;
        case Qt::Key_End:
            Last(rec);
            return;
        case Qt::Key_C:
            CopyRow(FCurrentIndex);
            return;
        case Qt::Key_X:
            CutRow(FCurrentIndex);
            return;
        case Qt::Key_V:
            PasteRow(FCurrentIndex);
            return;
        default:
            return;
        }
    }
    const int32_t top = FGrid->TopRow();
    switch (key) {
    case Qt::Key_Home:
        SelectRow(top);
        break;
    case Qt::Key_End:
        // End selects the bottom row of the visible window, or the list's last row when fewer rows
        // follow the top. With top 10, FCount 12 and a window of more than 2 rows, row 11 is
        // selected.
        SelectRow(FCount - top >= kWindowRows ? top + kWindowRows - 1 : FCount - 1);
        break;
    case Qt::Key_Insert:
        PasteRow(FCurrentIndex);
        break;
    case Qt::Key_Delete:
        DeleteRow(FCurrentIndex);
        break;
    case Qt::Key_T:
        ToggleSkip(FCurrentIndex);
        break;
    default:
        break;
    }
}

void TDatabase::GridDblClick() {
    // A double-click only sets the flag, and the mouse-up that follows acts on it.
    FDoubleClicked = true;
}

void TDatabase::GridMouseUp(Qt::MouseButton, int x, int y) {
    int col = 0, row = 0;
    if (!FGrid->MouseToCell(x, y, col, row)) {
        // A release outside every cell drops any pending double-click.
        FDoubleClicked = false;
        return;
    }
    // The index is set directly, without SelectRow. The flag is cleared whether or not the file
    // name passes IsPlayableFile.
    FCurrentIndex = row;
    if (FDoubleClicked) {
        if (IsPlayableFile(FGrid->Cell(ColFileName, row)))
            parent_->PlaySelectedFromGrid();
        FDoubleClicked = false;
    }
}
