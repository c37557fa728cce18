#pragma once

#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/theme.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QAbstractScrollArea;
class QSettings;

// The value rows are compared by when sorted: a number (integer or floating point)
// or any value with a text form.
class WendrelSortKey
{
public:
    WendrelSortKey() : _value(QString()) {}
    template <class T>
    requires std::is_integral_v<T> WendrelSortKey(T v) : _value(qint64(v)) {}
    template <class T>
    requires std::is_floating_point_v<T> WendrelSortKey(T v) : _value(double(v)) {}
    WendrelSortKey(const QString &v) : _value(v) {}
    WendrelSortKey(const char *v) : _value(QString::fromUtf8(v)) {}

    bool isNumber() const { return !std::holds_alternative<QString>(_value); }
    bool isInteger() const { return std::holds_alternative<qint64>(_value); }
    qint64 integer() const { return std::get<qint64>(_value); }
    double number() const;
    // The text form: the text itself, or the number written out.
    QString text() const;

private:
    std::variant<qint64, double, QString> _value;
};

// What one cell of a row shows. A plain text in a WendrelText style by default; optionally a
// leading dot or glyph, a trailing detail in another style, a badge, or a painter of its own.
struct WendrelCell
{
    WendrelCell() = default;
    WendrelCell(const QString &text) : text(text) {}
    WendrelCell(const char *text) : text(QString::fromUtf8(text)) {}

    QString text;
    WendrelTextRole style = WendrelTextRole::body();
    // Follows the text on the same line (the tenants list's "  ·  detail").
    QString detail;
    WendrelTextRole detailStyle = WendrelTextRole::body(&WendrelPalette::secondaryText);
    // A filled circle before the text (health dots), `dotSize` across, 6 px before the text.
    WendrelInk dot;
    double dotSize = 10;
    // A glyph before the text, 6 px before it.
    std::optional<WendrelGlyph> glyph;
    WendrelInk glyphColor = &WendrelPalette::secondaryText;
    double glyphSize = 13;
    // Draws the text as a WendrelBadge of this tone.
    std::optional<WendrelTone> badge;
    // When given, replaces everything above: paints inside the content box (insets applied).
    std::function<void(QPainter &, const QRectF &, const QWidget *)> paint;

    static WendrelCell badgeCell(const QString &text, WendrelTone tone);
    static WendrelCell dotCell(const QString &text, WendrelInk dot, const QString &detail = {});
};

// One column of a WendrelTable over rows of type Row.
template <class Row> struct WendrelColumn
{
    QString id = {};                                         // header lookup key "col-{id}"
    QString title = {};                                      // header caption
    std::function<WendrelCell(const Row &)> cell = {};       // the row's cell for this column
    std::function<WendrelSortKey(const Row &)> sortKey = {}; // optional: absent = unsortable
    std::optional<double> width = std::nullopt;              // fixed width in logical pixels
    int flex = 1;                                            // share of the rest without width
    Qt::Alignment align = Qt::AlignLeft; // AlignLeft, AlignHCenter or AlignRight
};

// The table's view of its rows, independent of the row type.
class WendrelTableSource
{
public:
    virtual ~WendrelTableSource() = default;
    virtual int count() const = 0;
    virtual QString key(int source) const = 0;
    virtual WendrelCell cell(int column, int source) const = 0;
    virtual WendrelSortKey sortKey(int column, int source) const = 0;
    // A source that keeps prepared sort keys of its own (a long, live list) gives the display
    // order for a sort here, as source indexes; nullopt lets the model sort.
    virtual std::optional<std::vector<int>> order(int column, bool ascending) const
    {
        (void)column;
        (void)ascending;
        return std::nullopt;
    }
};

// What changed in a source that stays the table's for its life (one object changed in place).
struct WendrelSourceChange
{
    // Rows came, went or moved, or the rows shown are others: everything is read again.
    bool reset = true;
    // Otherwise: the source rows replaced in place, whose cells or sort keys may differ.
    std::vector<int> replaced;
};

