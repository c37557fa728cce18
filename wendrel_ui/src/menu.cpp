/*
 * Shows a menu as a widget laid over the whole window, with a panel of rows read from a
 * WendrelMenuSource. The layer has the source narrow itself into _shown, a vector of source row
 * numbers; the list, the active row and choose() count positions in that vector, which become
 * source rows when the source is read or run. Keys arrive at the layer or its find field and meet
 * in _listKey(), while the list reports the pointer to the layer. The drop-down select wraps its
 * options in such a source and reports the chosen value.
 */
#include "wendrel_ui/src/menu.h"

#include "wendrel_ui/src/appearance.h"
#include "wendrel_ui/src/focus.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/text_field.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Both the list and the layer take the height from here, so scroll range, hit test and panel size
// agree. A line box of 20 with a padding of 4 gives 28.
int rowHeight(const QWidget *context)
{
    return WendrelText::body(context).lineBox() + 2 * WendrelMetrics::Menu::rowPadY;
}

} // namespace

// Fills rows with the source rows to show, in ascending order, replacing what was there. Four rows
// give 0, 1, 2, 3 for empty text, and 1, 3 if matches() accepts just those. Empty text doesn't
// consult matches().
void WendrelMenuSource::narrow(QStringView text, std::vector<int> &rows) const
{
    rows.clear();
    const int n = size();
    if (text.isEmpty()) {
        rows.resize(size_t(n));
        std::iota(rows.begin(), rows.end(), 0);
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (matches(i, text))
            rows.push_back(i);
    }
}

namespace {

// The rows of a menu built from items.
class ItemSource final : public WendrelMenuSource
{
public:
    explicit ItemSource(std::vector<WendrelMenuItem> items) : _items(std::move(items)) {}
    int size() const override { return int(_items.size()); }
    QString label(int index) const override { return _items[size_t(index)].label; }
    std::optional<WendrelGlyph> icon(int index) const override
    {
        return _items[size_t(index)].icon;
    }
    void run(int index) override
    {
        if (const auto action = _items[size_t(index)].action)
            action();
    }

private:
    std::vector<WendrelMenuItem> _items;
};

// The panel's width for its widest row. Measuring text is slow enough that a long list has
// only its longest labels (by characters) measured: the widest row is among them in practice,
// and the panel is capped at WendrelMetrics::Menu::maxWidth anyway.
double naturalWidth(const WendrelMenuSource &source, const QWidget *context)
{
    constexpr int kMeasureAll = 256;
    const int n = source.size();
    std::vector<int> rows;
    if (n <= kMeasureAll) {
        rows.resize(size_t(n));
        std::iota(rows.begin(), rows.end(), 0);
    } else {
        std::vector<std::pair<qsizetype, int>> lengths(static_cast<size_t>(n));
        // Negated lengths put the longest labels first in an ascending sort: 5, 12 and 9 become
        // -12, -9, -5. Equal lengths fall back to the lower row.
        for (int i = 0; i < n; ++i)
            lengths[size_t(i)] = {-source.label(i).size(), i};
        std::partial_sort(lengths.begin(), lengths.begin() + kMeasureAll, lengths.end());
        for (int i = 0; i < kMeasureAll; ++i)
            rows.push_back(lengths[size_t(i)].second);
    }
    double widest = 0;
    const WendrelTextStyle style = WendrelText::body(context);
    bool anyIcon = false;
    for (const int i : rows) {
        widest = qMax(widest, wendrel::textWidth(source.label(i), style));
        anyIcon = anyIcon || source.icon(i).has_value();
    }
    // One icon anywhere makes the panel wider, so rows that weren't measured are asked too, up to
    // the first that has one.
    if (!anyIcon) {
        for (int i = 0; i < n && !anyIcon; ++i)
            anyIcon = source.icon(i).has_value();
    }
    return std::ceil(
        2 * WendrelMetrics::Menu::rowPadX + widest +
        (anyIcon ? WendrelMetrics::Menu::rowGlyph + WendrelMetrics::Menu::rowGlyphGap : 0));
}

// The rows in view, drawn from the source; white on accent for the active row.
class MenuList final : public QAbstractScrollArea
{
public:
    MenuList(WendrelMenuLayer *layer, QWidget *parent) : QAbstractScrollArea(parent), _layer(layer)
    {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::NoFocus); // the layer (or its find field) keeps the keys
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Without tracking, moves would arrive only while a button is held, and the row under the
        // pointer wouldn't light up.
        viewport()->setMouseTracking(true);
        viewport()->setAutoFillBackground(false);
        viewport()->setAccessibleName(QStringLiteral("menu rows"));
        setAutoFillBackground(false);
        verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
        wendrelOnAppearance(this, [this] {
            verticalScrollBar()->setStyleSheet(
                WendrelTheme::scrollBarStyleSheet(WendrelTheme::of(this)));
        });
    }

