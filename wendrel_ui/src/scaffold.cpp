/*
 * Arranges a page and its resizable columns. The scaffold stacks bar and body in a layout, while
 * the two split widgets place their children by hand in _layout(). A divider turns mouse movement
 * into steps and calls back into drag(), which stores a new chosen width and lays out again. Each
 * split keeps the chosen width apart from the shown one, which is clamped to the current size, so
 * a column squeezed by a small window regains its width when there is room.
 */
#include "wendrel_ui/src/scaffold.h"

#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/navbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The lower bound is applied last and so wins if the bounds cross, as when a caller's minimum
// detail width exceeds detailMax: clamp(300, 200, 150) gives 200.
double clamp(double v, double lo, double hi)
{
    return qMax(lo, qMin(hi, v));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Scaffold

WendrelScaffold::WendrelScaffold(QWidget *body, WendrelNavBar *navBar, WendrelInk background,
                                 QWidget *parent)
    : QWidget(parent), _navBar(navBar), _body(body), _background(background)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (navBar)
        column->addWidget(navBar);
    // An empty widget fills the slot, so setBody() has something to replace.
    if (!body)
        _body = new QWidget;
    column->addWidget(_body, 1);
}

void WendrelScaffold::setBody(QWidget *body)
{
    auto *column = static_cast<QVBoxLayout *>(layout());
    // Swapped before the old body is deleted, while the layout still holds its slot; deleting
    // first would remove the slot.
    column->replaceWidget(_body, body);
    delete _body;
    _body = body;
    body->show();
}

void WendrelScaffold::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const WendrelPalette &palette = WendrelTheme::of(this);
    p.fillRect(rect(), _background ? _background.resolve(palette) : palette.contentBackground);
}

// ---------------------------------------------------------------------------------------------
// Divider

WendrelDivider::WendrelDivider(std::function<void(double)> onDrag, WendrelInk line, QWidget *parent)
    : QWidget(parent), _onDrag(std::move(onDrag)),
      _line(line ? line : WendrelInk(&WendrelPalette::separator))
{
    setFixedWidth(kWidth);
    setCursor(Qt::SplitHCursor);
    setAccessibleName(QStringLiteral("divider"));
}

void WendrelDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRect(kWidth / 2, 0, 1, height()), _line.resolve(WendrelTheme::of(this)));
}

void WendrelDivider::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Global, because the callback moves the divider itself and local positions would shift with
    // it. After a press at 300, moves to 304 and 310 report 4 and 6.
    _lastX = event->globalPosition().x();
    event->accept();
}

void WendrelDivider::mouseMoveEvent(QMouseEvent *event)
{
    if (!_lastX || !(event->buttons() & Qt::LeftButton))
        return;
    const double x = event->globalPosition().x();
    const double dx = x - *_lastX;
    _lastX = x;
    if (dx != 0 && _onDrag)
        _onDrag(dx);
}

void WendrelDivider::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        _lastX.reset();
}

// ---------------------------------------------------------------------------------------------
// Split view

WendrelSplitView::WendrelSplitView(QWidget *sidebar, QWidget *content, bool showSidebar,
                                   double sidebarWidth, QWidget *parent)
    : QWidget(parent), _sidebar(sidebar), _content(content), _show(showSidebar),
      _initial(sidebarWidth)
{
    _divider = new WendrelDivider([this](double dx) { drag(dx); }, {}, this);
    _sidebar->setParent(this);
    _content->setParent(this);
    _layout();
}

void WendrelSplitView::setShowSidebar(bool show)
{
    if (show == _show)
        return;
    _show = show;
    _layout();
}

void WendrelSplitView::setSidebarWidth(double width)
{
    _initial = width;
    if (!_side)
        _layout();
}

void WendrelSplitView::drag(double dx)
{
    if (!_show)
        return;
    // Starts from the width on screen, not the chosen one: with 400 chosen but 300 shown, a step
    // of -10 gives 290. Overshoot beyond a bound is dropped, so moving back takes effect at once.
    _side = clamp(_shown + dx, WendrelMetrics::SplitView::sidebarMin, _max);
    _layout();
}