// Column facts the table needs besides the cell and sort functions.
struct WendrelTableColumnInfo
{
    QString id;
    QString title;
    std::optional<double> width;
    int flex = 1;
    Qt::Alignment align = Qt::AlignLeft;
    bool sortable = false;
};

// The rows of a table in display (sorted) order: the model of the table's model/view split.
// The table's body draws from it; automation and accessibility read it as a table model
// whose KeyRole is the row's key.
class WendrelTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Roles
    {
        KeyRole = Qt::UserRole + 1,
        LookupKeyRole
    };

    explicit WendrelTableModel(QObject *parent = nullptr);
    ~WendrelTableModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Display-order access for the view (no QVariant on the paint path).
    int count() const { return int(_order.size()); }
    int sourceIndex(int display) const { return _order[size_t(display)]; }
    QString key(int display) const;
    WendrelCell cell(int column, int display) const;
    int displayOfKey(const QString &key) const;
    const std::vector<WendrelTableColumnInfo> &columns() const { return _columns; }
    const WendrelTableSource *source() const { return _source.get(); }

    void setColumns(std::vector<WendrelTableColumnInfo> columns);
    void setSource(std::shared_ptr<const WendrelTableSource> source);
    // Around a change of the current source in place: before it, so that what is shown can
    // still be read, and after it, to say what changed. Replaced rows that keep their places
    // are reported as dataChanged; replaced rows the sort moves, as a layout change.
    void beginSourceChange();
    void endSourceChange(const WendrelSourceChange &change);
    // Sorts by the column with `id` (when it exists and is sortable), else the given order.
    void setSort(const std::optional<QString> &id, bool ascending);
    // Gives one column a fixed width (absent: back to the column's own width or flex). No
    // reset: only where the cells are drawn changes.
    void setColumnWidth(int column, std::optional<double> width);

    // While held, rows already shown keep their display order across new sources: a row
    // removed from the source goes, a new row is placed among them by the sort, and every
    // row's cells are read from the new source. Releasing sorts the rows again.
    void setHeld(bool held);
    bool held() const { return _held; }
    // Display index of the row with this key by a walk over the rows, without building the
    // key index (one look-up after each new source).
    int findKey(const QString &key) const;

private:
    void _rebuild();
    std::vector<int> _sortedOrder();
    void _keepHeldOrder();

    std::vector<WendrelTableColumnInfo> _columns;
    std::shared_ptr<const WendrelTableSource> _source;
    std::optional<QString> _sortId;
    bool _ascending = true;
    std::vector<int> _order;               // display index → source index
    mutable QHash<QString, int> _keyIndex; // key → display index, built on demand
    mutable bool _keyIndexValid = false;
    struct SortCache;
    std::shared_ptr<SortCache> _sortCache;         // prepared keys of the current rows' sort column
    std::vector<std::optional<double>> _ownWidths; // the columns' widths as the owner gave them
    std::vector<std::optional<double>> _userWidths; // widths set by setColumnWidth
    bool _held = false;
    std::vector<QString> _heldKeys; // while held: the keys in the order shown
};

// The column widths users chose by dragging header edges, per table name (the table's object
// name) and column id: kept for the session, and across sessions when given settings.
class WendrelColumnWidths
{
public:
    static WendrelColumnWidths &shared();

    // Where widths are read from and written to besides this session's memory; not owned,
    // nullptr for the session only. Reads what the settings hold from now on.
    void setSettings(QSettings *settings);
    QHash<QString, double> widths(const QString &table) const;
    // Absent width: the column's own width again.
    void setWidth(const QString &table, const QString &column, std::optional<double> width);
    // Forgets this session's memory (what the settings hold is read again).
    void forgetSession();

private:
    QPointer<QSettings> _settings;
    mutable QHash<QString, QHash<QString, double>> _tables;
    mutable QSet<QString> _read; // tables whose settings were read into _tables
};

