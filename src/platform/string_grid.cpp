/*
 * Keeps each row's cells in an array that is made on the row's first write, and draws only the
 * rows from topRow_ down to the viewport's bottom. FillRowsLater marks rows as waiting, and Cell
 * or SetCell runs the fill callback for a row the first time that row is touched. SetColCount
 * first fills every waiting row. UpdateScrollBar copies topRow_ into the vertical scroll bar, and
 * a flag stops those value changes from coming back as user scrolling. Keys, clicks and the wheel
 * go through MoveTo, which asks OnSelectCell and keeps the selection in view; SetSelection and
 * SetTopRow act directly and report through OnViewMoved.
 */
#include "platform/string_grid.h"

#include "platform/accessible_grid.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {
// Cell returns a reference to this for cells that do not exist, so it must outlive every caller's
// use of that reference.
const QString kNoText;
}

TStringGrid::TStringGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::StrongFocus);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setTracking(true); // the view follows the thumb while it is dragged
    // rowCount_ starts at 1, so there is one row slot but no cells yet; SetColCount then sets five
    // columns, each 64 wide.
    rows_.resize(static_cast<size_t>(rowCount_));
    SetColCount(5);
}

void TStringGrid::SetColCount(int count) {
    // Waiting rows are filled before the reshape, so every fill callback writes at the old column
    // count and its cells are carried over.
    FillAll();
    count = std::max(1, count);
    for (std::unique_ptr<QString[]>& row : rows_) {
        if (!row)
            continue;
        // Each written row is rebuilt at the new width: the first min(old, new) cells move over,
        // any new ones start empty, and rows never written stay null.
        auto cells = std::make_unique<QString[]>(static_cast<size_t>(count));
        for (int c = 0; c < std::min(count, colCount_); ++c)
            cells[static_cast<size_t>(c)] = std::move(row[static_cast<size_t>(c)]);
        row = std::move(cells);
    }
    colCount_ = count;
    colWidths_.resize(static_cast<size_t>(count), 64);
    col_ = std::min(col_, colCount_ - 1);
    viewport()->update();
}

void TStringGrid::SetRowCount(int count) {
    count = std::max(1, count);
    // Rows cut off the end no longer wait, so they are taken off waiting_; when none is left, the
    // fill callback is released.
    if (waiting_ > 0) {
        for (int r = count; r < rowCount_; ++r)
            waiting_ -= unfilled_[static_cast<size_t>(r)] ? 1 : 0;
        unfilled_.resize(static_cast<size_t>(count), false); // rows added are filled as they are
        if (waiting_ == 0)
            FillRowsLater(nullptr);
    }
    rows_.resize(static_cast<size_t>(count));
    rowCount_ = count;
    // The selection and top row are pulled back inside the new range; shrinking to one row puts
    // both at 0.
    row_ = std::min(row_, rowCount_ - 1);
    topRow_ = std::min(topRow_, rowCount_ - 1);
    UpdateScrollBar();
    viewport()->update();
}

void TStringGrid::SetColWidth(int col, int width) {
    if (col >= 0 && col < colCount_) {
        colWidths_[static_cast<size_t>(col)] = width;
        viewport()->update();
    }
}

void TStringGrid::SetDefaultRowHeight(int height) {
    rowHeight_ = std::max(1, height);
    UpdateScrollBar();
    viewport()->update();
}

const QString& TStringGrid::Cell(int col, int row) const {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_)
        return kNoText;
    // A waiting row is filled before the read, so painting a cell can trigger its fill.
    if (Waiting(row))
        Fill(row);
    const std::unique_ptr<QString[]>& cells = rows_[static_cast<size_t>(row)];
    // A row that was filled or never written may still have no array, and it then reads as empty.
    return cells ? cells[static_cast<size_t>(col)] : kNoText;
}