    // Keeps both pointers without taking ownership. The layer edits the vector in place, so each
    // change has to be followed by updateRange().
    void setRows(const WendrelMenuSource *source, const std::vector<int> *shown)
    {
        _source = source;
        _shown = shown;
        updateRange();
    }
    // The range is the height that doesn't fit: 30 rows of 28 make 840, and a viewport of 280
    // leaves a maximum of 560. Rows that all fit give a range of 0 to 0.
    void updateRange()
    {
        const int rh = rowHeight(this);
        const int total = _shown ? int(_shown->size()) * rh : 0;
        const int v = viewport()->height();
        verticalScrollBar()->setRange(0, qMax(0, total - v));
        verticalScrollBar()->setPageStep(qMax(1, v));
        verticalScrollBar()->setSingleStep(rh);
        viewport()->update();
    }
    QRect rowRect(int index) const
    {
        const int rh = rowHeight(this);
        return {0, index * rh - verticalScrollBar()->value(), viewport()->width(), rh};
    }
    int rowAt(QPoint pos) const
    {
        // Needed because a drag can go on outside the viewport, where at scroll 0 a y of -5 would
        // divide to 0 and hit the first row.
        if (!_shown || !viewport()->rect().contains(pos))
            return -1;
        const int i = (pos.y() + verticalScrollBar()->value()) / rowHeight(this);
        return i >= 0 && i < int(_shown->size()) ? i : -1;
    }
    // Scrolls by the least amount that shows the whole row. With rows of 28 in a viewport of 280,
    // row 12 ends at 364, so the bar moves from 0 to 84.
    void ensureVisible(int index)
    {
        const int rh = rowHeight(this);
        const int top = index * rh;
        QScrollBar *bar = verticalScrollBar();
        if (top < bar->value())
            bar->setValue(top);
        else if (top + rh > bar->value() + viewport()->height())
            bar->setValue(top + rh - viewport()->height());
    }
    void setNoMatches(const QString &text)
    {
        _noMatches = text;
        viewport()->update();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        updateRange();
    }
    // Repaints instead of shifting pixels, since paintEvent() works out each row's place from the
    // scroll value.
    void scrollContentsBy(int, int) override { viewport()->update(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const WendrelPalette &palette = WendrelTheme::of(this);
        if (!_source || !_shown)
            return;
        if (_shown->empty()) {
            wendrel::drawText(p,
                              QRectF(WendrelMetrics::Menu::rowPadX, 0,
                                     viewport()->width() - 2 * WendrelMetrics::Menu::rowPadX,
                                     rowHeight(this)),
                              _noMatches, WendrelText::body(this, palette.tertiaryText));
            return;
        }
        const int rh = rowHeight(this);
        const int offset = verticalScrollBar()->value();
        // Just the rows that touch the viewport are painted, however long the list is: at offset
        // 70, with rows of 28 and a height of 280, those are 2 to 12, the outer ones cut.
        const int first = offset / rh;
        const int last = qMin(int(_shown->size()) - 1, (offset + viewport()->height()) / rh);
        for (int i = first; i <= last; ++i) {
            const int row = (*_shown)[size_t(i)];
            const QRectF r(0, i * rh - offset, viewport()->width(), rh);
            QColor ink = palette.text;
            if (i == _layer->activeRow()) {
                QPainterPath shape;
                shape.addRoundedRect(r, WendrelMetrics::Menu::rowRadius,
                                     WendrelMetrics::Menu::rowRadius);
                p.fillPath(shape, palette.accent);
                ink = WendrelKitColors::white();
            }
            double x = WendrelMetrics::Menu::rowPadX;
            if (const auto glyph = _source->icon(row)) {
                WendrelIcon::paint(p, *glyph,
                                   QPointF(x + WendrelMetrics::Menu::rowGlyph / 2, r.center().y()),
                                   WendrelMetrics::Menu::rowGlyph, ink);
                x += WendrelMetrics::Menu::rowGlyph + WendrelMetrics::Menu::rowGlyphGap;
            }
            double end = r.width() - WendrelMetrics::Menu::rowPadX;
            // The detail sits at the right and gets at most half of the space left; the label
            // takes the remainder. With 180 pixels free, a detail 120 wide is given 90.
            if (const QString detail = _source->detail(row); !detail.isEmpty()) {
                const WendrelTextStyle quiet =
                    WendrelText::body(this, i == _layer->activeRow() ? ink : palette.secondaryText);
                const double dw = qMin(wendrel::textWidth(detail, quiet), (end - x) / 2);
                wendrel::drawText(p, QRectF(end - dw, r.top(), dw, rh), detail, quiet);
                end -= dw + WendrelMetrics::Menu::detailGap;
            }
            wendrel::drawText(p, QRectF(x, r.top(), qMax(0.0, end - x), rh), _source->label(row),
                              WendrelText::body(this, ink));
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The pointer takes over from the keyboard's row.
        const int i = rowAt(event->position().toPoint());
        if (i != _layer->activeRow())
            _layer->setActiveRow(i);
    }
    // Taking the press keeps it from travelling up to the layer; the choice falls on release.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        const int i = rowAt(event->position().toPoint());
        if (i >= 0)
            _layer->choose(i);
    }
    bool viewportEvent(QEvent *event) override
    {
        if (event->type() == QEvent::Leave)
            _layer->setActiveRow(-1);
        return QAbstractScrollArea::viewportEvent(event);
    }

private:
    WendrelMenuLayer *_layer;
    const WendrelMenuSource *_source = nullptr;
    const std::vector<int> *_shown = nullptr;
    QString _noMatches;
};

// The rows on the panel's fill, border and shadow.
class MenuPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const WendrelPalette &palette = WendrelTheme::of(this);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                             WendrelMetrics::Menu::panelRadius, WendrelMetrics::Menu::panelRadius);
        p.fillPath(shape, WendrelKitColors::menuPanel(palette));
        p.strokePath(shape, QPen(palette.separator, 1));
    }
};