void WendrelSplitView::_layout()
{
    const double w = width();
    // _max comes first, as _shown is clamped to it; both are refreshed even while the sidebar is
    // hidden.
    _max = clamp(WendrelMetrics::SplitView::sidebarShare * w, WendrelMetrics::SplitView::sidebarMin,
                 WendrelMetrics::SplitView::sidebarMax);
    _shown = clamp(chosenWidth(), WendrelMetrics::SplitView::sidebarMin, _max);
    _sidebar->setVisible(_show);
    _divider->setVisible(_show);
    if (!_show) {
        _content->setGeometry(0, 0, width(), height());
        return;
    }
    const int s = qRound(_shown);
    _sidebar->setGeometry(0, 0, s, height());
    _divider->setGeometry(s, 0, WendrelDivider::kWidth, height());
    // With 220 shown in a width of 1000, the divider starts at 220 and the content at 227, 773
    // wide.
    const int x = s + WendrelDivider::kWidth;
    _content->setGeometry(x, 0, qMax(0, width() - x), height());
}

void WendrelSplitView::resizeEvent(QResizeEvent *)
{
    // Fixes the initial width as the chosen one; from here on setSidebarWidth() no longer moves
    // anything. The constructor's own _layout() call does not do this.
    if (!_side)
        _side = _initial; // set the first time a layout needs it
    _layout();
}

QSize WendrelSplitView::sizeHint() const
{
    const QSize content = _content->sizeHint();
    return {int(chosenWidth()) + WendrelDivider::kWidth + qMax(400, content.width()),
            qMax(content.height(), _sidebar->sizeHint().height())};
}

QSize WendrelSplitView::minimumSizeHint() const
{
    return {0, 0};
}

// ---------------------------------------------------------------------------------------------
// Split pane

WendrelSplitPane::WendrelSplitPane(QWidget *list, QWidget *detail, double detailWidth,
                                   double minDetailWidth, QWidget *parent)
    : QWidget(parent), _list(list), _detail(detail), _initial(detailWidth),
      _minDetail(minDetailWidth)
{
    _divider = new WendrelDivider([this](double dx) { drag(dx); }, {}, this);
    _list->setParent(this);
    _detail->setParent(this);
    _layout();
}

void WendrelSplitPane::setDetailWidth(double width)
{
    _initial = width;
    if (!_w)
        _layout();
}

void WendrelSplitPane::setDetail(QWidget *detail)
{
    delete _detail;
    _detail = detail;
    _detail->setParent(this);
    _detail->show();
    _layout();
}

void WendrelSplitPane::drag(double dx)
{
    // The detail is on the right, so moving right narrows it: 360 shown and a step of +10 give
    // 350, if the bounds allow it.
    _w = clamp(_shown - dx, _minDetail, _max);
    _layout();
}

void WendrelSplitPane::_layout()
{
    const double w = width();
    _max = clamp(w - WendrelMetrics::SplitPane::listReserve, _minDetail,
                 WendrelMetrics::SplitPane::detailMax);
    _shown = clamp(chosenWidth(), _minDetail, _max);
    const int p = qRound(_shown);
    // In a width of 1000 with 360 shown, the list gets 633 and the detail starts at 640. Below a
    // width of 367 the list is 0 wide and the detail runs past the right edge.
    const int listW = qMax(0, width() - p - WendrelDivider::kWidth);
    _list->setGeometry(0, 0, listW, height());
    _divider->setGeometry(listW, 0, WendrelDivider::kWidth, height());
    _detail->setGeometry(listW + WendrelDivider::kWidth, 0, p, height());
}

void WendrelSplitPane::resizeEvent(QResizeEvent *)
{
    if (!_w)
        _w = _initial; // set the first time a layout needs it
    _layout();
}

QSize WendrelSplitPane::sizeHint() const
{
    return {int(chosenWidth()) + WendrelDivider::kWidth + 400,
            qMax(_list->sizeHint().height(), _detail->sizeHint().height())};
}

QSize WendrelSplitPane::minimumSizeHint() const
{
    return {0, 0};
}