// A paged list with only some of its pages loaded: the server's count of every row (absent
// when it is not known) and the order the pages come in, when it is one of the table's sorts
// (that sort shows the true first rows; any other sorts only the rows loaded so far).
struct WendrelPartialRows
{
    std::optional<int> total;
    std::optional<QString> pageOrderColumn;
    bool pageOrderAscending = true;
};

// The kit's list view for records: a header that sorts on click, a lazily drawn
// body of fixed-height rows, single-row selection by mouse and keyboard, and "open" on
// double-click or Return. The owner holds the selection: it receives every change through
// selectionChanged() and passes the new set back with setSelected(). Use WendrelTableOf<Row>.
class WendrelTable : public QWidget
{
    Q_OBJECT
public:
    ~WendrelTable() override;

    // Compares two sort keys: numbers numerically, anything else by its lower-cased text form,
    // one UTF-16 code unit at a time. Returns <0, 0 or >0.
    static int compareKeys(const WendrelSortKey &x, const WendrelSortKey &y);

    // The selection, owned by the caller.
    void setSelected(const QSet<QString> &keys);
    const QSet<QString> &selected() const { return _selected; }
    void setOnSelectionChanged(std::function<void(const QSet<QString> &)> callback);

    void setEmptyText(const QString &text);
    QString emptyText() const { return _emptyText; }
    // Read once: ignored after the table was first shown or sorted.
    void setInitialSort(const std::optional<QString> &columnId, bool ascending);
    void setRowHeight(double height);
    double rowHeight() const { return _rowHeight; }

    // State, for screens and tests.
    std::optional<QString> sortColumn() const;
    bool ascending() const;
    std::optional<QString> cursor() const { return _cursor; }
    bool hasTableFocus() const;

    // Automation: rows in display order and where they are.
    int rowCount() const { return _model->count(); }
    QString keyAt(int display) const { return _model->key(display); }
    // Display index of the row with key `key` ("row-{key}"), or −1.
    int rowOfKey(const QString &key) const { return _model->displayOfKey(key); }
    // The row's rectangle in this widget's coordinates (may lie outside the visible body).
    QRect rowRect(int display) const;
    // The clickable caption of the header cell "col-{id}".
    QWidget *headerCell(const QString &id) const;
    WendrelTableModel *model() const { return _model; }
    QAbstractScrollArea *body() const;
    int scrollOffset() const;
    // Scrolls the body to `offset` pixels from the top: now, or once the body is first laid
    // out (a list coming back puts its reader where they were).
    void setScrollOffset(int offset);

    // Reading position. When new rows arrive, the row being read keeps its place on screen:
    // the selected row when it is in view, else the row under the pointer, else the top row
    // (once the list is scrolled, or after keepReadingPosition()). While the user works in
    // the table (pointer moves over rows, clicks, keyboard moves) the order of the rows is
    // held for kHoldMs after the last of these; scrolling or sorting releases it at once.
    static constexpr int kHoldMs = 4000;
    // The next rows that add to the list keep the top row in place, even at the very top
    // ("Load more" pressed without scrolling).
    void keepReadingPosition();
    bool holding() const;
    void releaseHold();
    // How long the order is held after the last interaction (tests shorten it).
    void setHoldTime(int ms) { _holdTimer.setInterval(ms); }

    // A paged list with pages left to load; nullopt once every page is loaded.
    void setPartialRows(std::optional<WendrelPartialRows> partial);
    // "sorted among {loaded} loaded of {total}" (or without " of {total}" when the total is
    // not known) while the rows are sorted but only some pages are loaded and the sort is not
    // the pages' own order; empty otherwise. The sorted header's tooltip says it too.
    QString sortedAmongText() const;