void TStringGrid::SetCell(int col, int row, const QString& text) {
    if (col < 0 || col >= colCount_ || row < 0 || row >= rowCount_)
        return;
    if (Waiting(row))
        Fill(row);
    std::unique_ptr<QString[]>& cells = rows_[static_cast<size_t>(row)];
    // The array is made at the current column count, on the row's first write.
    if (!cells)
        cells = std::make_unique<QString[]>(static_cast<size_t>(colCount_));
    // Only rows from topRow_ to topRow_ + visibleRows_ are repainted; the one row past the whole
    // rows covers a bottom row that is partly shown.
    cells[static_cast<size_t>(col)] = text;
    // A row being filled was never shown, so the screen has nothing to catch up with.
    if (!filling_ && row >= topRow_ && row <= topRow_ + visibleRows_)
        viewport()->update(0, RowTop(row), viewport()->width(), rowHeight_);
}

void TStringGrid::FillRowsLater(std::function<void(int row)> fill) {
    // With nullptr nothing waits. Otherwise every current row waits, so 1000 rows give waiting_
    // 1000.
    unfilled_.assign(fill ? static_cast<size_t>(rowCount_) : 0, true);
    waiting_ = fill ? rowCount_ : 0;
    fill_ = std::move(fill);
}

void TStringGrid::Fill(int row) const {
    // The row is marked filled before fill runs, so the SetCell calls made inside it do not fill
    // it again.
    unfilled_[static_cast<size_t>(row)] = false;
    // The outer value is restored afterwards, so a fill that reads another waiting row does not
    // end the outer fill's suppression of repaints.
    const bool outer = filling_;
    filling_ = true;
    if (--waiting_ > 0) {
        fill_(row);
    } else {
        // The last row: `fill` is let go, after it has run.
        const std::function<void(int)> last = std::move(fill_);
        fill_ = nullptr;
        unfilled_ = {};
        last(row);
    }
    filling_ = outer;
}

void TStringGrid::FillAll() {
    for (int r = 0; r < rowCount_ && waiting_ > 0; ++r)
        if (Waiting(r))
            Fill(r);
}

// From the frame, not the viewport, so the answer is right before the grid is first shown.
int TStringGrid::VisibleRowCount() const {
    // Counts whole rows only, and never fewer than one: a 250-pixel contents area with 24-pixel
    // rows gives 10.
    return std::max(1, contentsRect().height() / rowHeight_);
}

void TStringGrid::SetTopRow(int row) {
    // An unchanged top row returns early, without a repaint and without calling OnViewMoved.
    row = std::clamp(row, 0, rowCount_ - 1);
    if (row == topRow_)
        return;
    topRow_ = row;
    UpdateScrollBar();
    viewport()->update();
    if (OnViewMoved)
        OnViewMoved();
}

QRect TStringGrid::CursorRowRect() const {
    // Empty also when there are fewer than two columns, because the rectangle spans columns 0 and
    // 1.
    if (row_ < topRow_ || row_ >= topRow_ + VisibleRowCount() || colCount_ < 2)
        return QRect();
    const int width = colWidths_[0] + colWidths_[1];
    return QRect(0, RowTop(row_), width, rowHeight_).intersected(viewport()->rect());
}

void TStringGrid::SetSelection(int col, int row) {
    col = std::clamp(col, 0, colCount_ - 1);
    row = std::clamp(row, 0, rowCount_ - 1);
    if (col == col_ && row == row_)
        return;
    const int oldRow = row_;
    col_ = col;
    row_ = row;
    // Both the old row and the new row are repainted at full width, so the old highlight or focus
    // frame is wiped.
    viewport()->update(0, RowTop(oldRow), viewport()->width(), rowHeight_);
    viewport()->update(0, RowTop(row_), viewport()->width(), rowHeight_);
    AccessibleGridCursorMoved(this);
    if (OnViewMoved)
        OnViewMoved();
}

