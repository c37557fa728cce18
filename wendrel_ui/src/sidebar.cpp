/*
 * Shows a scrolling column of selectable rows between an optional header and footer. A row keeps
 * the item and selected state it was built with, so new items or a new selection go through
 * _rebuild(), which replaces all rows. A click runs the callback and then the signal but leaves
 * _selectedId alone; the highlight moves once the caller answers with setSelectedId(). The sidebar
 * paints its own background from the current palette, so the scroll area and the list inside it
 * must not fill theirs.
 */
#include "wendrel_ui/src/sidebar.h"

#include "wendrel_ui/src/metrics.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

// One row: the item, whether it is selected, the click action, and its hover state.
class SidebarRow : public QWidget
{
public:
    SidebarRow(const WendrelSidebarItem &item, bool selected, std::function<void()> onClick,
               QWidget *parent)
        : QWidget(parent), _item(item), _selected(selected), _onClick(std::move(onClick))
    {
        // WendrelSidebar::row() looks rows up by this name, so the prefix must be the same in both
        // places.
        setObjectName(QStringLiteral("sidebar-") + item.id);
        setAccessibleName(item.label);
        setFixedHeight(WendrelMetrics::Sidebar::rowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

    bool hovered = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const WendrelPalette &palette = WendrelTheme::of(this);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), WendrelMetrics::Sidebar::rowRadius,
                             WendrelMetrics::Sidebar::rowRadius);
        // Selection beats hover: a selected row looks the same with the cursor over it.
        if (_selected)
            p.fillPath(shape, palette.accent);
        else if (hovered)
            p.fillPath(shape, palette.hoverFill);
        const QColor white = WendrelKitColors::white();
        const QColor glyph = _selected ? white : palette.accent;
        double x = WendrelMetrics::Sidebar::rowPadX;
        WendrelIcon::paint(p, _item.icon,
                           QPointF(x + WendrelMetrics::Sidebar::glyphSize / 2, height() / 2.0),
                           WendrelMetrics::Sidebar::glyphSize, glyph);
        x += WendrelMetrics::Sidebar::glyphSize + WendrelMetrics::Sidebar::gap;
        double right = width() - WendrelMetrics::Sidebar::rowPadX;
        if (_item.badge) {
            const WendrelTextStyle badge =
                WendrelText::caption(this, _selected ? std::optional<QColor>(white) : std::nullopt);
            // Rounded up so that a fraction of a pixel is not cut off: 14.2 becomes 15. The
            // label's right edge then moves left by that width plus the gap, which keeps the label
            // clear of the badge.
            const double w = std::ceil(wendrel::textWidth(*_item.badge, badge));
            wendrel::drawText(p, QRectF(right - w, 0, w, height()), *_item.badge, badge);
            right -= w + WendrelMetrics::Sidebar::gap;
        }
        const WendrelTextStyle label =
            WendrelText::body(this, _selected ? std::optional<QColor>(white) : std::nullopt);
        // In a very narrow sidebar the right edge can fall left of x; the label then gets width 0
        // instead of a negative one.
        wendrel::drawText(p, QRectF(x, 0, qMax(0.0, right - x), height()), _item.label, label);
    }

    void enterEvent(QEnterEvent *event) override
    {
        QWidget::enterEvent(event);
        hovered = true;
        update();
    }

    void leaveEvent(QEvent *event) override
    {
        QWidget::leaveEvent(event);
        hovered = false;
        update();
    }

    // Accepting the press makes Qt deliver the matching release here, even when it happens outside
    // the row; a press passed on to the parent would bring no release.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Since the release arrives wherever the cursor is, this test lets the user cancel a click
        // by sliding off the row.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            auto click = _onClick; // the action may rebuild the sidebar
            click();
        }
    }

private:
    WendrelSidebarItem _item;
    bool _selected;
    std::function<void()> _onClick;
};

} // namespace

WendrelSidebar::WendrelSidebar(QList<WendrelSidebarItem> items, const QString &selectedId,
                               QWidget *header, QWidget *footer, QWidget *parent)
    : QWidget(parent), _items(std::move(items)), _selectedId(selectedId)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (header)
        column->addWidget(header);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list takes the viewport's width, so the rows stretch and shrink with the sidebar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    _rows = new QWidget;
    _rows->setAutoFillBackground(false);
    _rowLayout = new QVBoxLayout(_rows);
    _rowLayout->setContentsMargins(WendrelMetrics::Sidebar::listPadX, 0,
                                   WendrelMetrics::Sidebar::listPadX,
                                   WendrelMetrics::Sidebar::listPadX);
    _rowLayout->setSpacing(WendrelMetrics::Sidebar::rowSpacing);
    scroll->setWidget(_rows);
    _rows->setAutoFillBackground(false); // setWidget() turns it on; the sidebar paints its fill
    column->addWidget(scroll, 1);
    if (footer)
        column->addWidget(footer);
    // A style sheet holds the colours it was built with, unlike the paint code, which asks for the
    // palette each time, so it is set from this callback.
    wendrelOnAppearance(scroll, [scroll] {
        scroll->verticalScrollBar()->setStyleSheet(
            WendrelTheme::scrollBarStyleSheet(WendrelTheme::of(scroll)));
    });
    _rebuild();
}

void WendrelSidebar::setItems(QList<WendrelSidebarItem> items)
{
    _items = std::move(items);
    _rebuild();
}

void WendrelSidebar::setSelectedId(const QString &id)
{
    if (id == _selectedId)
        return;
    _selectedId = id;
    _rebuild();
}

void WendrelSidebar::setOnSelect(std::function<void(const QString &)> onSelect)
{
    // Rows read _onSelect at the time of the click, so a new callback needs no rebuild.
    _onSelect = std::move(onSelect);
}

QWidget *WendrelSidebar::row(const QString &id) const
{
    return _rows->findChild<QWidget *>(QStringLiteral("sidebar-") + id);
}

void WendrelSidebar::_rebuild()
{
    // Deleted later: a row's click action may be what asked for this rebuild.
    for (QWidget *w : std::as_const(_rowWidgets)) {
        w->hide();
        // Old rows stay children of _rows until the event loop deletes them; if they kept their
        // names, row() could return one of them.
        w->setObjectName(QString());
        w->deleteLater();
    }
    _rowWidgets.clear();
    // Deleting a layout item leaves its widget alone. The loop also drops the stretch added by the
    // previous rebuild.
    while (QLayoutItem *item = _rowLayout->takeAt(0))
        delete item;
    // Items with the same id each get a row, and all of them are highlighted when that id is
    // selected; a selected id that matches no item highlights nothing.
    for (const WendrelSidebarItem &item : std::as_const(_items)) {
        // Copied into the closure, since the callback may replace _items while the click is still
        // being handled, and a reference into the list would dangle.
        const QString id = item.id;
        auto *row = new SidebarRow(
            item, item.id == _selectedId,
            [this, id] {
                if (_onSelect)
                    _onSelect(id);
                emit selected(id);
            },
            _rows);
        _rowLayout->addWidget(row);
        _rowWidgets.append(row);
    }
    _rowLayout->addStretch(1);
    // Shown only now: showing a row lays out the list at once, and a list without its stretch
    // spreads the rows over its height, a frame the window may draw before the next layout.
    for (QWidget *row : std::as_const(_rowWidgets))
        row->show();
}

void WendrelSidebar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), WendrelTheme::of(this).sidebarBackground);
}
