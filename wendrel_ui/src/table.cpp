/*
 * Shows the rows of a replaceable source as a table with sorting, column resizing, selection,
 * copying and a kept reading position. The model maps display rows to source rows through _order;
 * header and body both lay out columns with columnBoxes, and the body asks the model only for the
 * cells it has to paint. Mouse and keys in the body go to WendrelTable, which holds the row order
 * for a while and reports a selection that shows once setSelected passes it back. Changes of the
 * source run inside _keepingPosition, between beginSourceChange and endSourceChange, because the
 * anchor row and the held keys must be read from the old rows.
 */
#include "wendrel_ui/src/table.h"

#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/table_accessible.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

WendrelTextRole headerCaptionRole()
{
    return WendrelTextRole::body(&WendrelPalette::secondaryText,
                                 WendrelMetrics::Table::headerCaptionWeight)
        .withSize(WendrelMetrics::Table::headerCaptionSize);
}

// Milliseconds since the first call, which starts the timer. It is the table's default clock for
// telling a double tap, where only differences between two readings matter.
qint64 steadyNowMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

// A sort key prepared once per row: numbers as they are, texts lower-cased.
struct Prepared
{
    bool number = false;
    // Set only together with number. The exact value is then in i, while d holds the same value as
    // a double for comparing with a key that is not an integer.
    bool integer = false;
    qint64 i = 0;
    double d = 0;
    // Stays empty for a number when every key it meets is a number too, which saves formatting it.
    QString text;
};

// Integers are compared as qint64, since a double cannot tell 9007199254740993 from
// 9007199254740992. When one side is a text, both are compared as texts: the number 10 sorts
// before "9a" because '1' comes before '9'.
int comparePrepared(const Prepared &a, const Prepared &b)
{
    if (a.number && b.number) {
        if (a.integer && b.integer)
            return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
    }
    // QString::compare with case sensitivity compares UTF-16 code units one by one; a prefix
    // sorts first.
    const int c = QString::compare(a.text, b.text, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// withText must be true whenever the key may meet a text, because comparePrepared then reads the
// text of a number as well.
Prepared prepare(const WendrelSortKey &key, bool withText)
{
    Prepared p;
    p.number = key.isNumber();
    if (p.number) {
        p.integer = key.isInteger();
        if (p.integer)
            p.i = key.integer();
        p.d = key.number();
        if (withText)
            p.text = key.text().toLower();
    } else {
        p.text = key.text().toLower();
    }
    return p;
}

} // namespace

// The prepared keys of one column, indexed by source row and not by display row, so they stay
// usable when only the order changes.
struct WendrelTableModel::SortCache
{
    // Only compared with the address of the current source, to tell whether the keys belong to it.
    const WendrelTableSource *source = nullptr;
    int column = -1;
    std::vector<Prepared> keys;
};

// ---------------------------------------------------------------------------------------------
// Sort keys

double WendrelSortKey::number() const
{
    if (auto *i = std::get_if<qint64>(&_value))
        return double(*i);
    if (auto *d = std::get_if<double>(&_value))
        return *d;
    return 0;
}

QString WendrelSortKey::text() const
{
    if (auto *i = std::get_if<qint64>(&_value))
        return QString::number(*i);
    // Seventeen significant digits are enough to tell any two different doubles apart, so unequal
    // numbers do not become equal texts.
    if (auto *d = std::get_if<double>(&_value))
        return QString::number(*d, 'g', 17);
    return std::get<QString>(_value);
}

// Compares two keys by the same rules as a column sort: 2 against 10 gives −1 as numbers, and "B"
// against "a" gives 1 because both are lower-cased first.
int WendrelTable::compareKeys(const WendrelSortKey &x, const WendrelSortKey &y)
{
    const bool bothNumbers = x.isNumber() && y.isNumber();
    return comparePrepared(prepare(x, !bothNumbers), prepare(y, !bothNumbers));
}

WendrelCell WendrelCell::badgeCell(const QString &text, WendrelTone tone)
{
    WendrelCell c(text);
    c.badge = tone;
    return c;
}

WendrelCell WendrelCell::dotCell(const QString &text, WendrelInk dot, const QString &detail)
{
    WendrelCell c(text);
    c.dot = dot;
    c.detail = detail;
    return c;
}

// ---------------------------------------------------------------------------------------------
// Model

WendrelTableModel::WendrelTableModel(QObject *parent) : QAbstractTableModel(parent) {}

WendrelTableModel::~WendrelTableModel() = default;

int WendrelTableModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and a cell has no rows below it.
    return parent.isValid() ? 0 : count();
}

int WendrelTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_columns.size());
}

QVariant WendrelTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const WendrelCell c = cell(index.column(), index.row());
        return c.detail.isEmpty() ? c.text : c.text + c.detail;
    }
    case KeyRole:
        return key(index.row());
    case LookupKeyRole:
        return QStringLiteral("row-") + key(index.row());
    default:
        return {};
    }
}

QVariant WendrelTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= int(_columns.size()))
        return {};
    if (role == Qt::DisplayRole)
        return _columns[size_t(section)].title;
    if (role == LookupKeyRole)
        return QStringLiteral("col-") + _columns[size_t(section)].id;
    return {};
}

QHash<int, QByteArray> WendrelTableModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractTableModel::roleNames();
    names.insert(KeyRole, "key");
    names.insert(LookupKeyRole, "lookupKey");
    return names;
}

QString WendrelTableModel::key(int display) const
{
    return _source->key(sourceIndex(display));
}

WendrelCell WendrelTableModel::cell(int column, int display) const
{
    return _source->cell(column, sourceIndex(display));
}

// Looks up a key through a hash that is built on the first call after the order changed, so many
// lookups in a row cost one walk over the rows. An unknown key gives −1.
int WendrelTableModel::displayOfKey(const QString &key) const
{
    if (!_keyIndexValid) {
        _keyIndex.clear();
        _keyIndex.reserve(count());
        for (int i = 0; i < count(); ++i)
            _keyIndex.insert(_source->key(_order[size_t(i)]), i);
        _keyIndexValid = true;
    }
    return _keyIndex.value(key, -1);
}

void WendrelTableModel::setColumns(std::vector<WendrelTableColumnInfo> columns)
{
    beginResetModel();
    _columns = std::move(columns);
    // The widths the columns came with are kept apart, because setColumnWidth overwrites the width
    // in _columns and needs the original to go back to.
    _ownWidths.clear();
    for (const auto &c : _columns)
        _ownWidths.push_back(c.width);
    _userWidths.assign(_columns.size(), std::nullopt);
    // The rebuild below shows the true sorted order, so a hold on the earlier order ends here.
    _held = false;
    _heldKeys.clear();
    _rebuild();
    endResetModel();
}

// Sets or, with no value, clears the user's width of one column. The user's width wins over the
// column's own. Example: A has its own width of 100 and B is flexible; when the user sizes B to
// 200 no flexible column is left, so B, the rightmost sized one, becomes flexible again and fills
// the rest.
void WendrelTableModel::setColumnWidth(int column, std::optional<double> width)
{
    if (column < 0 || column >= int(_columns.size()))
        return;
    _userWidths[size_t(column)] = width;
    // All columns are worked out again, not just this one, because an earlier call may have taken
    // the width from another column to leave a flexible one.
    for (size_t c = 0; c < _columns.size(); ++c)
        _columns[c].width = _userWidths[c] ? _userWidths[c] : _ownWidths[c];
    // Some column must take the width that is left: when every column has a width now, the
    // rightmost one the user sized does.
    const bool anyFlex = std::any_of(_columns.begin(), _columns.end(),
                                     [](const WendrelTableColumnInfo &c) { return !c.width; });
    if (!anyFlex) {
        for (size_t c = _columns.size(); c-- > 0;) {
            if (_userWidths[c]) {
                _columns[c].width.reset();
                // A flex of 0 would get no share of the remaining width in columnBoxes, and the
                // column would vanish.
                _columns[c].flex = qMax(1, _columns[c].flex);
                break;
            }
        }
    }
    emit headerDataChanged(Qt::Horizontal, 0, int(_columns.size()) - 1);
}

void WendrelTableModel::setHeld(bool held)
{
    if (held == _held)
        return;
    _held = held;
    _heldKeys.clear();
    if (held)
        return; // the order shown is taken when the next source comes
    // Letting go sorts again, and any number of rows may move, so views are told of a reset.
    beginResetModel();
    _rebuild();
    endResetModel();
}