    // Column widths. A header edge dragged sideways sizes the column to its left (at least
    // kMinColumnWidth); a double-click on the edge gives it back its own width. The widths
    // are kept by table name (the object name) in WendrelColumnWidths::shared().
    static constexpr double kMinColumnWidth = 40;
    // The width the column with `id` is drawn with now, or −1.
    double columnWidth(const QString &id) const;
    // Sizes a column as a drag would (kept under the table's name); absent: its own width.
    void setColumnWidth(const QString &id, std::optional<double> width);
    // The x of the edge to the right of column `id` in header coordinates, or −1.
    int columnEdge(const QString &id) const;
    // The tooltip of a cell at a point of the body's viewport: its full text when it is drawn
    // cut short, else empty.
    QString toolTipAt(const QPoint &viewportPos) const;
    // The tooltip of a header caption: its title when cut short, and the sorted-among note
    // on the sorted column.
    QString headerToolTip(const QString &id) const;

    // Copy: the rows' cells as tab-separated text, a header line of column titles first, rows in
    // display order. Ctrl+C (Cmd+C on macOS) copies the selected rows; a row's context menu offers
    // "Copy Id" and "Copy Row".
    QString copyText(const QSet<QString> &keys) const;
    void copySelection() const;
    // The text "Copy Id" puts on the clipboard for a row key (default: the key itself).
    void setCopyIdOf(std::function<QString(const QString &key)> copyIdOf);
    QString copyIdOf(const QString &key) const;

    // Timing of the per-row double-click; `clock` returns milliseconds (tests pass a fake).
    void setDoubleClickInterval(int ms) { _doubleClickMs = ms; }
    void setClock(std::function<qint64()> clock) { _clock = std::move(clock); }

    // Sorts by a column as a click on its header does: ascending, or the other way round when
    // it is the sorted column already.
    void sortBy(const QString &columnId);
    // Scrolls the least that brings the row at `display` fully into view (once laid out).
    void reveal(int display);

signals:
    // Always a set of exactly one key: the row clicked or moved to.
    void selectionChanged(const QSet<QString> &keys);
    // A row was opened (double-click or Return) and the table has an open action.
    void opened(const QString &key);
    // The user sorted by a header (the sorted-among text may have changed).
    void sortChanged();

protected:
    explicit WendrelTable(QWidget *parent = nullptr);
    void _setColumns(std::vector<WendrelTableColumnInfo> columns);
    void _setSource(std::shared_ptr<const WendrelTableSource> source);
    // For a source changed in place: `change` changes it and says how. The row being read
    // is found before the change and kept where it is.
    void _changeSource(const std::function<WendrelSourceChange()> &change);
    // Called with the source index of the row to open; absent means the table has no onOpen.
    void _setOpenAction(std::function<void(int source)> action);
    const WendrelTableSource *_source() const { return _model->source(); }
    void showEvent(QShowEvent *event) override;

private:
    friend class WendrelTableBody;
    friend class WendrelTableHeader;
    // Opens the row's context menu at `globalPos`; selects the row first. Called by the body.
    void _contextMenu(int display, const QPoint &globalPos);
    void _ensureSortState();
    void _applySort();
    // Runs a change of the rows or their order, keeping the row being read where it is.
    void _keepingPosition(const std::function<void()> &change);
    // The user is working in the table: hold the order for a while.
    void _engageHold();
    void _loadColumnWidths();
    // Gives the model the chosen widths, each narrowed to what the body's width leaves it.
    void _fitColumnWidths();
    void _applyColumnWidth(int column, std::optional<double> width);
    // Largest width column `column` may take so that the others keep their minimum.
    double _maxColumnWidth(int column) const;
    void _click(int display);
    void _tap(const QString &key);
    bool _key(QKeyEvent *event);
    int _currentIndex() const;
    void _select(int display);

