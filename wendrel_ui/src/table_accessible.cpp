/*
 * Lets assistive technology read a painted table as a grid of cells. A factory registered once
 * with Qt gives a WendrelTable its table interface, which makes a cell interface for a position
 * when one is asked for and caches its Id. A cell stores just its row and column and reads text,
 * geometry and selection from the table at each call, so what it reports follows the current
 * display order. Both sides count the header captions as row −1. A model change event, or the end
 * of the table interface, deletes the cached cells.
 */
#include "wendrel_ui/src/table_accessible.h"

#include "wendrel_ui/src/table.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

class TableAccessible;

// One header caption or body cell. Rows are painted, not widgets, so each cell is an interface
// of its own, made on demand and dropped when the rows change.
class CellAccessible final : public QAccessibleInterface, public QAccessibleTableCellInterface
{
public:
    // `row` is a display index, not a source index; −1 stands for the header caption of `column`.
    CellAccessible(WendrelTable *table, int row, int column)
        : _table(table), _row(row), _column(column)
    {
    }

    // Checked against the table as it is now: a cell made for row 9 turns invalid once fewer than
    // ten rows are left, and any cell does when its table is destroyed. The other methods call
    // this before they index columns or rows.
    bool isValid() const override
    {
        return _table && _column >= 0 && _column < int(_table->model()->columns().size()) &&
               _row >= -1 && _row < _table->rowCount();
    }
    // No QObject stands behind a cell, so Qt can't look it up by object; the table interface
    // registers it and finds it again by Id.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _table ? _table->window()->windowHandle() : nullptr; }
    // Asked of Qt each time instead of being stored, so a cell never holds a pointer to a table
    // interface that may be gone.
    QAccessibleInterface *parent() const override
    {
        return _table ? QAccessible::queryAccessibleInterface(_table.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        if (_row < 0)
            return _table->model()->columns()[size_t(_column)].title;
        // Name and value give the same string. The detail follows the text with no separator
        // added, and a cell with its own painter is still read from these two fields.
        const WendrelCell cell = _table->model()->cell(_column, _row);
        return cell.text + cell.detail;
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const auto &columns = _table->model()->columns();
        // Laid out with the viewport's width, as childAt() does, so that both agree on column
        // edges. The height of 1 is a filler: just left and width are used here.
        const auto boxes = wendrel::columnBoxes(columns, _table->body()->viewport()->width(), 1);
        const QRectF box = boxes[size_t(_column)];
        QRect r;
        if (_row < 0) {
            QWidget *caption = _table->headerCell(columns[size_t(_column)].id);
            if (!caption)
                return {};
            r = QRect(caption->mapTo(_table, QPoint(0, 0)), caption->size());
        } else {
            const QRect row = _table->rowRect(_row);
            r = QRect(row.left() + qRound(box.left()), row.top(), qRound(box.width()),
                      row.height());
        }
        // Both branches work in the table's coordinates; accessibility clients expect screen
        // coordinates, hence this last step.
        return QRect(_table->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override
    {
        return _row < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        if (_row >= 0) {
            s.selectable = true;
            s.selected = isSelected();
            const QRect r = _table->rowRect(_row);
            // The viewport is mapped into the table's coordinates because rowRect() answers in
            // those. A row scrolled partly out still intersects and counts as visible.
            const QRect viewport(_table->body()->viewport()->mapTo(_table, QPoint(0, 0)),
                                 _table->body()->viewport()->size());
            s.invisible = !viewport.intersects(r);
            s.offscreen = s.invisible;
        }
        return s;
    }

    // tableCellInterface() goes through this cast; without it indexOfChild() could not place a
    // cell.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        return nullptr;
    }

    bool isSelected() const override
    {
        return isValid() && _row >= 0 && _table->selected().contains(_table->keyAt(_row));
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return _column; }
    int rowIndex() const override { return _row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    // Becomes null when the widget is destroyed, which a cell held by a client may outlive.
    QPointer<WendrelTable> _table;
    int _row; // −1: the header caption
    int _column;
};

// The table: rows of cells under a header row, read from the table's model in display order.
class TableAccessible final : public QAccessibleWidget, public QAccessibleTableInterface
{
public:
    explicit TableAccessible(WendrelTable *table) : QAccessibleWidget(table, QAccessible::Table) {}
    // The cells are registered with Qt, not owned by the hash, so they have to be deleted
    // explicitly here.
    ~TableAccessible() override { _clear(); }

    WendrelTable *table() const { return static_cast<WendrelTable *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        // An unnamed table falls back to its object name, so it is still announced as something.
        if (t == QAccessible::Name) {
            const QString name = table()->accessibleName();
            return name.isEmpty() ? table()->objectName() : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = table()->hasTableFocus();
        s.focusable = true;
        return s;
    }

    // Children: the header captions, then the cells row by row.
    int childCount() const override { return (rowCount() + 1) * columnCount(); }
    // Inverse of indexOfChild(). With 3 columns, children 0 to 2 are the captions, and index 7
    // gives row 7 / 3 − 1 = 1 and column 7 % 3 = 1. The check for zero columns also guards the
    // division.
    QAccessibleInterface *child(int index) const override
    {
        const int cols = columnCount();
        if (cols == 0 || index < 0 || index >= childCount())
            return nullptr;
        return _cell(index / cols - 1, index % cols);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || child->role() == QAccessible::NoRole)
            return -1;
        auto *cell = const_cast<QAccessibleInterface *>(child)->tableCellInterface();
        if (!cell)
            return -1;
        // The + 1 makes room for the header row: with 3 columns, row 1, column 1 gives (1 + 1) × 3
        // + 1 = 7, and a caption's row −1 gives its bare column.
        return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    }
    // Finds body cells by arithmetic, as no child widgets exist to hit. A point over the header
    // lies outside the viewport and gives null.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = table()->body()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!table()->body()->viewport()->rect().contains(local))
            return nullptr;
        // With rows 30 high and the body scrolled by 100, a point at y = 50 falls in row (50 +
        // 100) / 30 = 5. Below the last row the result is out of range and gives null.
        const int row = int((local.y() + table()->scrollOffset()) / table()->rowHeight());
        if (row < 0 || row >= rowCount())
            return nullptr;
        const auto boxes = wendrel::columnBoxes(table()->model()->columns(),
                                                table()->body()->viewport()->width(), 1);
        for (size_t c = 0; c < boxes.size(); ++c) {
            // Left edge included, right edge excluded, so an edge shared by two columns belongs to
            // the right one.
            if (local.x() >= boxes[c].left() && local.x() < boxes[c].right())
                return _cell(row, int(c));
        }
        return nullptr;
    }

    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    // Body rows only: row −1 is refused here, and captions are reached through child() or a cell's
    // columnHeaderCells().
    QAccessibleInterface *cellAt(int row, int column) const override
    {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return nullptr;
        return _cell(row, column);
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface *> selectedCells() const override
    {
        QList<QAccessibleInterface *> cells;
        for (const int row : selectedRows()) {
            for (int c = 0; c < columnCount(); ++c)
                cells.append(_cell(row, c));
        }
        return cells;
    }
    QString columnDescription(int column) const override
    {
        const auto &columns = table()->model()->columns();
        return column >= 0 && column < int(columns.size()) ? columns[size_t(column)].title
                                                           : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return int(table()->model()->columns().size()); }
    int rowCount() const override { return table()->rowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    // Selected keys with no row in the table are skipped, so the count may be smaller than the
    // selection. Sorted because a QSet has no fixed order.
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        for (const QString &key : table()->selected()) {
            const int row = table()->rowOfKey(key);
            if (row >= 0)
                rows.append(row);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override
    {
        return row >= 0 && row < rowCount() && table()->selected().contains(table()->keyAt(row));
    }
    // The selection belongs to the screen that owns the table; assistive technology moves it
    // the way the keyboard does.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }

    // Drops every cell whatever the event reports, since cells are cached by position and a
    // position may now show another row. Cell pointers obtained earlier must not be used after
    // this.
    void modelChange(QAccessibleTableModelChangeEvent *) override { _clear(); }

private:
    QAccessibleInterface *_cell(int row, int column) const
    {
        // Row + 1 in the upper 32 bits, column in the lower: a caption has 0 on top, body row 2
        // has 3, so no two positions share a key.
        const quint64 key = (quint64(quint32(row + 1)) << 32) | quint32(column);
        if (const auto it = _cells.constFind(key); it != _cells.constEnd()) {
            // The Id may no longer lead to an interface; then a new cell is made and its Id
            // replaces the old one.
            if (QAccessibleInterface *iface = QAccessible::accessibleInterface(*it))
                return iface;
        }
        auto *cell = new CellAccessible(table(), row, column);
        _cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    void _clear()
    {
        for (const QAccessible::Id id : std::as_const(_cells))
            QAccessible::deleteAccessibleInterface(id);
        _cells.clear();
    }

    // Holds Ids rather than pointers, so an entry whose interface is gone can be detected. Mutable
    // because const queries fill it.
    mutable QHash<quint64, QAccessible::Id> _cells;
};

QList<QAccessibleInterface *> CellAccessible::columnHeaderCells() const
{
    if (!_table || _row < 0)
        return {};
    QAccessibleInterface *t = table();
    if (!t || !t->tableInterface())
        return {};
    // The captions are the first children, so a column's number is also its caption's child index.
    return {t->child(_column)};
}

QAccessibleInterface *tableFactory(const QString &className, QObject *object)
{
    // WendrelTableOf declares no Q_OBJECT, so its instances also report this class name. The name
    // match is what makes the cast valid; null leaves other classes to Qt's other factories.
    if (className == QLatin1String("WendrelTable") && object && object->isWidgetType())
        return new TableAccessible(static_cast<WendrelTable *>(object));
    return nullptr;
}

} // namespace

namespace wendrel {

void installTableAccessibility()
{
    // The static's initialiser runs once, so repeated calls don't register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(tableFactory);
        return true;
    }();
    (void)installed;
}

} // namespace wendrel