// Uses the hash when it is there but does not build it: for a single lookup after a change, a walk
// that stops at the match is cheaper than hashing every row.
int WendrelTableModel::findKey(const QString &key) const
{
    if (_keyIndexValid)
        return _keyIndex.value(key, -1);
    for (int i = 0; i < count(); ++i) {
        if (_source->key(_order[size_t(i)]) == key)
            return i;
    }
    return -1;
}

void WendrelTableModel::setSource(std::shared_ptr<const WendrelTableSource> source)
{
    // Must come before _source is replaced, as the keys of a held order are read from the old
    // source through _order.
    beginSourceChange();
    _source = std::move(source);
    endSourceChange({});
}

// The rows that were shown keep their order; a new row goes right after the held row that
// precedes it in the sorted order (before all of them when none does).
void WendrelTableModel::_keepHeldOrder()
{
    // Runs after _rebuild, so _order is the sorted order of the new rows here. When no keys are
    // held yet, or no rows are left, that order itself becomes the held one.
    const int n = count();
    if (_heldKeys.empty() || n == 0) {
        _heldKeys.clear();
        for (const int i : _order)
            _heldKeys.push_back(_source->key(i));
        return;
    }
    QHash<QString, int> sourceOf;
    sourceOf.reserve(n);
    for (int i = 0; i < n; ++i)
        sourceOf.insert(_source->key(i), i);
    // Held rows still there, in the order shown, and each one's place in that order.
    std::vector<int> held;
    held.reserve(_heldKeys.size());
    std::vector<int> heldPlace(size_t(n), -1);
    for (const QString &k : _heldKeys) {
        const auto it = sourceOf.constFind(k);
        // Skips rows that are gone, and a key that occurs twice among the held keys, so that no
        // source row is placed a second time.
        if (it == sourceOf.cend() || heldPlace[size_t(*it)] >= 0)
            continue;
        heldPlace[size_t(*it)] = int(held.size());
        held.push_back(*it);
    }
    // New rows by the held row before them in the sorted order (slot 0: before every one).
    std::vector<std::vector<int>> after(held.size() + 1);
    // Example: shown B, A and now sorted A, C, B, D. A has place 1, so C goes to slot 2; B has
    // place 0, so D goes to slot 1. The result is B, D, A, C: the old rows keep their order and
    // each new one follows its sorted neighbour.
    int slot = 0;
    for (const int i : _order) {
        if (heldPlace[size_t(i)] >= 0)
            slot = heldPlace[size_t(i)] + 1;
        else
            after[size_t(slot)].push_back(i);
    }
    std::vector<int> order;
    order.reserve(size_t(n));
    // A row is either in held or in one slot of after, so each row of the sorted order comes out
    // exactly once.
    order.insert(order.end(), after[0].begin(), after[0].end());
    for (size_t p = 0; p < held.size(); ++p) {
        order.push_back(held[p]);
        order.insert(order.end(), after[p + 1].begin(), after[p + 1].end());
    }
    _order = std::move(order);
    // The held keys are taken afresh, so that the next change also keeps the rows that are new now
    // in their places.
    _heldKeys.clear();
    _heldKeys.reserve(size_t(n));
    for (const int i : _order)
        _heldKeys.push_back(_source->key(i));
}

void WendrelTableModel::setSort(const std::optional<QString> &id, bool ascending)
{
    // The same sort again sends no reset and leaves a held order alone.
    if (id == _sortId && ascending == _ascending)
        return;
    beginResetModel();
    _held = false; // a new sort is the user's: it shows the true order
    _heldKeys.clear();
    _sortId = id;
    _ascending = ascending;
    _rebuild();
    endResetModel();
}

// Callers wrap this in a model reset, since both the order and the number of rows may change. The
// key hash stores display rows and is out of date with the old order.
void WendrelTableModel::_rebuild()
{
    _keyIndexValid = false;
    _order = _sortedOrder();
}

std::vector<int> WendrelTableModel::_sortedOrder()
{
    // Without a source the table counts as empty.
    const int n = _source ? _source->count() : 0;
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    if (!_sortId || n == 0)
        return order;
    // The sort column: the first column with that id that has a sort key.
    int column = -1;
    for (size_t c = 0; c < _columns.size(); ++c) {
        if (_columns[c].id == *_sortId && _columns[c].sortable) {
            column = int(c);
            break;
        }
    }
    if (column < 0)
        return order;
    // A source may sort its rows itself. Its order is taken only when it has one entry for each
    // row; with another length the rows are sorted here, as other code indexes the order by row.
    if (auto own = _source->order(column, _ascending)) {
        if (int(own->size()) == n)
            return std::move(*own);
    }
    // The prepared keys are kept while the rows stay the same: a header click that only
    // changes the direction or comes back to a column does not prepare them again.
    if (!_sortCache || _sortCache->source != _source.get() || _sortCache->column != column) {
        auto cache = std::make_shared<SortCache>();
        cache->source = _source.get();
        cache->column = column;
        std::vector<WendrelSortKey> raw;
        raw.reserve(size_t(n));
        // The texts are prepared only when at least one key in the column is not a number, because
        // only then can comparePrepared read them.
        bool allNumbers = true;
        for (int i = 0; i < n; ++i) {
            raw.push_back(_source->sortKey(column, i));
            allNumbers = allNumbers && raw.back().isNumber();
        }
        cache->keys.reserve(size_t(n));
        for (const WendrelSortKey &k : raw)
            cache->keys.push_back(prepare(k, !allNumbers));
        _sortCache = std::move(cache);
    }
    const std::vector<Prepared> &keys = _sortCache->keys;
    const bool asc = _ascending;
    // Rows with equal keys keep their source order in both directions, because descending turns
    // the comparison round rather than the result. Keys 5, 3, 5 in rows 0, 1, 2 give 1, 0, 2
    // ascending and 0, 2, 1 descending.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = comparePrepared(keys[size_t(a)], keys[size_t(b)]);
        return asc ? c < 0 : c > 0;
    });
    return order;
}

void WendrelTableModel::beginSourceChange()
{
    // The keys of the order shown must be read before the source changes under them.
    if (_held && _heldKeys.empty() && _source) {
        _heldKeys.reserve(_order.size());
        for (const int i : _order)
            _heldKeys.push_back(_source->key(i));
    }
}

// Ends a change in one of three ways: a reset when asked for, without a source or when the row
// count differs; a layout change when the sort moves rows; otherwise dataChanged for the replaced
// ones. An empty list of replaced rows without a reset sends nothing.
void WendrelTableModel::endSourceChange(const WendrelSourceChange &change)
{
    // Nothing reads the model between the source's change and here, so a reset announced
    // after the fact is safe.
    if (change.reset || !_source || _source->count() != count()) {
        beginResetModel();
        _sortCache.reset();
        // Sorted first, because _keepHeldOrder places new rows by their neighbours in the sorted
        // order.
        _rebuild();
        if (_held)
            _keepHeldOrder();
        endResetModel();
        return;
    }
    if (change.replaced.empty())
        return;
    const int n = count();
    // Display index of each source row under `order`.
    const auto displayOf = [n](const std::vector<int> &order) {
        std::vector<int> display(static_cast<size_t>(n));
        for (int d = 0; d < n; ++d)
            display[size_t(order[size_t(d)])] = d;
        return display;
    };
    if (_sortCache && _sortCache->source == _source.get())
        _sortCache.reset(); // the replaced rows' keys may differ
    // While held the rows shown keep their places; else the sort may move replaced rows.
    if (!_held) {
        std::vector<int> order = _sortedOrder();
        if (order != _order) {
            const QModelIndexList persistent = persistentIndexList();
            emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
            const std::vector<int> movedTo = displayOf(order);
            QModelIndexList moved;
            moved.reserve(persistent.size());
            // Goes from the old display row to the source row through _order, and from there to
            // the new display row. It must therefore run before _order is replaced.
            for (const QModelIndex &i : persistent)
                moved.append(index(movedTo[size_t(_order[size_t(i.row())])], i.column()));
            _order = std::move(order);
            _keyIndexValid = false;
            changePersistentIndexList(persistent, moved);
            emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
            return;
        }
    }
    // The same places: only the replaced rows' cells are drawn again.
    const std::vector<int> shownAt = displayOf(_order);
    // One signal covers the span from the first to the last replaced row as shown: rows shown at 2
    // and 7 report 2 to 7, with the untouched ones between them.
    int first = n;
    int last = -1;
    for (const int source : change.replaced) {
        // Row numbers outside the source are skipped. When none is left, last stays −1 and no
        // signal is sent.
        if (source < 0 || source >= n)
            continue;
        first = std::min(first, shownAt[size_t(source)]);
        last = std::max(last, shownAt[size_t(source)]);
    }
    if (last >= 0)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
}