    WendrelTableModel *_model;
    class WendrelTableHeader *_header;
    class WendrelTableBody *_body;
    QSet<QString> _selected;
    std::function<void(const QSet<QString> &)> _onSelectionChanged;
    std::function<void(int)> _openAction;
    QString _emptyText;
    std::optional<QString> _initialSortColumn;
    bool _initialAscending = true;
    bool _sortInitialised = false;
    std::optional<QString> _sortCol;
    bool _asc = true;
    std::optional<QString> _cursor;
    double _rowHeight = WendrelMetrics::Table::rowHeight;
    QHash<QString, qint64> _lastTap; // per row key: the row state follows its record
    int _doubleClickMs = 350;
    std::function<qint64()> _clock;
    std::function<QString(const QString &)> _copyIdOf;
    QTimer _holdTimer;
    bool _anchorPending = false; // keepReadingPosition(): the next growth keeps the top row
    std::optional<WendrelPartialRows> _partial;
    QHash<QString, double> _chosenWidths; // by column id: dragged here or kept under the name
};

// A WendrelTable over records of type Row: the columns and the key function are given once;
// setRows() replaces the rows (already filtered, in the owner's order).
template <class Row> class WendrelTableOf : public WendrelTable
{
public:
    WendrelTableOf(std::vector<WendrelColumn<Row>> columns,
                   std::function<QString(const Row &)> keyOf, QWidget *parent = nullptr)
        : WendrelTable(parent), _columns(std::move(columns)), _keyOf(std::move(keyOf))
    {
        std::vector<WendrelTableColumnInfo> infos;
        for (const auto &c : _columns)
            infos.push_back({c.id, c.title, c.width, c.flex, c.align, bool(c.sortKey)});
        _setColumns(std::move(infos));
        setRows({});
    }

    void setRows(std::vector<Row> rows)
    {
        auto source = std::make_shared<Source>();
        source->columns = &_columns;
        source->rows = std::move(rows);
        source->keys.reserve(source->rows.size());
        for (const Row &r : source->rows)
            source->keys.push_back(_keyOf(r));
        _rows = source;
        _setSource(source);
    }
    const std::vector<Row> &rows() const { return _rows->rows; }
    // The record shown at display index `display`, or null.
    const Row *rowAt(int display) const
    {
        if (display < 0 || display >= rowCount())
            return nullptr;
        return &_rows->rows[size_t(model()->sourceIndex(display))];
    }
    void setOnOpen(std::function<void(const Row &)> onOpen)
    {
        if (!onOpen) {
            _setOpenAction({});
            return;
        }
        _setOpenAction([this, onOpen = std::move(onOpen)](int source) {
            const Row row = _rows->rows[size_t(source)]; // copy: the callback may set new rows
            onOpen(row);
        });
    }

private:
    struct Source final : WendrelTableSource
    {
        const std::vector<WendrelColumn<Row>> *columns = nullptr;
        std::vector<Row> rows;
        std::vector<QString> keys;
        int count() const override { return int(rows.size()); }
        QString key(int i) const override { return keys[size_t(i)]; }
        WendrelCell cell(int c, int i) const override
        {
            const auto &col = (*columns)[size_t(c)];
            return col.cell ? col.cell(rows[size_t(i)]) : WendrelCell();
        }
        WendrelSortKey sortKey(int c, int i) const override
        {
            const auto &col = (*columns)[size_t(c)];
            return col.sortKey ? col.sortKey(rows[size_t(i)]) : WendrelSortKey();
        }
    };

    std::vector<WendrelColumn<Row>> _columns;
    std::function<QString(const Row &)> _keyOf;
    std::shared_ptr<Source> _rows;
};

namespace wendrel {
// Lays out column boxes: fixed widths first, the rest shared by flex.
std::vector<QRectF> columnBoxes(const std::vector<WendrelTableColumnInfo> &columns, double width,
                                double height);
// Paints a cell's content in `box` (the column box; the 8 px insets are applied here).
void paintCell(QPainter &painter, const QRectF &box, const WendrelCell &cell, Qt::Alignment align,
               const QWidget *context);
// Whether paintCell cuts the cell's text short in `box` (cells that paint themselves: never).
bool cellCutShort(const QRectF &box, const WendrelCell &cell, const QWidget *context);
} // namespace wendrel
