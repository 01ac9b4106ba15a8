// A grid of text cells that is at once storage and view, in the manner of a classic string grid:
// cells, row count, top row, one selected cell, and events for selecting, drawing, double clicks,
// button releases and keys. It paints only the rows in view, so 100 000 rows cost no more than 10;
// and its rows may be filled when first used, so a long list read from a file shows at once.
// UI thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TStringGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TStringGrid(QWidget* parent);

    // Shape. Rows are added and removed at the end only.
    int ColCount() const { return colCount_; }
    void SetColCount(int count);
    int RowCount() const { return rowCount_; }
    void SetRowCount(int count);
    int ColWidth(int col) const { return colWidths_[static_cast<size_t>(col)]; }
    void SetColWidth(int col, int width);
    int DefaultRowHeight() const { return rowHeight_; }
    void SetDefaultRowHeight(int height);

    // Cells of rows or columns that do not exist read as empty text and ignore writes.
    const QString& Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);

    // Every row there is now is filled by `fill` when first used: before any of its cells is read
    // or written, fill(row) runs once and sets that row's cells. Once all have been, or the rows
    // are removed, or FillRowsLater is called again (with nullptr: the rows stay as they are),
    // `fill` is let go.
    void FillRowsLater(std::function<void(int row)> fill);

    // The view: the first visible row, and how many whole rows fit.
    int TopRow() const { return topRow_; }
    void SetTopRow(int row);
    int VisibleRowCount() const;

    // The selected cell. SetSelection selects directly, without asking OnSelectCell.
    int Row() const { return row_; }
    // The cursor's row in the viewport's coordinates, columns 0 and 1 (what a user sees of it);
    // empty while it is out of view.
    QRect CursorRowRect() const;
    int Col() const { return col_; }
    void SetSelection(int col, int row);

    // The cell under a point of the viewport; false when the point is over no row.
    bool MouseToCell(int x, int y, int& col, int& row) const;

    QColor Color{0, 0, 0x80};
    QColor FontColor{Qt::white};

    // Asked before the grid moves its selected cell (keys, clicks, the wheel).
    std::function<void(int col, int row, bool& allowed)> OnSelectCell;
    // Draws one cell's content over the background the grid laid; the font and pen are set.
    std::function<void(int col, int row, QPainter& painter, const QRect& rect)> OnDrawCell;
    std::function<void()> OnDblClick;
    // The cursor moved, or the rows in view did: a mark on the cursor's row follows.
    std::function<void()> OnViewMoved;
    std::function<void(Qt::MouseButton button, int x, int y)> OnMouseUp;
    // Runs before the grid's own key handling; setting key to 0 consumes it.
    std::function<void(int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Moves the selection as the user asked, if OnSelectCell allows it, and keeps it in view.
    void MoveTo(int col, int row);
    void UpdateScrollBar();
    int RowTop(int row) const { return (row - topRow_) * rowHeight_; }
    bool Waiting(int row) const { return waiting_ > 0 && unfilled_[static_cast<size_t>(row)]; }
    void Fill(int row) const;
    void FillAll();

    int colCount_ = 0;
    int rowCount_ = 1;
    int rowHeight_ = 24;
    std::vector<int> colWidths_;
    // Each row's cells, made when the row is first written: a row never written (a long list's rows
    // not filled yet) costs a pointer.
    std::vector<std::unique_ptr<QString[]>> rows_;
    // Rows not filled yet, how many, and what fills them (FillRowsLater). A read fills its row:
    // what is const to the caller is not to the filling.
    mutable std::vector<bool> unfilled_;
    mutable int waiting_ = 0;
    mutable std::function<void(int row)> fill_;
    mutable bool filling_ = false;
    int topRow_ = 0;
    int row_ = 0;
    int col_ = 0;
    bool syncingScrollBar_ = false;
    int visibleRows_ = 1;                  // VisibleRowCount() as of the last resize; SetCell runs often
    static constexpr int kWheelStep = 120; // one notch of a common wheel, in eighths of a degree
    int wheelAngle_ = 0;                   // wheel travel short of a row, in eighths of a degree
    int wheelPixels_ = 0;                  // touchpad travel short of a row, in pixels
};