// ---------------------------------------------------------------------------------------------
// Column widths chosen by users

WendrelColumnWidths &WendrelColumnWidths::shared()
{
    // One store for the whole process, made on first use, so tables with the same object name
    // share their widths.
    static WendrelColumnWidths widths;
    return widths;
}

void WendrelColumnWidths::setSettings(QSettings *settings)
{
    _settings = settings;
    // The next call of widths reads each table again from the new settings. Widths already in
    // memory stay and win over stored ones.
    _read.clear();
}

namespace {

QString settingsGroup(const QString &table)
{
    return QStringLiteral("columnWidths/") + table;
}

} // namespace

// Returns the widths kept for a table, reading them from the settings on the first call for that
// name. An empty name has no group of its own and gives no widths.
QHash<QString, double> WendrelColumnWidths::widths(const QString &table) const
{
    if (table.isEmpty())
        return {};
    if (_settings && !_read.contains(table)) {
        // Marked even when the group turns out empty, so the settings are read only once for each
        // table. A width already in memory is not replaced by the stored one.
        _read.insert(table);
        QHash<QString, double> &kept = _tables[table];
        _settings->beginGroup(settingsGroup(table));
        for (const QString &column : _settings->childKeys()) {
            bool ok = false;
            const double w = _settings->value(column).toDouble(&ok);
            // A hand-edited or damaged file must not make a column vanish or fill the world.
            if (ok && w >= WendrelTable::kMinColumnWidth && w <= 4000 && !kept.contains(column))
                kept.insert(column, w);
        }
        _settings->endGroup();
    }
    return _tables.value(table);
}

void WendrelColumnWidths::setWidth(const QString &table, const QString &column,
                                   std::optional<double> width)
{
    if (table.isEmpty())
        return;
    widths(table); // what the settings hold first, so that it is not overwritten later
    if (width)
        _tables[table].insert(column, *width);
    else
        _tables[table].remove(column);
    // Without settings the width is kept in memory only.
    if (!_settings)
        return;
    _settings->beginGroup(settingsGroup(table));
    if (width)
        _settings->setValue(column, *width);
    else
        _settings->remove(column);
    _settings->endGroup();
}

// Clears what is in memory and leaves the settings alone, so the next call of widths reads the
// stored values again.
void WendrelColumnWidths::forgetSession()
{
    _tables.clear();
    _read.clear();
}

// ---------------------------------------------------------------------------------------------
// Cell layout and painting

namespace wendrel {

// Columns with a width get it, and the others share what is left by their flex. At a width of 500,
// a column of 100 and two with flex 1 and 3 share out as 100, 100 and 300, starting at 0, 100 and
// 200.
std::vector<QRectF> columnBoxes(const std::vector<WendrelTableColumnInfo> &columns, double width,
                                double height)
{
    double fixed = 0;
    int flex = 0;
    for (const auto &c : columns) {
        if (c.width)
            fixed += *c.width;
        else
            flex += qMax(0, c.flex);
    }
    // When the fixed widths need more than there is, the flexible columns get 0 and the fixed ones
    // run past the right edge.
    const double rest = qMax(0.0, width - fixed);
    std::vector<QRectF> boxes;
    boxes.reserve(columns.size());
    double x = 0;
    for (const auto &c : columns) {
        const double w = c.width ? *c.width : (flex > 0 ? rest * qMax(0, c.flex) / flex : 0);
        boxes.emplace_back(x, 0, w, height);
        x += w;
    }
    return boxes;
}

// Draws a cell in one of three ways: by its own paint function, as a badge, or as dot, glyph, text
// and detail in a row. cellCutShort measures the same parts, so a change of the layout here must
// be made there too.
void paintCell(QPainter &painter, const QRectF &box, const WendrelCell &cell, Qt::Alignment align,
               const QWidget *context)
{
    const QRectF content =
        box.adjusted(WendrelMetrics::Table::cellInset, 0, -WendrelMetrics::Table::cellInset, 0);
    // Returns before save, so no restore is owed. The returns further down each have to restore
    // the painter first.
    if (content.width() <= 0)
        return;
    painter.save();
    // Keeps a drawing from spilling into the neighbouring column; the intersection also keeps the
    // clip that was already set.
    painter.setClipRect(content.adjusted(0, 0, 0, 0), Qt::IntersectClip);
    if (cell.paint) {
        cell.paint(painter, content, context);
        painter.restore();
        return;
    }
    const WendrelPalette &palette = WendrelTheme::of(context);
    if (cell.badge) {
        const QSizeF size = badgeSize(cell.text, context);
        const double w = qMin(size.width(), content.width());
        double x = content.left();
        if (align & Qt::AlignRight)
            x = content.right() - w;
        else if (align & Qt::AlignHCenter)
            x = content.left() + (content.width() - w) / 2;
        paintBadge(painter, QRectF(x, content.center().y() - size.height() / 2, w, size.height()),
                   cell.text, *cell.badge, context);
        painter.restore();
        return;
    }
    const WendrelTextStyle style = cell.style.resolve(context);
    const WendrelTextStyle detailStyle = cell.detailStyle.resolve(context);
    double leading = 0;
    if (cell.dot)
        leading += cell.dotSize + WendrelMetrics::Table::leadingGap;
    if (cell.glyph)
        leading += cell.glyphSize + WendrelMetrics::Table::leadingGap;
    const double textW = textWidth(cell.text, style);
    const double detailW = cell.detail.isEmpty() ? 0 : textWidth(cell.detail, detailStyle);
    const double natural = leading + textW + detailW;
    // When the content is too wide, used equals the width there is, so every alignment starts at
    // the left and the beginning stays readable: 140 px of content right-aligned in 100 px starts
    // at left + 0.
    const double used = qMin(natural, content.width());
    double x = content.left();
    if (align & Qt::AlignRight)
        x = content.right() - used;
    else if (align & Qt::AlignHCenter)
        x = content.left() + (content.width() - used) / 2;
    const double cy = content.center().y();
    if (cell.dot) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(cell.dot.resolve(palette));
        painter.drawEllipse(QPointF(x + cell.dotSize / 2, cy), cell.dotSize / 2, cell.dotSize / 2);
        x += cell.dotSize + WendrelMetrics::Table::leadingGap;
    }
    if (cell.glyph) {
        WendrelIcon::paint(painter, *cell.glyph, QPointF(x + cell.glyphSize / 2, cy),
                           cell.glyphSize, cell.glyphColor.resolve(palette));
        x += cell.glyphSize + WendrelMetrics::Table::leadingGap;
    }
    const double right = content.right();
    // The main text takes its room first and the detail gets the rest. With 80 px left, a text of
    // 60 and a detail of 40, the detail is drawn in 20 px.
    const QRectF textBox(x, content.top(), qMax(0.0, qMin(textW, right - x)), content.height());
    drawText(painter, textBox, cell.text, style);
    x += textBox.width();
    if (detailW > 0 && x < right)
        drawText(painter, QRectF(x, content.top(), right - x, content.height()), cell.detail,
                 detailStyle);
    painter.restore();
}

bool cellCutShort(const QRectF &box, const WendrelCell &cell, const QWidget *context)
{
    // The same inset on both sides as in paintCell, so both judge by the same room.
    const double room = box.width() - 2 * WendrelMetrics::Table::cellInset;
    if (cell.paint || (cell.text.isEmpty() && cell.detail.isEmpty()))
        return false; // draws itself: nothing to tell
    if (room <= 0)
        return true;
    if (cell.badge)
        return badgeSize(cell.text, context).width() > room + 0.5;
    double natural = 0;
    if (cell.dot)
        natural += cell.dotSize + WendrelMetrics::Table::leadingGap;
    if (cell.glyph)
        natural += cell.glyphSize + WendrelMetrics::Table::leadingGap;
    natural += textWidth(cell.text, cell.style.resolve(context));
    if (!cell.detail.isEmpty())
        natural += textWidth(cell.detail, cell.detailStyle.resolve(context));
    // Half a pixel of tolerance keeps rounding from counting as a cut: in a room of 80 px, 80.4
    // still fits and 80.6 does not.
    return natural > room + 0.5;
}

} // namespace wendrel