MenuList *listOf(QAbstractScrollArea *list)
{
    return static_cast<MenuList *>(list);
}

} // namespace

WendrelMenuLayer::WendrelMenuLayer(QWidget *window, std::vector<WendrelMenuItem> items,
                                   QPoint position, double minWidth)
    : WendrelMenuLayer(window, std::make_unique<ItemSource>(std::move(items)), position,
                       WendrelMenuOptions{.minWidth = minWidth})
{
}

WendrelMenuLayer::WendrelMenuLayer(QWidget *window, std::unique_ptr<WendrelMenuSource> source,
                                   QPoint position, WendrelMenuOptions options)
    : QWidget(window), _window(window), _source(std::move(source)), _position(position),
      _options(std::move(options))
{
    setObjectName(QStringLiteral("wendrel-menu"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Read before the menu takes the focus, so that close() can give it back.
    _previousFocus = QApplication::focusWidget();
    _panel = new MenuPanel(this);
    _panel->setAccessibleName(QStringLiteral("menu"));
    auto *shadow = new QGraphicsDropShadowEffect(_panel);
    shadow->setColor(WendrelKitColors::menuShadow());
    shadow->setBlurRadius(WendrelMetrics::Menu::shadowBlur);
    shadow->setOffset(0, WendrelMetrics::Menu::shadowDown);
    _panel->setGraphicsEffect(shadow);
    if (_options.findField) {
        _find = new WendrelSearchField(_options.findPlaceholder, 100, _panel);
        _find->setObjectName(QStringLiteral("wendrel-menu-find"));
        _find->installEventFilter(this);
        connect(_find, &QLineEdit::textChanged, this, &WendrelMenuLayer::_narrow);
    }
    _list = new MenuList(this, _panel);
    // Empty text selects every row. _place() below needs the result, as it sizes the list from
    // rowCount().
    _source->narrow(QStringView(), _shown);
    listOf(_list)->setNoMatches(QStringLiteral("No matches"));
    listOf(_list)->setRows(_source.get(), &_shown);
    window->installEventFilter(this);
    _place();
    show();
    raise();
    if (_find)
        _find->setFocus(Qt::PopupFocusReason);
    else
        setFocus(Qt::PopupFocusReason);
}

WendrelMenuLayer::~WendrelMenuLayer()
{
    if (_window)
        _window->removeEventFilter(this);
}

QString WendrelMenuLayer::rowLabel(int index) const
{
    return index >= 0 && index < rowCount() ? _source->label(_shown[size_t(index)]) : QString();
}

QRect WendrelMenuLayer::rowRect(int index) const
{
    return listOf(_list)->rowRect(index);
}

void WendrelMenuLayer::_place()
{
    setGeometry(0, 0, _window->width(), _window->height());
    const int rh = rowHeight(this);
    const int W = width();
    const int H = height();
    const int fieldH = _find ? _find->sizeHint().height() + WendrelMetrics::Menu::panelPad : 0;
    // A long list scrolls inside a panel that stays in the window.
    const int n = qMax(_source->size(), rowCount());
    // Rows that fit between the window's edges: a height of 600 with an edge of 8, a pad of 4 and
    // no field leaves 576, which holds 20 rows of 28. A tiny window still gets one.
    const int fit = qMax(1, (H - 2 * WendrelMetrics::Menu::windowEdge -
                             2 * WendrelMetrics::Menu::panelPad - fieldH) /
                                rh);
    // A maxRows of 0 means no cap, so n stands in for it. With 50 rows, room for 20 and a cap of
    // 12, 12 are shown.
    _visibleRows = qMax(1, std::min({n, fit, _options.maxRows > 0 ? _options.maxRows : n}));
    double natural = 0;
    // Measuring is skipped when minWidth already reaches maxWidth, as the cap below then decides
    // the width whatever the labels need.
    if (_options.minWidth < _options.maxWidth) {
        natural = naturalWidth(*_source, this);
        // When rows are left over, the scroll bar appears and takes its width from the labels, so
        // the panel asks for that much more.
        if (_visibleRows < n)
            natural += _list->verticalScrollBar()->sizeHint().width();
    }
    const int w =
        int(std::ceil(qMin(qMax(natural + 2 * WendrelMetrics::Menu::panelPad, _options.minWidth),
                           qMax(1.0, _options.maxWidth))));
    // Placed for its full height, so that narrowing shortens it without moving its top.
    const int h = _visibleRows * rh + 2 * WendrelMetrics::Menu::panelPad + fieldH;
    // Slides the panel left just enough to stay inside: in a window 800 wide with an edge of 8, a
    // panel of 200 asked for at 700 lands at 592. The inner qMax keeps the upper bound from
    // falling below the lower one when the panel is too wide.
    const int x =
        qBound(WendrelMetrics::Menu::windowEdge, _position.x(),
               qMax(WendrelMetrics::Menu::windowEdge, W - w - WendrelMetrics::Menu::windowEdge));
    const int y =
        qBound(WendrelMetrics::Menu::windowEdge, _position.y(),
               qMax(WendrelMetrics::Menu::windowEdge, H - h - WendrelMetrics::Menu::windowEdge));
    _panel->setGeometry(x, y, w, h);
    if (_find) {
        _find->setFieldWidth(w - 2 * WendrelMetrics::Menu::panelPad);
        _find->move(WendrelMetrics::Menu::panelPad, WendrelMetrics::Menu::panelPad);
    }
    _fitRows();
}

// Relies on _visibleRows and the panel's width, so _place() has to set them first. The panel
// changes just its height here; its top left corner stays where it was.
void WendrelMenuLayer::_fitRows()
{
    // As tall as the rows shown (one for "No matches"), up to the rows that fit.
    const int rh = rowHeight(this);
    const int fieldH = _find ? _find->sizeHint().height() + WendrelMetrics::Menu::panelPad : 0;
    // With 12 visible rows, 3 matches give 3, 40 give 12, and none gives 1.
    const int rows = qBound(1, rowCount(), _visibleRows);
    const int w = _panel->width();
    _panel->resize(w, rows * rh + 2 * WendrelMetrics::Menu::panelPad + fieldH);
    _list->setGeometry(WendrelMetrics::Menu::panelPad, WendrelMetrics::Menu::panelPad + fieldH,
                       w - 2 * WendrelMetrics::Menu::panelPad, rows * rh);
}

// The order matters: _shown is refilled, the list takes its new height, and the scroll range is
// worked out from both before the bar returns to the top. updateRange() is called outright because
// going from 40 matches to 30 may leave the list's size unchanged and so bring no resize event.
void WendrelMenuLayer::_narrow(const QString &text)
{
    const QString needle = text.trimmed();
    _source->narrow(needle, _shown);
    _fitRows();
    listOf(_list)->updateRange();
    _list->verticalScrollBar()->setValue(0);
    // Return takes the first match.
    setActiveRow(_shown.empty() ? -1 : 0);
}

// Runs once; later calls return at the flag, which also stops choose() and window resizes from
// acting on a menu that is going away. Focus is handed back before closed() is emitted. Deletion
// is deferred because this can be reached from the layer's own event handlers.
void WendrelMenuLayer::close()
{
    if (_closing)
        return;
    _closing = true;
    hide();
    if (_previousFocus)
        _previousFocus->setFocus(Qt::PopupFocusReason);
    emit closed();
    deleteLater();
}

void WendrelMenuLayer::choose(int index)
{
    if (_closing || index < 0 || index >= rowCount())
        return;
    // The position is turned into a source row first: with _shown holding 1 and 3, index 1 is row
    // 3. Closing before running means the action finds the menu hidden and the focus handed back.
    const int row = _shown[size_t(index)];
    close();
    _source->run(row); // the source lives until the layer is deleted, after this event
}

bool WendrelMenuLayer::event(QEvent *event)
{
    // Claiming every key keeps the window's and the application's shortcuts from firing under
    // the open menu; the key then arrives here as a key press.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool WendrelMenuLayer::focusNextPrevChild(bool)
{
    return true; // Tab and Shift-Tab stay in the menu
}

void WendrelMenuLayer::mousePressEvent(QMouseEvent *event)
{
    // A click outside the panel just dismisses the menu; accepting it keeps it from going on to
    // the window.
    event->accept();
    if (!_panel->geometry().contains(event->position().toPoint()))
        close();
}

void WendrelMenuLayer::setActiveRow(int index)
{
    // Anything out of range, including 0 on an empty list, becomes -1 for no active row. Home and
    // End rely on this.
    const int next = index >= 0 && index < rowCount() ? index : -1;
    // Done before the check for no change, so a row that is active but was scrolled away by the
    // wheel comes back into view.
    if (next >= 0)
        showRow(next);
    if (next == _active)
        return;
    _active = next;
    _list->viewport()->setAccessibleDescription(rowLabel(_active));
    _list->viewport()->update();
}

void WendrelMenuLayer::showRow(int index)
{
    if (index >= 0 && index < rowCount())
        listOf(_list)->ensureVisible(index);
}

// Handles the keys that steer the rows and returns true for those it took. Both the layer and the
// find field's filter call it, so keys that can mean text, Space and letters among them, are left
// to the caller.
bool WendrelMenuLayer::_listKey(QKeyEvent *event)
{
    const int n = rowCount();
    // One row less than a screenful, so that a row stays in sight as a landmark: 12 visible rows
    // move 11. A single visible row still moves by 1.
    const int page = qMax(1, _visibleRows - 1);
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return true;
    case Qt::Key_Down:
        if (n > 0)
            setActiveRow(_active < 0 ? 0 : qMin(n - 1, _active + 1));
        return true;
    case Qt::Key_Up:
        if (n > 0)
            setActiveRow(_active < 0 ? n - 1 : qMax(0, _active - 1));
        return true;
    case Qt::Key_PageDown:
        if (n > 0)
            setActiveRow(_active < 0 ? qMin(n - 1, page) : qMin(n - 1, _active + page));
        return true;
    case Qt::Key_PageUp:
        if (n > 0)
            setActiveRow(_active < 0 ? 0 : qMax(0, _active - page));
        return true;
    case Qt::Key_Home:
        setActiveRow(0);
        return true;
    case Qt::Key_End:
        setActiveRow(n - 1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (_active >= 0)
            choose(_active);
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true; // the menu keeps the focus
    default:
        return false;
    }
}

void WendrelMenuLayer::keyPressEvent(QKeyEvent *event)
{
    event->accept(); // modal: keys go no further
    if (_listKey(event))
        return;
    // Space chooses here; in the find field it is typed, since _listKey() doesn't take it.
    if (event->key() == Qt::Key_Space) {
        if (_active >= 0)
            choose(_active);
        return;
    }
    if (_find) {
        // Typing on the layer (the field lost the focus to a click on the panel) goes on in
        // the field.
        _find->setFocus(Qt::OtherFocusReason);
        QApplication::sendEvent(_find, event);
        return;
    }
    // A letter moves to the next row whose label starts with it.
    const int n = rowCount();
    const QString typed = event->text().trimmed();
    if (typed.size() == 1 && typed.at(0).isPrint()) {
        // Starts after the active row and goes round to end on it: with 5 rows and row 3 active
        // the order is 4, 0, 1, 2, 3. Repeating a letter thus steps through its rows. With no rows
        // the loop doesn't run, so the remainder is not taken by zero.
        for (int step = 1; step <= n; ++step) {
            const int i = ((_active < 0 ? -1 : _active) + step) % n;
            if (rowLabel(i).startsWith(typed, Qt::CaseInsensitive)) {
                setActiveRow(i);
                return;
            }
        }
    }
}

bool WendrelMenuLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize && !_closing)
        _place();
    if (_find && watched == _find) {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // as on the layer: no shortcut fires under the menu
            return false;
        }
        // A key the rows have used is kept from the field; others go on to it and are typed.
        if (event->type() == QEvent::KeyPress && _listKey(static_cast<QKeyEvent *>(event)))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Returns null for an empty menu or no context. The layer is a child of the window and deletes
// itself after closing, so the caller doesn't delete it.
WendrelMenuLayer *showWendrelMenu(QWidget *context, std::vector<WendrelMenuItem> items,
                                  QPoint position, double width)
{
    if (items.empty() || !context)
        return nullptr;
    return new WendrelMenuLayer(context->window(), std::move(items), position, width);
}

// ---------------------------------------------------------------------------------------------
// Select

WendrelSelect::WendrelSelect(Options options, std::optional<QString> value,
                             const QString &placeholder, int width, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _value(std::move(value)),
      _placeholder(placeholder), _width(width)
{
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::TabFocus); // in the Tab order; a click opens the menu instead
    setAccessibleName(placeholder);
    _locateValue();
    setAccessibleDescription(shownText());
}

// The value is kept even if the new options lack it: the placeholder shows, and the value turns up
// again once the options contain it.
void WendrelSelect::setOptions(Options options)
{
    _options = std::move(options);
    _locateValue();
    setAccessibleDescription(shownText());
    update();
}

// Setting the value from code doesn't call _onChanged or emit changed(); these report choices made
// in the menu.
void WendrelSelect::setValue(std::optional<QString> value)
{
    _value = std::move(value);
    _locateValue();
    setAccessibleDescription(shownText());
    update();
}

void WendrelSelect::setOnChanged(std::function<void(const QString &)> onChanged)
{
    _onChanged = std::move(onChanged);
}

void WendrelSelect::_locateValue()
{
    // Looked up once per change rather than at every paint: the options may be many.
    _valueIndex = -1;
    if (!_value)
        return;
    for (qsizetype i = 0; i < _options.size(); ++i) {
        if (_options[i].first == *_value) {
            _valueIndex = int(i);
            return;
        }
    }
}

bool WendrelSelect::showsPlaceholder() const
{
    return _valueIndex < 0;
}

QString WendrelSelect::shownText() const
{
    return _valueIndex >= 0 ? _options[_valueIndex].second : _placeholder;
}

QSize WendrelSelect::sizeHint() const
{
    return {_width, WendrelText::body(this).lineBox() + 2 * WendrelMetrics::Select::padY};
}

void WendrelSelect::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const WendrelPalette &palette = WendrelTheme::of(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                         WendrelMetrics::Select::radius, WendrelMetrics::Select::radius);
    p.fillPath(shape, palette.controlBackground);
    p.strokePath(shape, QPen(palette.separator, 1));
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1),
                            WendrelMetrics::Select::radius - 1, WendrelMetrics::Select::radius - 1);
        p.strokePath(ring, QPen(palette.accent, 2));
    }
    const double chevronX =
        width() - WendrelMetrics::Select::padX - WendrelMetrics::Select::chevron;
    const WendrelTextStyle style = WendrelText::body(
        this, showsPlaceholder() ? std::optional<QColor>(palette.tertiaryText) : std::nullopt);
    wendrel::drawText(p,
                      QRectF(WendrelMetrics::Select::padX, 0,
                             chevronX - WendrelMetrics::Select::gap - WendrelMetrics::Select::padX,
                             height()),
                      shownText(), style);
    WendrelIcon::paint(p, WendrelGlyph::chevronDown,
                       QPointF(chevronX + WendrelMetrics::Select::chevron / 2, height() / 2.0),
                       WendrelMetrics::Select::chevron, palette.secondaryText);
}

