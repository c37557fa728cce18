#include "wendrel_ui/src/menu.h"

#include "wendrel_ui/src/focus.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Metrics.
constexpr int kEdge = 4;
constexpr double kMaxWidth = 360;
constexpr int kPanelPad = 4;
constexpr double kPanelRadius = 8;
constexpr double kShadowBlur = 16;
constexpr double kShadowDown = 6;
constexpr double kRowGlyph = 13;
constexpr double kRowGlyphGap = 6;
constexpr int kRowPadX = 8;
constexpr int kRowPadY = 4;
constexpr double kRowRadius = 4;
constexpr int kSelectPadX = 8;
constexpr int kSelectPadY = 5;
constexpr double kSelectRadius = 6;
constexpr double kSelectChevron = 11;
constexpr double kSelectGap = 6;
constexpr int kSelectDrop = 2;

int rowHeight(const QWidget *context)
{
    return WendrelText::body(context).lineBox() + 2 * kRowPadY;
}

double rowNaturalWidth(const WendrelMenuItem &item, const QWidget *context)
{
    double w = 2 * kRowPadX + wendrel::textWidth(item.label, WendrelText::body(context));
    if (item.icon)
        w += kRowGlyph + kRowGlyphGap;
    return std::ceil(w);
}

// One item, white on accent while the pointer is over it.
class MenuRow : public QWidget
{
public:
    MenuRow(const WendrelMenuItem &item, std::function<void()> choose, QWidget *parent)
        : QWidget(parent), _item(item), _choose(std::move(choose))
    {
        setAttribute(Qt::WA_Hover);
        setAccessibleName(item.label);
        setFixedHeight(rowHeight(this));
    }

    bool hovered = false;
    const WendrelMenuItem &item() const { return _item; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const WendrelPalette &palette = WendrelTheme::of(this);
        QColor ink = palette.text;
        if (hovered) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
            p.fillPath(shape, palette.accent);
            ink = WendrelKitColors::white();
        }
        double x = kRowPadX;
        if (_item.icon) {
            WendrelIcon::paint(p, *_item.icon, QPointF(x + kRowGlyph / 2, height() / 2.0),
                               kRowGlyph, ink);
            x += kRowGlyph + kRowGlyphGap;
        }
        wendrel::drawText(p, QRectF(x, 0, qMax(0.0, width() - kRowPadX - x), height()), _item.label,
                          WendrelText::body(this, ink));
    }
    void enterEvent(QEnterEvent *) override
    {
        // The pointer takes over from the keyboard's row.
        if (auto *layer = qobject_cast<WendrelMenuLayer *>(parentWidget()->parentWidget()))
            layer->setActiveRow(-1);
        hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        hovered = false;
        update();
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _choose();
    }

private:
    WendrelMenuItem _item;
    std::function<void()> _choose;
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
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius,
                             kPanelRadius);
        p.fillPath(shape, WendrelKitColors::menuPanel(palette));
        p.strokePath(shape, QPen(palette.separator, 1));
    }
};

} // namespace