// ---------------------------------------------------------------------------------------------
// Header

namespace {

// The clickable part of a header cell: caption and chevron, only as wide as they are.
class HeaderCaption : public QWidget
{
public:
    HeaderCaption(WendrelTable *table, const WendrelTableColumnInfo &column, QWidget *parent)
        : QWidget(parent), _table(table), _column(column)
    {
        setObjectName(QStringLiteral("col-") + column.id);
        setAccessibleName(column.title);
        if (column.sortable)
            setCursor(Qt::PointingHandCursor);
    }

    const WendrelTableColumnInfo &column() const { return _column; }
    // Asked from the table each time rather than stored, so a caption has to be laid out and drawn
    // again after the sort changed. A column that cannot be sorted shows no chevron even when the
    // sort names it.
    bool sorted() const { return _table->sortColumn() == _column.id && _column.sortable; }

    double naturalWidth() const
    {
        double w = wendrel::textWidth(_column.title, headerCaptionRole().resolve(this));
        if (sorted())
            w += WendrelMetrics::Table::chevronGap + WendrelMetrics::Table::chevronSize;
        // Rounded up, so that a geometry in whole pixels does not cut the end of the title.
        return std::ceil(w);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        const WendrelTextStyle style = headerCaptionRole().resolve(this);
        // The chevron's room is taken off first: in a narrow column the title gives way, not the
        // chevron.
        const double chevron =
            sorted() ? WendrelMetrics::Table::chevronGap + WendrelMetrics::Table::chevronSize : 0;
        const QRectF textBox(0, 0, qMax(0.0, width() - chevron), height());
        const QRectF drawn = wendrel::drawText(p, textBox, _column.title, style);
        if (sorted()) {
            const WendrelGlyph g =
                _table->ascending() ? WendrelGlyph::chevronUp : WendrelGlyph::chevronDown;
            WendrelIcon::paint(p, g,
                               QPointF(drawn.right() + WendrelMetrics::Table::chevronGap +
                                           WendrelMetrics::Table::chevronSize / 2,
                                       height() / 2.0),
                               WendrelMetrics::Table::chevronSize,
                               WendrelTheme::of(this).secondaryText);
        }
    }

    bool event(QEvent *event) override
    {
        // The text is made when it is asked for, so it follows the current width and sort. With
        // nothing to tell, a tip still on screen is hidden.
        if (event->type() == QEvent::ToolTip) {
            const QString tip = _table->headerToolTip(_column.id);
            if (tip.isEmpty()) {
                QToolTip::hideText();
                event->ignore();
            } else {
                QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), tip, this);
            }
            return true;
        }
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // An accepted press makes the release come to this widget too. An ignored one goes on to
        // the header behind it.
        if (event->button() == Qt::LeftButton && _column.sortable)
            event->accept();
        else
            event->ignore();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Sorts on release and only when the pointer is still on the caption, so that dragging off
        // it cancels the click.
        if (event->button() == Qt::LeftButton && _column.sortable &&
            rect().contains(event->position().toPoint()))
            _table->sortBy(_column.id);
    }

private:
    WendrelTable *_table;
    WendrelTableColumnInfo _column;
};

} // namespace

// The captions are child widgets, while the edges between the columns belong to the header itself:
// it shows the resize cursor near them and turns a drag into widths, which the table limits and
// stores.
class WendrelTableHeader : public QWidget
{
public:
    // How near to a column edge the pointer grabs it.
    static constexpr int kEdgeGrab = 4;

    explicit WendrelTableHeader(WendrelTable *table) : QWidget(table), _table(table)
    {
        setFixedHeight(WendrelMetrics::Table::headerHeight);
        // Without tracking, moves arrive only with a button down, and the cursor could not change
        // when the pointer passes an edge.
        setMouseTracking(true);
    }

    std::vector<QRectF> boxes() const
    {
        // The body's viewport width once it is known, not the header's own: a vertical scroll bar
        // makes the body narrower, and the captions must stay over their columns.
        const double width = _contentWidth > 0 ? _contentWidth : this->width();
        return wendrel::columnBoxes(_table->model()->columns(), width, height());
    }

    // The column whose right edge is at x (the last column's edge is the table's): or −1.
    int edgeAt(double x) const
    {
        const auto b = boxes();
        for (size_t i = 0; i + 1 < b.size(); ++i) {
            // An edge at 120 is grabbed from 116 to 124. When narrow columns put two edges in
            // reach, the left one is taken.
            if (std::abs(b[i].right() - x) <= kEdgeGrab)
                return int(i);
        }
        return -1;
    }

    void rebuild()
    {
        // The captions hold copies of their columns, so new columns need new captions; laying out
        // the old ones again would not be enough.
        qDeleteAll(_captions);
        _captions.clear();
        for (const auto &c : _table->model()->columns()) {
            auto *caption = new HeaderCaption(_table, c, this);
            caption->show();
            _captions.push_back(caption);
        }
        relayout();
    }

    void setContentWidth(double w)
    {
        _contentWidth = w;
        relayout();
    }

    void relayout()
    {
        const auto &columns = _table->model()->columns();
        const double width = _contentWidth > 0 ? _contentWidth : this->width();
        const auto boxes = wendrel::columnBoxes(columns, width, height());
        const int line = headerCaptionRole().resolve(this).lineBox();
        // Both limits are needed: after new columns are set, the model's reset calls this before
        // rebuild has run, and the number of old captions may then differ from the number of
        // columns.
        for (size_t i = 0; i < _captions.size() && i < boxes.size(); ++i) {
            HeaderCaption *c = _captions[i];
            const QRectF content = boxes[i].adjusted(WendrelMetrics::Table::cellInset, 0,
                                                     -WendrelMetrics::Table::cellInset, 0);
            const double w = qMax(0.0, qMin(c->naturalWidth(), content.width()));
            double x = content.left();
            if (columns[i].align & Qt::AlignRight)
                x = content.right() - w;
            else if (columns[i].align & Qt::AlignHCenter)
                x = content.left() + (content.width() - w) / 2;
            c->setGeometry(QRect(qRound(x), (height() - line) / 2, qRound(w), line));
            c->update();
        }
        update();
    }

    QWidget *caption(const QString &id) const
    {
        for (auto *c : _captions) {
            if (c->column().id == id)
                return c;
        }
        return nullptr;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), WendrelTheme::of(this).barBackground);
        // Faint edges between the columns show where they can be dragged.
        QColor edge = WendrelTheme::of(this).separator;
        const auto b = boxes();
        p.setPen(QPen(edge, 1));
        for (size_t i = 0; i + 1 < b.size(); ++i) {
            // Puts the line on the centre of a pixel column: an edge at 120.3 is drawn at 119.5,
            // in the last pixel before the edge.
            const double x = std::round(b[i].right()) - 0.5;
            p.drawLine(QPointF(x, 6), QPointF(x, height() - 6));
        }
    }
    void resizeEvent(QResizeEvent *) override { relayout(); }

    void mousePressEvent(QMouseEvent *event) override
    {
        const int column = edgeAt(event->position().x());
        if (event->button() != Qt::LeftButton || column < 0) {
            event->ignore();
            return;
        }
        event->accept();
        _drag = column;
        _dragStartX = event->position().x();
        _dragStartWidth = boxes()[size_t(column)].width();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (_drag >= 0) {
            // Worked out from the start of the drag and not from the last move, so a width the
            // table has limited adds no error. A column of 100 grabbed at 200 asks for 130 with
            // the pointer at 230, whatever happened in between.
            const double w = _dragStartWidth + event->position().x() - _dragStartX;
            const QString id = _table->model()->columns()[size_t(_drag)].id;
            _table->setColumnWidth(id, w);
            return;
        }
        if (edgeAt(event->position().x()) >= 0)
            setCursor(Qt::SplitHCursor);
        else
            unsetCursor();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (_drag < 0) {
            event->ignore();
            return;
        }
        _drag = -1;
        if (edgeAt(event->position().x()) < 0)
            unsetCursor();
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        const int column = edgeAt(event->position().x());
        if (event->button() != Qt::LeftButton || column < 0) {
            event->ignore();
            return;
        }
        _drag = -1;
        // A double click on an edge drops the user's width, and the column goes back to the one it
        // came with.
        _table->setColumnWidth(_table->model()->columns()[size_t(column)].id, std::nullopt);
    }

    void leaveEvent(QEvent *) override
    {
        // During a drag the pointer may leave the header, and the resize cursor has to stay until
        // the release.
        if (_drag < 0)
            unsetCursor();
    }