bool TStringGrid::MouseToCell(int x, int y, int& col, int& row) const {
    if (y < 0)
        return false;
    // With 24-pixel rows and topRow_ 10, y 50 falls on row 12.
    const int r = topRow_ + y / rowHeight_;
    if (r >= rowCount_)
        return false;
    int left = 0;
    // A point to the right of every column falls to the last column; only a y above the viewport
    // or below the last row gives false.
    col = colCount_ - 1;
    for (int c = 0; c < colCount_; ++c) {
        left += colWidths_[static_cast<size_t>(c)];
        if (x < left) {
            col = c;
            break;
        }
    }
    row = r;
    return true;
}

void TStringGrid::UpdateScrollBar() {
    // The top row may go past the last full page (a selected row near the end is shown at the top),
    // so the range reaches that far too.
    const int maxTop = std::max({0, rowCount_ - VisibleRowCount(), topRow_});
    // While this is set, scrollContentsBy ignores the value changes that setRange and setValue
    // cause, so clamping the range cannot move topRow_.
    syncingScrollBar_ = true;
    verticalScrollBar()->setRange(0, maxTop);
    verticalScrollBar()->setPageStep(VisibleRowCount());
    verticalScrollBar()->setValue(topRow_);
    syncingScrollBar_ = false;
}

void TStringGrid::scrollContentsBy(int, int) {
    if (syncingScrollBar_)
        return;
    // A drag or click on the scroll bar arrives here; the value is clamped to a real row before it
    // becomes the top row.
    topRow_ = std::clamp(verticalScrollBar()->value(), 0, rowCount_ - 1);
    viewport()->update();
    if (OnViewMoved)
        OnViewMoved();
}

void TStringGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    visibleRows_ = VisibleRowCount();
    // The range and page step depend on how many rows fit, so both are worked out again on every
    // resize.
    UpdateScrollBar();
}

