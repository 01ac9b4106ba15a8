/*
 * Exposes a string grid to screen readers as a Qt accessible table whose columns are the ones the
 * AccessibleGridInfo record lists, each mapped to a grid column, and whose rows run up to the
 * record's rowCount. Cells and headers are object-less interfaces made when asked for, registered
 * with QAccessible and kept by id in the table's mutable containers until the table deletes them.
 * Each holds only a guarded grid pointer and its indexes, and asks the table or the record again
 * on every call, so it answers empty once the grid is gone or its index is past the end. The
 * selection is the single row under the grid's cursor.
 */
#include "platform/accessible_grid.h"

#include "platform/accessibility.h"
#include "platform/string_grid.h"

#include <QTimer>
#include <QWindow>

namespace {

// Cells asked for are kept until there are this many, then made again when next asked for.
constexpr size_t kCellsKept = 4096;

// What a header and a cell share: an object-less leaf of the grid's table.
class AccessibleGridLeaf : public QAccessibleInterface {
public:
    explicit AccessibleGridLeaf(TStringGrid* grid) : grid_(grid) {}

    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The parent is whatever interface Qt gives the grid; a cell's table() and the table's
    // indexOfChild both rely on it.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    QPointer<TStringGrid> grid_;
};

// A column's header: the table's, named after what the column holds; no cell of the grid shows it.
class AccessibleGridHeader : public AccessibleGridLeaf {
public:
    AccessibleGridHeader(TStringGrid* grid, int column) : AccessibleGridLeaf(grid), column_(column) {}

    // Valid only while the grid lives and the column is still in the record's list, so a header
    // made before the list shrank answers empty.
    bool isValid() const override { return grid_ && column_ < columns(); }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QString text(QAccessible::Text t) const override {
        const AccessibleGridInfo* info = grid_ ? GridInfoOf(grid_) : nullptr;
        if (t != QAccessible::Name || !info || !isValid())
            return QString();
        return info->columns[static_cast<size_t>(column_)].header;
    }
    QRect rect() const override { return QRect(); }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true; // the grid has no header row on the screen
        return state;
    }

private:
    int columns() const {
        const AccessibleGridInfo* info = GridInfoOf(grid_);
        return info ? static_cast<int>(info->columns.size()) : 0;
    }

    int column_;
};

class AccessibleGridCell : public AccessibleGridLeaf,
                           public QAccessibleTableCellInterface,
                           public QAccessibleActionInterface {
public:
    AccessibleGridCell(TStringGrid* grid, int row, int column)
        : AccessibleGridLeaf(grid), row_(row), column_(column) {}

    // Checked against the table's live counts, so a kept cell past a shrunken list reports invalid
    // and its texts and rect come back empty.
    bool isValid() const override {
        const AccessibleGrid* table = tableOf();
        return table && row_ < table->rowCount() && column_ < table->columnCount();
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }

    QString text(QAccessible::Text t) const override {
        TStringGrid* grid = grid_.data();
        const AccessibleGridInfo* info = grid ? GridInfoOf(grid) : nullptr;
        if (!grid || !info || !isValid())
            return QString();
        // The text is from the grid column the table column maps to: if columns[0].column is 3,
        // table column 0 reads grid column 3.
        if (t == QAccessible::Name)
            return grid->Cell(info->columns[static_cast<size_t>(column_)].column, row_);
        if (t == QAccessible::Description && info->rowState)
            return info->rowState(row_);
        return QString();
    }

    QRect rect() const override {
        TStringGrid* grid = grid_.data();
        const AccessibleGridInfo* info = grid ? GridInfoOf(grid) : nullptr;
        if (!grid || !info || !isValid())
            return QRect();
        const int gridColumn = info->columns[static_cast<size_t>(column_)].column;
        // The left edge is the sum of the widths of the grid columns before it: widths 20, 100 and
        // 60 give grid column 2 a left of 120.
        int left = 0;
        for (int c = 0; c < gridColumn; ++c)
            left += grid->ColWidth(c);
        const int height = grid->DefaultRowHeight();
        // Every row is DefaultRowHeight high, counted from TopRow: with height 18 and TopRow 10,
        // row 12 sits 36 pixels down and row 8 gets a top of -36.
        const QRect inView(left, (row_ - grid->TopRow()) * height, grid->ColWidth(gridColumn), height);
        // rect() answers in screen coordinates, so the viewport point is mapped to global ones.
        return QRect(grid->viewport()->mapToGlobal(inView.topLeft()), inView.size());
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        TStringGrid* grid = grid_.data();
        const AccessibleGrid* table = tableOf();
        if (!grid || !table || !isValid())
            return state;
        state.selectable = true;
        state.focusable = true;
        state.selected = isSelected();
        int row = 0, column = 0;
        // Focused only while the grid has the keyboard focus and the cursor is on this row and
        // table column, while every column of the cursor row is selected.
        state.focused = grid->hasFocus() && table->cursor(row, column) && row == row_ && column == column_;
        const int top = grid->TopRow();
        // With TopRow 10 and 20 visible rows, rows 10 to 29 are on screen; any other row is both
        // offscreen and invisible.
        state.offscreen = row_ < top || row_ >= top + grid->VisibleRowCount();
        state.invisible = state.offscreen;
        return state;
    }

    // Only the table cell and action interfaces are offered; every other type answers null.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override {
        const AccessibleGrid* table = tableOf();
        return table && table->isRowSelected(row_);
    }
    // What a reader's getColumnHeader answers: Qt's bridge asks the cell of row 0.
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const AccessibleGrid* table = tableOf();
        QAccessibleInterface* header = table ? table->header(column_) : nullptr;
        return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override {
        if (actionName != pressAction() || !isValid())
            return;
        // After the caller has its answer: playing may show a message box.
        QTimer::singleShot(0, grid_, [grid = grid_, row = row_] {
            const AccessibleGridInfo* info = grid ? GridInfoOf(grid) : nullptr;
            if (!info || !info->activate || row >= (info->rowCount ? info->rowCount() : 0))
                return;
            info->activate(row);
            AnnounceAccessibleChanges();
        });
    }
    QStringList keyBindingsForAction(const QString& actionName) const override {
        const AccessibleGridInfo* info = grid_ ? GridInfoOf(grid_) : nullptr;
        return actionName == pressAction() && info ? AtSpiKeyBinding(info->activateKeys.value(0))
                                                   : QStringList();
    }