private:
    WendrelTable *_table;
    std::vector<HeaderCaption *> _captions;
    double _contentWidth = 0;
    int _drag = -1; // the column whose edge is being dragged
    double _dragStartX = 0;
    double _dragStartWidth = 0;
};

// ---------------------------------------------------------------------------------------------
// Body: the scrolling list of rows, drawn lazily (only the rows in view are ever touched).

class WendrelTableBody : public QAbstractScrollArea
{
public:
    explicit WendrelTableBody(WendrelTable *table) : QAbstractScrollArea(table), _table(table)
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::TabFocus); // never takes the focus by itself; _click asks for it
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setMouseTracking(true);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        wendrelOnAppearance(this, [this] {
            verticalScrollBar()->setStyleSheet(
                WendrelTheme::scrollBarStyleSheet(WendrelTheme::of(this)));
        });
    }

    bool laidOut() const { return _laidOut; }
    bool offsetPending() const { return _pendingOffset.has_value(); }
    const std::optional<QString> &hoverKey() const { return _hoverKey; }
    int offset() const { return verticalScrollBar()->value(); }
    void setOffset(int o) { verticalScrollBar()->setValue(o); }
    void setOffsetWhenLaidOut(int o)
    {
        // Kept until the first layout has given the scroll bar a real range; after that the call
        // below applies it at once.
        _pendingOffset = o;
        _applyPendingOffset();
    }

    // Must run whenever the number of rows, their height or the viewport changes. With 100 rows of
    // 24.5 px in a viewport of 400 the content is 2450 px high, and the range ends at 2050.
    void updateRange()
    {
        const int n = _table->rowCount();
        const int total = int(std::ceil(n * _table->rowHeight()));
        const int v = viewport()->height();
        verticalScrollBar()->setRange(0, qMax(0, total - v));
        verticalScrollBar()->setPageStep(qMax(1, v));
        verticalScrollBar()->setSingleStep(qMax(1, int(_table->rowHeight())));
        // Only after the range is set, because the scroll bar would limit the offset to the old
        // one.
        _applyPendingOffset();
        viewport()->update();
    }

    // At offset 30 with rows of 24 px, y = 20 lies 50 px down in the content, in row 2. Above the
    // content or below the last row it returns −1.
    int rowAt(const QPoint &viewportPos) const
    {
        const double y = viewportPos.y() + offset();
        if (y < 0)
            return -1;
        const int i = int(std::floor(y / _table->rowHeight()));
        return i < _table->rowCount() ? i : -1;
    }

    void setHover(const std::optional<QString> &key)
    {
        if (key == _hoverKey)
            return;
        // Kept as a key and not as a row number, so the highlight stays with its row when the
        // order changes.
        _hoverKey = key;
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(viewport());
        p.setRenderHint(QPainter::TextAntialiasing);
        const WendrelPalette &palette = WendrelTheme::of(this);
        WendrelTableModel *model = _table->model();
        const int n = model->count();
        if (n == 0) {
            const WendrelTextStyle style = WendrelText::secondary(this);
            wendrel::drawText(p, viewport()->rect().adjusted(16, 0, -16, 0), _table->emptyText(),
                              style, Qt::AlignHCenter);
            _paintFocusRing(p);
            return;
        }
        const double rh = _table->rowHeight();
        const int o = offset();
        const QRect area = event->rect();
        // Only the rows touching the exposed area are drawn. At offset 50 with rows of 20 px, an
        // area from 0 to 99 needs rows 2 to 7.
        const int first = qMax(0, int(std::floor((area.top() + o) / rh)));
        const int last = qMin(n - 1, int(std::floor((area.bottom() + o) / rh)));
        const auto &columns = model->columns();
        const auto boxes = wendrel::columnBoxes(columns, viewport()->width(), rh);
        const bool focused = hasFocus();
        const QColor zebra = WendrelInk(&WendrelPalette::hoverFill)
                                 .scaledAlpha(WendrelMetrics::Table::zebraAlpha)
                                 .resolve(palette);
        for (int i = first; i <= last; ++i) {
            const QString key = model->key(i);
            const QRectF row(0, i * rh - o, viewport()->width(), rh);
            QColor fill;
            // The first match wins: selection, then hover, then the stripe on odd rows. Stripes go
            // by display row, so they alternate in any sort order, and a selection is drawn in
            // another fill while the focus is elsewhere.
            if (_table->selected().contains(key))
                fill = focused ? palette.selectionFill : palette.pressedFill;
            else if (_hoverKey == key)
                fill = palette.hoverFill;
            else if (i % 2 == 1)
                fill = zebra;
            if (fill.isValid())
                p.fillRect(row, fill);
            for (size_t c = 0; c < columns.size(); ++c) {
                const QRectF box = boxes[c].translated(0, row.top());
                // The model is not asked for cells outside the exposed area.
                if (!box.intersects(area))
                    continue;
                wendrel::paintCell(p, box, model->cell(int(c), i), columns[c].align, this);
            }
        }
        _paintFocusRing(p);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        // A resize while hidden does not count as a layout, and once true the flag stays true.
        _laidOut = isVisible() || _laidOut;
        updateRange();
        _table->_header->setContentWidth(viewport()->width());
        // Widths the user chose are fitted again, as they may have been narrowed for a smaller
        // viewport or may be too wide for this one.
        if (!_table->_chosenWidths.isEmpty())
            _table->_fitColumnWidths();
    }

    void showEvent(QShowEvent *event) override
    {
        QAbstractScrollArea::showEvent(event);
        _laidOut = true;
        updateRange();
        _table->_header->setContentWidth(viewport()->width());
    }

    // Draws the viewport again instead of moving its pixels: the focus ring stands still at the
    // edge and would be carried along with the rows.
    void scrollContentsBy(int, int) override { viewport()->update(); }

    void mousePressEvent(QMouseEvent *event) override { _press(event); }
    // Qt sends the second press of a quick pair as a double click. Handled like a press, it
    // reaches _tap as the second tap.
    void mouseDoubleClickEvent(QMouseEvent *event) override { _press(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const int i = rowAt(event->position().toPoint());
        setHover(i >= 0 ? std::optional<QString>(_table->keyAt(i)) : std::nullopt);
        if (i >= 0)
            _table->_engageHold(); // the pointer is on the rows: they stay where they are
    }

    bool viewportEvent(QEvent *event) override
    {
        // Leaving takes away the highlight but not the hold, which ends with its timer.
        if (event->type() == QEvent::Leave)
            setHover(std::nullopt);
        if (event->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(event);
            const QString tip = _table->toolTipAt(help->pos());
            if (tip.isEmpty()) {
                QToolTip::hideText();
                event->ignore();
            } else {
                QToolTip::showText(help->globalPos(), tip, viewport());
            }
            return true;
        }
        return QAbstractScrollArea::viewportEvent(event);
    }

    void wheelEvent(QWheelEvent *event) override
    {
        _table->releaseHold(); // scrolling: the reader has moved on
        QAbstractScrollArea::wheelEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // _key says whether it used the event.
        if (!_table->_key(event))
            event->ignore(); // passed on to the table's ancestors
    }
    void keyReleaseEvent(QKeyEvent *event) override { event->ignore(); }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        const QPoint pos = viewport()->mapFrom(this, event->pos());
        const int i = rowAt(pos);
        if (i < 0) {
            event->ignore();
            return;
        }
        event->accept();
        _table->_contextMenu(i, event->globalPos());
    }

    void focusInEvent(QFocusEvent *event) override
    {
        if (wendrel::refuseAutomaticFocus(this, event))
            return;
        QAbstractScrollArea::focusInEvent(event);
        // A click shows the focus by the selection's colour; the keyboard also by a ring.
        _focusShown = event->reason() != Qt::MouseFocusReason;
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QAbstractScrollArea::focusOutEvent(event);
        viewport()->update();
    }

