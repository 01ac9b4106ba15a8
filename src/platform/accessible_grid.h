// The playlist grid as a screen reader sees it: a table whose rows are the entries and whose columns
// are those the owner names; the selected row is the cursor, and a row's Press action does what a
// double click on it does. Cells are made when asked for, so 100 000 rows cost nothing until read.
#pragma once

#include <QAccessibleWidget>
#include <QPointer>
#include <unordered_map>
#include <vector>

class TStringGrid;

class AccessibleGrid : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit AccessibleGrid(TStringGrid* grid);
    ~AccessibleGrid() override;

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return QString(); }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // The row and the table's column of the grid's selected cell; false when the list is empty.
    bool cursor(int& row, int& column) const;
    TStringGrid* grid() const;
    // The header of a column, made once and kept with the table; null past the last column.
    QAccessibleInterface* header(int column) const;

private:
    QAccessibleInterface* cell(int row, int column) const; // made once, kept

    mutable std::unordered_map<qint64, QAccessible::Id> cells_; // row * columns + column
    mutable std::vector<QAccessible::Id> headers_;
};

// The grid's cursor moved: a screen reader reads the new row (as the focus when the grid has it).
void AccessibleGridCursorMoved(TStringGrid* grid);
// The grid took the focus: the cell under the cursor is the focus, once Qt has said the grid is.
void AccessibleGridFocused(TStringGrid* grid);