private:
    // A grid whose interface is not an AccessibleGrid gives null here, and every cell call then
    // answers empty or false.
    const AccessibleGrid* tableOf() const {
        return grid_ ? dynamic_cast<const AccessibleGrid*>(QAccessible::queryAccessibleInterface(grid_))
                     : nullptr;
    }

    int row_;
    int column_;
};

} // namespace

AccessibleGrid::AccessibleGrid(TStringGrid* grid) : QAccessibleWidget(grid, QAccessible::Table) {}

// The table registered every cell and header it keeps; deleting by id unregisters each and deletes
// its object.
AccessibleGrid::~AccessibleGrid() {
    for (const auto& [index, id] : cells_)
        QAccessible::deleteAccessibleInterface(id);
    for (const QAccessible::Id id : headers_)
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* AccessibleGrid::header(int column) const {
    if (column < 0 || column >= columnCount())
        return nullptr;
    // Headers are made in column order up to the one asked for, so asking for column 3 first makes
    // 0 to 3, and each one's place in headers_ is its column.
    while (static_cast<int>(headers_.size()) <= column)
        headers_.push_back(QAccessible::registerAccessibleInterface(
            new AccessibleGridHeader(grid(), static_cast<int>(headers_.size()))));
    return QAccessible::accessibleInterface(headers_[static_cast<size_t>(column)]);
}

TStringGrid* AccessibleGrid::grid() const {
    // The constructor takes only a TStringGrid, so the widget is one.
    return static_cast<TStringGrid*>(widget());
}

QString AccessibleGrid::text(QAccessible::Text t) const {
    const AccessibleGridInfo* info = GridInfoOf(object());
    if (!info)
        return QAccessibleWidget::text(t);
    if (t == QAccessible::Name)
        return info->name;
    if (t == QAccessible::Description)
        return info->description;
    return QString();
}

void* AccessibleGrid::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// Columns are the record's list, not the grid's, so a grid column the record does not name is not
// in the table.
int AccessibleGrid::columnCount() const {
    const AccessibleGridInfo* info = GridInfoOf(object());
    return info ? static_cast<int>(info->columns.size()) : 0;
}

int AccessibleGrid::rowCount() const {
    const AccessibleGridInfo* info = GridInfoOf(object());
    // With no rowCount callback the table has no rows, so cells, children and the selection are
    // all empty.
    return info && info->rowCount ? info->rowCount() : 0;
}

int AccessibleGrid::childCount() const {
    // Children are numbered row by row: every column of row 0, then of row 1.
    return rowCount() * columnCount();
}

QAccessibleInterface* AccessibleGrid::cellAt(int row, int column) const {
    // A tool reading every cell of a long list asks one at a time: here the cells it read before
    // may go, never while an answer of several cells is being put together.
    if (cells_.size() >= kCellsKept) {
        // All kept cells go together, not the oldest few.
        for (const auto& [kept, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }
    return cell(row, column);
}

QAccessibleInterface* AccessibleGrid::cell(int row, int column) const {
    const int columns = columnCount();
    if (row < 0 || column < 0 || row >= rowCount() || column >= columns)
        return nullptr;
    // A row-major key widened to 64 bits, so rows times columns cannot overflow int: row 5, column
    // 2 of 4 columns is 22.
    const qint64 index = qint64{row} * columns + column;
    const auto found = cells_.find(index);
    if (found != cells_.end())
        return QAccessible::accessibleInterface(found->second);
    // From here the registry holds the object, and the table deletes it by its id.
    auto* made = new AccessibleGridCell(grid(), row, column);
    cells_.emplace(index, QAccessible::registerAccessibleInterface(made));
    return made;
}

QAccessibleInterface* AccessibleGrid::child(int index) const {
    const int columns = columnCount();
    // With 4 columns, child 9 is row 2, column 1; going through cellAt lets a walk over every
    // child clear the kept cells.
    return index < 0 || columns == 0 ? nullptr : cellAt(index / columns, index % columns);
}

int AccessibleGrid::indexOfChild(const QAccessibleInterface* child) const {
    // tableCellInterface is not const, hence the cast; a cell belongs here only when its parent
    // interface is this table.
    const QAccessibleTableCellInterface* cell =
        child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
    if (!cell || child->parent() != this)
        return -1;
    // The reverse of child(): row 2, column 1 of 4 columns gives 9.
    return cell->rowIndex() * columnCount() + cell->columnIndex();
}

QAccessibleInterface* AccessibleGrid::childAt(int x, int y) const {
    // The point comes in screen coordinates; one outside the viewport gives no child.
    const QPoint inView = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    const AccessibleGridInfo* info = GridInfoOf(object());
    int gridColumn = 0, row = 0;
    if (!info || !grid()->viewport()->rect().contains(inView) ||
        !grid()->MouseToCell(inView.x(), inView.y(), gridColumn, row))
        return nullptr;
    // MouseToCell gives a grid column, which is looked up in the record's list; a grid column the
    // table does not show gives null.
    for (size_t c = 0; c < info->columns.size(); ++c)
        if (info->columns[c].column == gridColumn)
            return cell(row, static_cast<int>(c));
    return nullptr;
}

bool AccessibleGrid::cursor(int& row, int& column) const {
    const AccessibleGridInfo* info = GridInfoOf(object());
    row = grid()->Row();
    column = 0;
    // A row at or past rowCount, as on an empty list, gives false.
    if (!info || row >= rowCount())
        return false;
    // When no table column maps to the grid's Col(), column stays 0 and the cursor falls on the
    // first table column.
    for (size_t c = 0; c < info->columns.size(); ++c)
        if (info->columns[c].column == grid()->Col())
            column = static_cast<int>(c);
    return true;
}

QAccessibleInterface* AccessibleGrid::focusChild() const {
    int row = 0, column = 0;
    if (grid()->hasFocus() && cursor(row, column))
        return cell(row, column);
    return nullptr;
}

int AccessibleGrid::selectedCellCount() const {
    // One selected row makes every one of its columns a selected cell.
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface*> AccessibleGrid::selectedCells() const {
    QList<QAccessibleInterface*> cells;
    for (int row : selectedRows())
        for (int c = 0; c < columnCount(); ++c)
            cells << cell(row, c);
    return cells;
}

QString AccessibleGrid::columnDescription(int column) const {
    const AccessibleGridInfo* info = GridInfoOf(object());
    if (!info || column < 0 || column >= columnCount())
        return QString();
    return info->columns[static_cast<size_t>(column)].header;
}

int AccessibleGrid::selectedRowCount() const {
    return static_cast<int>(selectedRows().size());
}

QList<int> AccessibleGrid::selectedRows() const {
    int row = 0, column = 0;
    // Only the cursor row is selected, so there is at most one selected row.
    return cursor(row, column) ? QList<int>{row} : QList<int>{};
}

bool AccessibleGrid::isRowSelected(int row) const {
    return selectedRows().contains(row);
}

bool AccessibleGrid::selectRow(int row) {
    const AccessibleGridInfo* info = GridInfoOf(object());
    // Refused without a select callback or for a row out of range; the callback moves the cursor.
    if (!info || !info->select || row < 0 || row >= rowCount())
        return false;
    info->select(row);
    return true;
}

void AccessibleGridCursorMoved(TStringGrid* grid) {
    if (!QAccessible::isActive() || !GridInfoOf(grid))
        return;
    auto* table = dynamic_cast<AccessibleGrid*>(QAccessible::queryAccessibleInterface(grid));
    int row = 0, column = 0;
    if (!table || !table->cursor(row, column))
        return;
    // Events name the child by the index child() takes: row 12, column 1 of 3 columns is 37.
    const int index = row * table->columnCount() + column;
    // Focus is sent only while the grid has the keyboard focus, and before Selection, which is
    // sent either way.
    if (grid->hasFocus()) {
        QAccessibleEvent focus(grid, QAccessible::Focus);
        focus.setChild(index);
        QAccessible::updateAccessibility(&focus);
    }
    QAccessibleEvent selection(grid, QAccessible::Selection);
    selection.setChild(index);
    QAccessible::updateAccessibility(&selection);
}

void AccessibleGridFocused(TStringGrid* grid) {
    if (!QAccessible::isActive() || !GridInfoOf(grid))
        return;
    // With grid as the context, Qt drops the queued call if the grid is deleted first, so the raw
    // pointer in the lambda is not used after that.
    QTimer::singleShot(0, grid, [grid] { AccessibleGridCursorMoved(grid); });
}