private:
    // Over the rows, at the body's edge, where no cell draws (cells keep 8 px inside).
    void _paintFocusRing(QPainter &p)
    {
        // Losing the focus does not reset _focusShown, so hasFocus is what hides the ring while
        // the focus is elsewhere.
        if (!_focusShown || !hasFocus())
            return;
        p.setPen(QPen(WendrelTheme::of(this).accent, WendrelMetrics::Table::focusRing));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
    }

    void _applyPendingOffset()
    {
        // Before the first layout the range is that of an empty body and would clamp it to 0.
        if (!_pendingOffset || !_laidOut || viewport()->height() <= 0)
            return;
        // Emptied before it is used, so the offset is applied once and a later change of range
        // does not scroll back to it.
        setOffset(*std::exchange(_pendingOffset, std::nullopt));
    }

    void _press(QMouseEvent *event)
    {
        if (event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        // A left press below the last row is accepted too, but selects nothing and leaves the
        // selection as it is.
        event->accept();
        const int i = rowAt(event->position().toPoint());
        if (i < 0)
            return;
        // The key first: the selection callback may hand the table new rows.
        const QString key = _table->keyAt(i);
        _table->_click(i);
        _table->_tap(key);
    }

    WendrelTable *_table;
    std::optional<QString> _hoverKey;
    bool _laidOut = false;
    bool _focusShown = false;
    std::optional<int> _pendingOffset;
};

// ---------------------------------------------------------------------------------------------
// Table

WendrelTable::WendrelTable(QWidget *parent)
    : QWidget(parent), _model(new WendrelTableModel(this)), _clock(steadyNowMs)
{
    // Made before the body, whose resize and show handlers call the header.
    _header = new WendrelTableHeader(this);
    _body = new WendrelTableBody(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header);
    layout->addWidget(new WendrelSeparatorLine(Qt::Horizontal, this));
    layout->addWidget(_body, 1);
    // Giving the focus to the table gives it to the body, which handles the keys.
    setFocusProxy(_body);
    setAccessibleName(QStringLiteral("table"));
    wendrel::installTableAccessibility();
    _holdTimer.setSingleShot(true);
    _holdTimer.setInterval(kHoldMs);
    connect(&_holdTimer, &QTimer::timeout, this, &WendrelTable::releaseHold);
    // The user moving the scroll bar (dragging, clicking its track or arrows).
    connect(_body->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int) { releaseHold(); });
    // Stored widths are filed under the object name, so a new name loads another set.
    connect(this, &QObject::objectNameChanged, this, [this] { _loadColumnWidths(); });
    // The scroll range is brought up to date inside the reset, so _keepingPosition can set an
    // offset right after its change without being held to the old range.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        _body->updateRange();
        _header->relayout();
        if (QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent event(this,
                                                   QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&event);
        }
    });
    // Rows replaced in place: drawn again where they are, or where the sort moved them.
    const auto redraw = [this](int first, int last) {
        _body->viewport()->update();
        // With no rows layoutChanged passes −1 as the last row, and no accessibility event is
        // sent.
        if (QAccessible::isActive() && last >= first) {
            QAccessibleTableModelChangeEvent event(this,
                                                   QAccessibleTableModelChangeEvent::DataChanged);
            event.setFirstRow(first);
            event.setLastRow(last);
            event.setFirstColumn(0);
            event.setLastColumn(_model->columnCount() - 1);
            QAccessible::updateAccessibility(&event);
        }
    };
    connect(
        _model, &QAbstractItemModel::dataChanged, this,
        [redraw](const QModelIndex &from, const QModelIndex &to) { redraw(from.row(), to.row()); });
    connect(_model, &QAbstractItemModel::layoutChanged, this,
            [this, redraw] { redraw(0, _model->count() - 1); });
}

WendrelTable::~WendrelTable() = default;

void WendrelTable::_setColumns(std::vector<WendrelTableColumnInfo> columns)
{
    // New columns end the hold in the model, so nothing is left for the timer to release.
    _holdTimer.stop();
    _model->setColumns(std::move(columns));
    _header->rebuild();
    // The model has forgotten the user's widths along with the old columns, so they are put back
    // from the store.
    _loadColumnWidths();
}

void WendrelTable::_setSource(std::shared_ptr<const WendrelTableSource> source)
{
    _keepingPosition([&] { _model->setSource(std::move(source)); });
    // The tap times are kept by key and would pile up as rows come and go. Past 64 entries those
    // of rows no longer shown are dropped; the lookups share one hash, so this costs one walk over
    // the rows.
    if (_lastTap.size() > 64) {
        QHash<QString, qint64> kept;
        for (auto it = _lastTap.cbegin(); it != _lastTap.cend(); ++it) {
            if (_model->displayOfKey(it.key()) >= 0)
                kept.insert(it.key(), it.value());
        }
        _lastTap = kept;
    }
}

void WendrelTable::_changeSource(const std::function<WendrelSourceChange()> &change)
{
    _keepingPosition([&] {
        _model->beginSourceChange();
        // The change runs while the argument is being made: after the held keys were read, and
        // before the model looks at the new rows.
        _model->endSourceChange(change());
    });
}

void WendrelTable::_setOpenAction(std::function<void(int)> action)
{
    _openAction = std::move(action);
}

// Only sets what is drawn as selected. It reports nothing, so a caller may pass back the keys from
// the selection callback without starting a loop.
void WendrelTable::setSelected(const QSet<QString> &keys)
{
    if (keys == _selected)
        return;
    _selected = keys;
    _body->viewport()->update();
}

void WendrelTable::setOnSelectionChanged(std::function<void(const QSet<QString> &)> callback)
{
    _onSelectionChanged = std::move(callback);
}

void WendrelTable::setEmptyText(const QString &text)
{
    if (text == _emptyText)
        return;
    _emptyText = text;
    _body->viewport()->update();
}

void WendrelTable::setInitialSort(const std::optional<QString> &columnId, bool ascending)
{
    // Once the table was shown or sorted by the user, the sort belongs to the table and a new
    // starting sort is ignored.
    if (_sortInitialised)
        return;
    _initialSortColumn = columnId;
    _initialAscending = ascending;
    _applySort();
}

void WendrelTable::setRowHeight(double height)
{
    // At least 1, because finding the row at a position divides by the height.
    _rowHeight = qMax(1.0, height);
    _body->updateRange();
}

std::optional<QString> WendrelTable::sortColumn() const
{
    // Until the sort state is fixed, the starting sort is the current one, so the header and the
    // model show it before the first showing.
    return _sortInitialised ? _sortCol : _initialSortColumn;
}

bool WendrelTable::ascending() const
{
    return _sortInitialised ? _asc : _initialAscending;
}

bool WendrelTable::hasTableFocus() const
{
    return _body->hasFocus();
}

// The place of a row in the table's own coordinates, also when it is scrolled out of view. Row 3
// at 20 px a row and offset 50 starts 10 px below the top of the viewport.
QRect WendrelTable::rowRect(int display) const
{
    const QPoint origin = _body->viewport()->mapTo(this, QPoint(0, 0));
    const int top = int(std::floor(display * _rowHeight)) - _body->offset();
    return QRect(origin.x(), origin.y() + top, _body->viewport()->width(),
                 int(std::ceil(_rowHeight)));
}

QWidget *WendrelTable::headerCell(const QString &id) const
{
    return _header->caption(id);
}

QAbstractScrollArea *WendrelTable::body() const
{
    return _body;
}

int WendrelTable::scrollOffset() const
{
    return _body->offset();
}

void WendrelTable::setScrollOffset(int offset)
{
    _body->setOffsetWhenLaidOut(offset);
}

void WendrelTable::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _ensureSortState();
}

// Copies the starting sort into the table's own state once. From then on sortColumn and ascending
// read that state.
void WendrelTable::_ensureSortState()
{
    if (_sortInitialised)
        return;
    _sortCol = _initialSortColumn;
    _asc = _initialAscending;
    _sortInitialised = true;
}

void WendrelTable::_applySort()
{
    _model->setSort(sortColumn(), ascending());
    // The header is laid out even when the model found the sort unchanged and sent no reset.
    _header->relayout();
}

void WendrelTable::sortBy(const QString &columnId)
{
    // Comes first, so that a click on the column of the starting sort turns its direction round
    // instead of starting ascending again.
    _ensureSortState();
    _holdTimer.stop(); // the new sort drops any held order
    // The same column changes direction, another one starts ascending: from "a" ascending, "a"
    // gives descending and "b" gives "b" ascending.
    if (_sortCol == columnId) {
        _asc = !_asc;
    } else {
        _sortCol = columnId;
        _asc = true;
    }
    _applySort();
    emit sortChanged();
}