void WendrelSelect::mousePressEvent(QMouseEvent *event)
{
    // An accepted press makes Qt deliver the matching release here, where the menu opens.
    event->accept();
}

void WendrelSelect::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool altDown = key == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || altDown) {
        event->accept();
        // From the keyboard the current choice is the row to start from.
        if (WendrelMenuLayer *menu = open())
            menu->setActiveRow(qMax(0, _valueIndex));
        return;
    }
    QWidget::keyPressEvent(event);
}

void WendrelSelect::focusInEvent(QFocusEvent *event)
{
    if (wendrel::refuseAutomaticFocus(this, event))
        return;
    QWidget::focusInEvent(event);
    update();
}

void WendrelSelect::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void WendrelSelect::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
}

namespace {

// The options of a select; the row of the current value carries the check mark. Typing finds
// an option by its value or its label, anywhere in them.
class OptionSource final : public WendrelMenuSource
{
public:
    OptionSource(WendrelSelect::Options options, int checked, std::function<void(int)> run)
        : _options(std::move(options)), _checked(checked), _run(std::move(run))
    {
    }
    int size() const override { return int(_options.size()); }
    QString label(int index) const override { return _options[index].second; }
    std::optional<WendrelGlyph> icon(int index) const override
    {
        return index == _checked ? std::optional(WendrelGlyph::checkmark) : std::nullopt;
    }
    // An option with value "de" and label "German" is found by either "DE" or "man", as both parts
    // are searched without regard to case.
    bool matches(int index, QStringView text) const override
    {
        const auto &o = _options[index];
        return o.second.contains(text, Qt::CaseInsensitive) ||
               o.first.contains(text, Qt::CaseInsensitive);
    }
    void run(int index) override { _run(index); }

private:
    WendrelSelect::Options _options; // shared with the select's, not copied
    int _checked;
    std::function<void(int)> _run;
};

} // namespace