void TStringGrid::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setFont(font());
    const QRect dirty = event->rect();
    p.fillRect(dirty, Color);
    // Only rows that meet the dirty rectangle are drawn: with 24-pixel rows, topRow_ 100 and a
    // dirty band from y 30 to 70, rows 101 and 102 are painted.
    const int first = topRow_ + std::max(0, dirty.top()) / rowHeight_;
    const int last = std::min(rowCount_ - 1, topRow_ + dirty.bottom() / rowHeight_);
    const bool focused = hasFocus();
    for (int r = first; r <= last; ++r) {
        int left = 0;
        for (int c = 0; c < colCount_ && left < viewport()->width(); ++c) {
            const QRect cell(left, RowTop(r), colWidths_[static_cast<size_t>(c)], rowHeight_);
            left += cell.width();
            if (!cell.intersects(dirty))
                continue;
            const bool selected = r == row_ && c == col_;
            // The selected cell is filled with the highlight only while the grid lacks focus; with
            // focus it keeps the background and gets the dotted frame below.
            p.fillRect(cell, selected && !focused ? palette().color(QPalette::Highlight) : Color);
            // save and restore keep any clip, pen or brush that OnDrawCell sets from reaching the
            // next cell.
            p.save();
            p.setClipRect(cell);
            p.setPen(FontColor);
            if (OnDrawCell)
                OnDrawCell(c, r, p, cell);
            else
                p.drawText(cell.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, Cell(c, r));
            p.restore();
            if (selected && focused) {
                p.setPen(QPen(FontColor, 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                p.drawRect(cell.adjusted(0, 0, -1, -1));
            }
        }
    }
}

void TStringGrid::MoveTo(int col, int row) {
    col = std::clamp(col, 0, colCount_ - 1);
    row = std::clamp(row, 0, rowCount_ - 1);
    bool allowed = true;
    // OnSelectCell sees the clamped target and may refuse it by clearing allowed; then neither the
    // selection nor the view changes.
    if (OnSelectCell)
        OnSelectCell(col, row, allowed);
    if (!allowed)
        return;
    SetSelection(col, row);
    // The view scrolls as little as needed: a row above the view becomes the top row, and one
    // below becomes the last whole row, so a page of 10 and row 25 give top row 16.
    if (row < topRow_)
        SetTopRow(row);
    else if (row > topRow_ + VisibleRowCount() - 1)
        SetTopRow(row - VisibleRowCount() + 1);
}

void TStringGrid::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    if (OnKeyDown)
        OnKeyDown(key, event->modifiers());
    // OnKeyDown may also swap the key for another, which the switch below then handles as if it
    // had been pressed.
    if (key == 0) {
        event->accept();
        return;
    }
    const int page = VisibleRowCount();
    switch (key) {
    case Qt::Key_Up:
        MoveTo(col_, row_ - 1);
        break;
    case Qt::Key_Down:
        MoveTo(col_, row_ + 1);
        break;
    case Qt::Key_PageUp:
        // The view moves a page first and the cursor follows by the same distance, so the cursor
        // keeps its place on screen unless OnSelectCell refuses or an end is reached.
        SetTopRow(std::max(0, topRow_ - page));
        MoveTo(col_, row_ - page);
        break;
    case Qt::Key_PageDown:
        // The view stops at the last full page: 100 rows with a page of 10 give a top row of at
        // most 90.
        SetTopRow(std::min(std::max(0, rowCount_ - page), topRow_ + page));
        MoveTo(col_, row_ + page);
        break;
    // These only try another column.
    case Qt::Key_Home:
        MoveTo(0, (event->modifiers() & Qt::ControlModifier) ? 0 : row_);
        break;
    case Qt::Key_End:
        MoveTo(colCount_ - 1, (event->modifiers() & Qt::ControlModifier) ? rowCount_ - 1 : row_);
        break;
    case Qt::Key_Left:
        MoveTo(col_ - 1, row_);
        break;
    case Qt::Key_Right:
        MoveTo(col_ + 1, row_);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TStringGrid::mousePressEvent(QMouseEvent* event) {
    // Any button takes focus, but only a left click over a row moves the selection.
    setFocus(Qt::MouseFocusReason);
    int col = 0, row = 0;
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton && MouseToCell(pos.x(), pos.y(), col, row))
        MoveTo(col, row);
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent*) {
    if (OnDblClick)
        OnDblClick();
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (OnMouseUp)
        OnMouseUp(event->button(), pos.x(), pos.y());
}

void TStringGrid::wheelEvent(QWheelEvent* event) {
    // A touchpad or a fine wheel sends small steps: what is short of a row is kept for the next
    // event. A touchpad that reports pixels moves a row per row height of finger travel; a gesture
    // (it comes in phases) keeps to its pixels even when one event rounds them to none.
    int rows = 0;
    if (!event->pixelDelta().isNull() || event->phase() != Qt::NoScrollPhase) {
        wheelAngle_ = 0;
        wheelPixels_ += event->pixelDelta().y();
        // Pixels become whole rows and the remainder is kept: with 24-pixel rows, 50 pixels give 2
        // rows and 2 pixels are kept.
        rows = wheelPixels_ / rowHeight_;
        wheelPixels_ -= rows * rowHeight_;
    } else {
        wheelPixels_ = 0;
        wheelAngle_ += event->angleDelta().y();
        // One notch of 120 is one row, so a fine wheel that sends 40 per event moves a row every
        // third event.
        rows = wheelAngle_ / kWheelStep;
        wheelAngle_ -= rows * kWheelStep;
    }
    for (int i = 0; i < std::abs(rows); ++i)
        MoveTo(col_, row_ + (rows > 0 ? -1 : 1));
    event->accept();
}

void TStringGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
    // The repaint switches the selected cell from the highlight fill to the dotted focus frame.
    AccessibleGridFocused(this);
}

void TStringGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The repaint switches the selected cell back to the highlight fill.
    viewport()->update();
}