// ---------------------------------------------------------------------------------------------
// Reading position

void WendrelTable::keepReadingPosition()
{
    // Makes _keepingPosition hold on to the first row in view even at the very top, until a change
    // has added rows.
    _anchorPending = true;
}

bool WendrelTable::holding() const
{
    return _model->held();
}

void WendrelTable::releaseHold()
{
    _holdTimer.stop();
    if (!_model->held())
        return;
    // Sorting again may move many rows at once, so the row being read is kept in its place on the
    // screen.
    _keepingPosition([&] { _model->setHeld(false); });
}

void WendrelTable::_engageHold()
{
    // Repeated calls leave the held order as it is and only start the timer anew, so the hold ends
    // kHoldMs after the last one.
    _model->setHeld(true);
    _holdTimer.start();
}

// Runs a change and then scrolls so that one anchor row stays where it was. With rows of 20 px at
// offset 150, an anchor in row 10 stands 50 px below the top; when it is in row 13 afterwards, the
// offset becomes 260 − 50 = 210.
void WendrelTable::_keepingPosition(const std::function<void()> &change)
{
    const int before = _model->count();
    std::optional<QString> anchor;
    double anchorTop = 0; // the anchor row's top in the viewport
    // Before the first layout, or while a requested offset is waiting, the current offset means
    // nothing and must not become an anchor.
    if (_body->laidOut() && !_body->offsetPending() && before > 0) {
        const int o = _body->offset();
        const double rh = _rowHeight;
        const int first = qMax(0, int(std::floor(o / rh)));
        const int last =
            qMin(before - 1, int(std::floor((o + _body->viewport()->height() - 1) / rh)));
        // Only the rows in view are looked at: the row being read is one of them.
        const auto inView = [&](const auto &wanted) -> int {
            for (int i = first; i <= last; ++i) {
                if (wanted(_model->key(i)))
                    return i;
            }
            return -1;
        };
        // The anchor is a selected row in view, else the row under the pointer, else the first row
        // in view. That last choice is left out at the very top unless the order is held or
        // keepReadingPosition was called, so a reader at the top stays there and sees new rows
        // come in.
        int row = -1;
        if (!_selected.isEmpty())
            row = inView([this](const QString &k) { return _selected.contains(k); });
        if (row < 0 && _body->hoverKey())
            row = inView([this](const QString &k) { return k == *_body->hoverKey(); });
        if (row < 0 && (o > 0 || _model->held() || _anchorPending))
            row = first;
        if (row >= 0) {
            anchor = _model->key(row);
            anchorTop = row * rh - o;
        }
    }
    change();
    // The request waits through changes that add no rows.
    if (_anchorPending && _model->count() > before)
        _anchorPending = false;
    if (!anchor)
        return;
    // When the anchor row is gone, the offset stays as the change left it.
    const int now = _model->findKey(*anchor);
    if (now >= 0)
        _body->setOffset(int(std::lround(now * _rowHeight - anchorTop)));
}

void WendrelTable::setPartialRows(std::optional<WendrelPartialRows> partial)
{
    // Compared field by field, so that passing the same state again does not redraw the header.
    const bool same = partial.has_value() == _partial.has_value() &&
                      (!partial || (partial->total == _partial->total &&
                                    partial->pageOrderColumn == _partial->pageOrderColumn &&
                                    partial->pageOrderAscending == _partial->pageOrderAscending));
    if (same)
        return;
    _partial = std::move(partial);
    _header->update();
}

// Tells that a sort covers only the loaded rows, for example "sorted among 200 loaded of 1,000" in
// an English locale. It is empty without partial rows, without a sort, or when the sort names no
// sortable column.
QString WendrelTable::sortedAmongText() const
{
    if (!_partial)
        return {};
    const std::optional<QString> column = sortColumn();
    if (!column)
        return {};
    const auto &columns = _model->columns();
    const bool sortable = std::any_of(columns.begin(), columns.end(),
                                      [&](const auto &c) { return c.id == *column && c.sortable; });
    if (!sortable)
        return {};
    if (_partial->pageOrderColumn == column && _partial->pageOrderAscending == ascending())
        return {}; // the pages come in this order: the first rows are the true first rows
    const QLocale locale;
    QString text = QStringLiteral("sorted among %1 loaded").arg(locale.toString(rowCount()));
    if (_partial->total)
        text += QStringLiteral(" of %1").arg(locale.toString(*_partial->total));
    return text;
}

// ---------------------------------------------------------------------------------------------
// Column widths and tooltips

double WendrelTable::columnWidth(const QString &id) const
{
    // The width as laid out now, which for a flexible column is its share of what is left. An
    // unknown id gives −1.
    const auto &columns = _model->columns();
    const auto boxes = _header->boxes();
    for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].id == id)
            return boxes[c].width();
    }
    return -1;
}

int WendrelTable::columnEdge(const QString &id) const
{
    const auto &columns = _model->columns();
    const auto boxes = _header->boxes();
    for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].id == id)
            return int(std::lround(boxes[c].right()));
    }
    return -1;
}

// The widest a column may be while the others keep their place: columns with a width count in
// full, flexible ones with the least width. The result is never below kMinColumnWidth, so it can
// serve as an upper bound next to that lower one.
double WendrelTable::_maxColumnWidth(int column) const
{
    const auto &columns = _model->columns();
    double others = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (int(c) != column)
            others += columns[c].width ? *columns[c].width : kMinColumnWidth;
    }
    const double width = _body->viewport()->width();
    return qMax(kMinColumnWidth, width - others);
}

void WendrelTable::setColumnWidth(const QString &id, std::optional<double> width)
{
    const auto &columns = _model->columns();
    for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].id != id)
            continue;
        // The stored width is the limited one, in whole pixels. Without a value the column goes
        // back to its own width, and the choice is removed from the store as well.
        if (width)
            width = qBound(kMinColumnWidth, std::round(*width), _maxColumnWidth(int(c)));
        if (width)
            _chosenWidths.insert(id, *width);
        else
            _chosenWidths.remove(id);
        _applyColumnWidth(int(c), width);
        // Filed under the object name; the store ignores a table without one, so its widths last
        // only as long as the table keeps them.
        WendrelColumnWidths::shared().setWidth(objectName(), id, width);
        return;
    }
}

void WendrelTable::_applyColumnWidth(int column, std::optional<double> width)
{
    _model->setColumnWidth(column, width);
    _header->relayout();
    _body->viewport()->update();
}

void WendrelTable::_loadColumnWidths()
{
    // Replaces all the chosen widths, also when the store has none for this name.
    _chosenWidths = WendrelColumnWidths::shared().widths(objectName());
    _fitColumnWidths();
}

void WendrelTable::_fitColumnWidths()
{
    const auto &columns = _model->columns();
    // All widths are set before any is limited, because the limit of a column depends on the
    // widths of the others.
    for (size_t c = 0; c < columns.size(); ++c) {
        const auto found = _chosenWidths.constFind(columns[c].id);
        _model->setColumnWidth(int(c), found == _chosenWidths.cend()
                                           ? std::nullopt
                                           : std::optional<double>(qMax(kMinColumnWidth, *found)));
    }
    // Chosen in a wider window: narrowed to leave the other columns their least width (the
    // choice itself is kept for when the window is wide again).
    if (_body->viewport()->width() > 0) {
        // Goes from left to right, and a column narrowed here already counts with its new width
        // for the next. Only the model gets the narrowed value; _chosenWidths keeps what the user
        // chose.
        for (size_t c = 0; c < columns.size(); ++c) {
            const auto found = _chosenWidths.constFind(columns[c].id);
            if (found != _chosenWidths.cend() && *found > _maxColumnWidth(int(c)))
                _model->setColumnWidth(int(c), _maxColumnWidth(int(c)));
        }
    }
    _header->relayout();
    _body->viewport()->update();
}

QString WendrelTable::toolTipAt(const QPoint &viewportPos) const
{
    const int row = _body->rowAt(viewportPos);
    if (row < 0)
        return {};
    const auto &columns = _model->columns();
    const auto boxes = wendrel::columnBoxes(columns, _body->viewport()->width(), _rowHeight);
    for (size_t c = 0; c < boxes.size(); ++c) {
        // The left edge belongs to the column and the right edge to the next one, so a point
        // matches at most one column and a column of width 0 matches none.
        if (viewportPos.x() < boxes[c].left() || viewportPos.x() >= boxes[c].right())
            continue;
        const WendrelCell cell = _model->cell(int(c), row);
        // Only text that is cut short is worth a tip, as it would otherwise repeat what the cell
        // shows.
        return wendrel::cellCutShort(boxes[c], cell, _body) ? cell.text + cell.detail : QString();
    }
    return {};
}