WendrelMenuLayer *WendrelSelect::open()
{
    if (_options.isEmpty())
        return nullptr;
    // The select can be destroyed while its menu is open; the guarded pointer then turns null and
    // the choice is dropped.
    QPointer<WendrelSelect> self(this);
    // The index given back refers to the options as they were on opening, so the function keeps
    // that list even if setOptions() replaces it meanwhile.
    const Options options = _options;
    auto run = [self, options](int index) {
        if (!self)
            return;
        // _value isn't changed here: the owner hears of the choice and calls setValue() if it is
        // to be shown.
        const QString value = options[index].first;
        if (self->_onChanged)
            self->_onChanged(value);
        emit self->changed(value);
    };
    // In window coordinates, because the layer covers the window from its top left corner.
    const QPoint corner = mapTo(window(), QPoint(0, height() + WendrelMetrics::Select::drop));
    // With a find field the list stays a drop-down next to its select, not a wall of rows.
    const bool find = _options.size() >= kFindFieldFrom;
    auto *menu = new WendrelMenuLayer(
        window(), std::make_unique<OptionSource>(_options, _valueIndex, std::move(run)), corner,
        WendrelMenuOptions{.minWidth = double(width()),
                           .findField = find,
                           .maxRows = find ? WendrelMetrics::Menu::findRows : 0});
    // Scrolls the current choice into view without making it active; -1, for no choice, is
    // ignored.
    menu->showRow(_valueIndex);
    return menu;
}