WendrelMenuLayer::WendrelMenuLayer(QWidget *window, std::vector<WendrelMenuItem> items,
                                   QPoint position, double minWidth)
    : QWidget(window), _window(window), _items(std::move(items)), _position(position),
      _minWidth(minWidth)
{
    setObjectName(QStringLiteral("wendrel-menu"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    _previousFocus = QApplication::focusWidget();
    _panel = new MenuPanel(this);
    _panel->setAccessibleName(QStringLiteral("menu"));
    auto *shadow = new QGraphicsDropShadowEffect(_panel);
    shadow->setColor(WendrelKitColors::menuShadow());
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, kShadowDown);
    _panel->setGraphicsEffect(shadow);
    for (size_t i = 0; i < _items.size(); ++i) {
        auto *row = new MenuRow(
            _items[i], [this, i] { choose(int(i)); }, _panel);
        _rows.push_back(row);
    }
    window->installEventFilter(this);
    _place();
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

WendrelMenuLayer::~WendrelMenuLayer()
{
    if (_window)
        _window->removeEventFilter(this);
}

QWidget *WendrelMenuLayer::row(int index) const
{
    return index >= 0 && index < rowCount() ? _rows[size_t(index)] : nullptr;
}

void WendrelMenuLayer::_place()
{
    setGeometry(0, 0, _window->width(), _window->height());
    double natural = 0;
    for (const auto &item : _items)
        natural = qMax(natural, rowNaturalWidth(item, this));
    const int w = int(std::ceil(qMin(qMax(natural + 2 * kPanelPad, _minWidth), kMaxWidth)));
    const int rh = rowHeight(this);
    const int h = int(_rows.size()) * rh + 2 * kPanelPad;
    const int W = width();
    const int H = height();
    const int x = qBound(kEdge, _position.x(), qMax(kEdge, W - w - kEdge));
    const int y = qBound(kEdge, _position.y(), qMax(kEdge, H - h - kEdge));
    _panel->setGeometry(x, y, w, h);
    for (size_t i = 0; i < _rows.size(); ++i)
        _rows[i]->setGeometry(kPanelPad, kPanelPad + int(i) * rh, w - 2 * kPanelPad, rh);
}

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
    if (_closing || index < 0 || index >= int(_items.size()))
        return;
    const auto action = _items[size_t(index)].action;
    close();
    if (action)
        action();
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
    event->accept();
    if (!_panel->geometry().contains(event->position().toPoint()))
        close();
}

void WendrelMenuLayer::setActiveRow(int index)
{
    _active = index >= 0 && index < rowCount() ? index : -1;
    for (size_t i = 0; i < _rows.size(); ++i) {
        auto *row = static_cast<MenuRow *>(_rows[i]);
        const bool on = int(i) == _active;
        if (row->hovered != on) {
            row->hovered = on;
            row->update();
        }
    }
}

void WendrelMenuLayer::keyPressEvent(QKeyEvent *event)
{
    event->accept(); // modal: keys go no further
    const int n = rowCount();
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Down:
        setActiveRow(_active < 0 ? 0 : qMin(n - 1, _active + 1));
        return;
    case Qt::Key_Up:
        setActiveRow(_active < 0 ? n - 1 : qMax(0, _active - 1));
        return;
    case Qt::Key_Home:
    case Qt::Key_PageUp:
        setActiveRow(0);
        return;
    case Qt::Key_End:
    case Qt::Key_PageDown:
        setActiveRow(n - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (_active >= 0)
            choose(_active);
        return;
    default:
        break;
    }
    // A letter moves to the next row whose label starts with it.
    const QString typed = event->text().trimmed();
    if (typed.size() == 1 && typed.at(0).isPrint()) {
        for (int step = 1; step <= n; ++step) {
            const int i = ((_active < 0 ? -1 : _active) + step) % n;
            if (_items[size_t(i)].label.startsWith(typed, Qt::CaseInsensitive)) {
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
    return QWidget::eventFilter(watched, event);
}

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
    setAccessibleDescription(shownText());
}

void WendrelSelect::setOptions(Options options)
{
    _options = std::move(options);
    setAccessibleDescription(shownText());
    update();
}

void WendrelSelect::setValue(std::optional<QString> value)
{
    _value = std::move(value);
    setAccessibleDescription(shownText());
    update();
}

void WendrelSelect::setOnChanged(std::function<void(const QString &)> onChanged)
{
    _onChanged = std::move(onChanged);
}

bool WendrelSelect::showsPlaceholder() const
{
    if (!_value)
        return true;
    for (const auto &o : _options) {
        if (o.first == *_value)
            return false;
    }
    return true;
}

QString WendrelSelect::shownText() const
{
    if (_value) {
        for (const auto &o : _options) {
            if (o.first == *_value)
                return o.second;
        }
    }
    return _placeholder;
}

QSize WendrelSelect::sizeHint() const
{
    return {_width, WendrelText::body(this).lineBox() + 2 * kSelectPadY};
}

void WendrelSelect::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const WendrelPalette &palette = WendrelTheme::of(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSelectRadius,
                         kSelectRadius);
    p.fillPath(shape, palette.controlBackground);
    p.strokePath(shape, QPen(palette.separator, 1));
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kSelectRadius - 1,
                            kSelectRadius - 1);
        p.strokePath(ring, QPen(palette.accent, 2));
    }
    const double chevronX = width() - kSelectPadX - kSelectChevron;
    const WendrelTextStyle style = WendrelText::body(
        this, showsPlaceholder() ? std::optional<QColor>(palette.tertiaryText) : std::nullopt);
    wendrel::drawText(p, QRectF(kSelectPadX, 0, chevronX - kSelectGap - kSelectPadX, height()),
                      shownText(), style);
    WendrelIcon::paint(p, WendrelGlyph::chevronDown,
                       QPointF(chevronX + kSelectChevron / 2, height() / 2.0), kSelectChevron,
                       palette.secondaryText);
}

void WendrelSelect::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void WendrelSelect::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const bool altDown = key == Qt::Key_Down && (event->modifiers() & Qt::AltModifier);
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter || altDown) {
        event->accept();
        if (WendrelMenuLayer *menu = open()) {
            // From the keyboard the current choice is the row to start from.
            int current = 0;
            for (int i = 0; i < _options.size(); ++i) {
                if (_value && _options[i].first == *_value)
                    current = i;
            }
            menu->setActiveRow(current);
        }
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

WendrelMenuLayer *WendrelSelect::open()
{
    std::vector<WendrelMenuItem> items;
    QPointer<WendrelSelect> self(this);
    for (const auto &o : std::as_const(_options)) {
        const QString value = o.first;
        WendrelMenuItem item{o.second, [self, value] {
                                 if (!self)
                                     return;
                                 if (self->_onChanged)
                                     self->_onChanged(value);
                                 emit self->changed(value);
                             }};
        if (_value && *_value == value)
            item.icon = WendrelGlyph::checkmark;
        items.push_back(std::move(item));
    }
    const QPoint corner = mapTo(window(), QPoint(0, height() + kSelectDrop));
    return showWendrelMenu(this, std::move(items), corner, width());
}