QString WendrelTable::headerToolTip(const QString &id) const
{
    // The cast holds because the header's captions are all HeaderCaption objects.
    const auto *caption = static_cast<const HeaderCaption *>(_header->caption(id));
    if (!caption)
        return {};
    // Up to two lines: the title when the caption is too narrow for it, and the note about partly
    // loaded rows when this column is the sorted one.
    QStringList lines;
    if (caption->width() + 0.5 < caption->naturalWidth())
        lines << caption->column().title;
    if (caption->sorted()) {
        const QString among = sortedAmongText();
        if (!among.isEmpty())
            lines << among.left(1).toUpper() + among.mid(1);
    }
    return lines.join(QLatin1Char('\n'));
}

// Reports a selection of one row without changing _selected; the caller does that through
// setSelected. The cursor moves at once, so the next arrow key starts from this row either way.
void WendrelTable::_select(int display)
{
    const QString key = _model->key(display);
    _cursor = key;
    // Key and set are local copies, because the callback may bring new rows before the signal is
    // sent.
    const QSet<QString> keys{key};
    if (_onSelectionChanged)
        _onSelectionChanged(keys);
    emit selectionChanged(keys);
}

void WendrelTable::_click(int display)
{
    // Holds the order before the selection is reported, so that new rows the callback brings do
    // not move the clicked row from under the pointer.
    _engageHold();
    _body->setFocus(Qt::MouseFocusReason);
    _select(display);
}

// The first tap on a key is noted; a second one less than _doubleClickMs later opens the row. A
// later one counts as a new first tap. The times are kept by key, so a pair still counts when the
// row has moved in between.
void WendrelTable::_tap(const QString &key)
{
    const qint64 now = _clock();
    auto it = _lastTap.find(key);
    if (it == _lastTap.end() || now - it.value() >= _doubleClickMs) {
        _lastTap.insert(key, now);
        return;
    }
    // Forgotten once used, so a third quick tap begins a new pair instead of opening the row
    // again.
    _lastTap.erase(it);
    // Looked up only now, as the selection callback may have moved or removed the row. The action
    // gets the row's number in the source, the signal its key.
    const int display = _model->displayOfKey(key);
    if (_openAction && display >= 0) {
        _openAction(_model->sourceIndex(display));
        emit opened(key);
    }
}

// The row the keys start from: the cursor when its row is still there, else the first selected row
// in display order, else −1.
int WendrelTable::_currentIndex() const
{
    if (_cursor) {
        const int i = _model->displayOfKey(*_cursor);
        if (i >= 0)
            return i;
    }
    if (!_selected.isEmpty()) {
        for (int i = 0; i < _model->count(); ++i) {
            if (_selected.contains(_model->key(i)))
                return i;
        }
    }
    return -1;
}

// Returns whether the event was used; with false the body ignores it and it goes on to the
// ancestors. An empty table uses no keys.
bool WendrelTable::_key(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int n = _model->count();
    if (n == 0)
        return false;
    if (event->matches(QKeySequence::Copy)) {
        // With nothing selected the copy shortcut is left for an ancestor.
        if (_selected.isEmpty())
            return false;
        copySelection();
        return true;
    }
    const int b = _currentIndex();
    std::optional<int> target;
    switch (event->key()) {
    case Qt::Key_Down:
        // With no current row b is −1, so Down starts at row 0; Up does too. On the last of 50
        // rows, 50 is limited to 49 and the cursor stays.
        target = qBound(0, b + 1, n - 1);
        break;
    case Qt::Key_Up:
        target = b > 0 ? b - 1 : 0;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = n - 1;
        break;
    case Qt::Key_PageDown:
        target = qBound(0, b + WendrelMetrics::Table::pageStep, n - 1);
        break;
    case Qt::Key_PageUp:
        target = qBound(0, b - WendrelMetrics::Table::pageStep, n - 1);
        break;
    default:
        break;
    }
    if (target) {
        // Keys hold the order as clicks do, so that stepping through the rows is not upset by a
        // new sort.
        _engageHold();
        _select(*target);
        reveal(*target);
        return true;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (b < 0)
            return false;
        if (_openAction) {
            // The key is read before the action runs, since the action may change the rows.
            const QString key = _model->key(b);
            _openAction(_model->sourceIndex(b));
            emit opened(key);
        }
        return true;
    }
    return false;
}

// Scrolls as little as needed. With rows of 20 px, a viewport of 100 and offset 0, row 6 ends at
// 140, so the offset becomes 40. A row already in full view moves nothing.
void WendrelTable::reveal(int display)
{
    if (!_body->laidOut())
        return;
    const int top = int(std::floor(display * _rowHeight));
    // The top is rounded down and the height up, which leaves room for the fractions of a row
    // height that is not whole.
    const int rh = int(std::ceil(_rowHeight));
    const int o = _body->offset();
    const int v = _body->viewport()->height();
    if (top < o)
        _body->setOffset(top);
    else if (top + rh > o + v)
        _body->setOffset(top + rh - v);
}

// ---------------------------------------------------------------------------------------------
// Copy

namespace {

// One field of a tab-separated line: tabs and line breaks inside a value become spaces.
QString tsvField(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

// Makes tab-separated lines with the column titles first, also when there are no keys. Keys
// without a row are left out, and the rows come in display order.
QString WendrelTable::copyText(const QSet<QString> &keys) const
{
    const auto &columns = _model->columns();
    QStringList header;
    for (const auto &c : columns)
        header.append(tsvField(c.title));
    QStringList lines{header.join(QLatin1Char('\t'))};
    if (keys.isEmpty())
        return lines.join(QLatin1Char('\n'));
    // Display order; a single key needs no walk over every row.
    std::vector<int> rows;
    // For a few keys the hash gives their rows, which have to be sorted since a set has no order.
    // For more, one walk over all rows finds them already in order.
    if (keys.size() <= 16) {
        for (const QString &k : keys) {
            const int i = _model->displayOfKey(k);
            if (i >= 0)
                rows.push_back(i);
        }
        std::sort(rows.begin(), rows.end());
    } else {
        for (int i = 0; i < _model->count(); ++i) {
            if (keys.contains(_model->key(i)))
                rows.push_back(i);
        }
    }
    for (const int i : rows) {
        QStringList fields;
        for (size_t c = 0; c < columns.size(); ++c) {
            const WendrelCell cell = _model->cell(int(c), i);
            fields.append(tsvField(cell.text + cell.detail));
        }
        lines.append(fields.join(QLatin1Char('\t')));
    }
    return lines.join(QLatin1Char('\n'));
}

void WendrelTable::copySelection() const
{
    QGuiApplication::clipboard()->setText(copyText(_selected));
}

void WendrelTable::setCopyIdOf(std::function<QString(const QString &)> copyIdOf)
{
    _copyIdOf = std::move(copyIdOf);
}

QString WendrelTable::copyIdOf(const QString &key) const
{
    // Without a function of its own, the table copies the row's key as the id.
    return _copyIdOf ? _copyIdOf(key) : key;
}

void WendrelTable::_contextMenu(int display, const QPoint &globalPos)
{
    if (display < 0 || display >= _model->count())
        return;
    // Read before the click below, whose selection callback may change the rows; the menu entries
    // then still mean the row that was clicked.
    const QString key = _model->key(display);
    _click(display);
    // The entries run later, when the table may be gone; the guarded pointer is then null and they
    // do nothing.
    QPointer<WendrelTable> self(this);
    std::vector<WendrelMenuItem> items;
    items.push_back({QStringLiteral("Copy Id"), [self, key] {
                         if (self)
                             QGuiApplication::clipboard()->setText(self->copyIdOf(key));
                     }});
    // The text is made when the entry is chosen, so it has the cells of that moment and not those
    // of the opening.
    items.push_back({QStringLiteral("Copy Row"), [self, key] {
                         if (self)
                             QGuiApplication::clipboard()->setText(self->copyText({key}));
                     }});
    QWidget *w = window();
    // The menu gets its position in the coordinates of the window, not of the screen.
    showWendrelMenu(this, std::move(items), w->mapFromGlobal(globalPos));
}
