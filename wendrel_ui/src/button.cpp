/*
 * Draws a spinning busy indicator and a push button that can show the same spinner in place of its
 * glyph. Each widget owns an endless 0 to 1 animation whose ticks only request a repaint; the
 * paint code then reads the current value as the rotation phase. The button's enabled state, focus
 * policy, cursor, accessible name and spinner are derived together in _sync from the action, the
 * busy flag, the label and the glyph, so a setter that changes one of these must call it. Pointer
 * and focus handlers keep the _hovered, _pressed and _focusShown flags, which the colour methods
 * and paintEvent turn into the look. The width sums in sizeHint and paintEvent must stay the same,
 * or the content no longer fits its padding.
 */
#include "wendrel_ui/src/button.h"

#include "wendrel_ui/src/metrics.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

// The animation is returned stopped and is a child of its owner, which deletes it. The owner is
// also the connection's context, so no tick reaches it after its destruction.
QVariantAnimation *makeSpin(QWidget *owner)
{
    auto *spin = new QVariantAnimation(owner);
    spin->setStartValue(0.0);
    spin->setEndValue(1.0);
    spin->setDuration(WendrelMetrics::Button::spinPeriodMs);
    // A loop count of -1 repeats until stop() is called, so each owner has to stop it when hidden.
    spin->setLoopCount(-1);
    QObject::connect(spin, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
    return spin;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Activity indicator

WendrelActivityIndicator::WendrelActivityIndicator(double radius, QWidget *parent)
    : QWidget(parent), _radius(radius), _spin(makeSpin(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("busy"));
}

// The ink is kept unresolved and turned into a colour in paintEvent, against the theme in force at
// that moment.
void WendrelActivityIndicator::setColor(WendrelInk color)
{
    _color = color;
    update();
}

QSize WendrelActivityIndicator::sizeHint() const
{
    // Rounded up so that a fractional radius is not clipped: radius 7.25 gives 14.5 and a side of
    // 15.
    const int side = int(std::ceil(_radius * 2));
    return {side, side};
}

void WendrelActivityIndicator::paint(QPainter &painter, const QPointF &center, double radius,
                                     double phase, const QColor &color)
{
    // WendrelButton goes on to draw its label with the same painter, so the moved origin and the
    // pen must not leak out.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(center);
    // The phase moves in whole spokes. With 8 spokes, phase 0.3 gives 2.4 and lead 2; phase 1.0
    // gives 8, which the remainder wraps to 0.
    const int lead = int(std::floor(phase * WendrelMetrics::Button::spinnerSpokes)) %
                     WendrelMetrics::Button::spinnerSpokes;
    // The line scales with the radius but never gets thinner than 1.2: radius 10 gives 2.2, radius
    // 5 would give 1.1 and is raised.
    const double width = qMax(1.2, radius * 0.22);
    for (int i = 0; i < WendrelMetrics::Button::spinnerSpokes; ++i) {
        // Counts how many steps ago the lead was at this spoke. Adding the spoke count keeps the
        // remainder from going negative: with 8 spokes and lead 2, spoke 2 has age 0 and spoke 3
        // has (2 - 3 + 8) % 8 = 7, the oldest.
        const int age = (lead - i + WendrelMetrics::Button::spinnerSpokes) %
                        WendrelMetrics::Button::spinnerSpokes;
        QColor c = color;
        // Multiplies the colour's own alpha, so a faded disabled foreground stays faded. With 8
        // spokes the factor falls from 1.0 at age 0 to 0.3 at age 7.
        c.setAlphaF(float(color.alphaF() *
                          (1.0 - 0.8 * age / double(WendrelMetrics::Button::spinnerSpokes))));
        QPen pen(c, width, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top; since y grows downwards, higher spokes
        // follow clockwise.
        const double a = 2 * M_PI * i / WendrelMetrics::Button::spinnerSpokes - M_PI / 2;
        const QPointF dir(std::cos(a), std::sin(a));
        // The outer end stops half a line width short so that the round cap ends at the radius:
        // for radius 10 the line runs from 5 to 8.9 and the cap reaches 10.
        painter.drawLine(dir * radius * 0.5, dir * (radius - width / 2));
    }
    painter.restore();
}

void WendrelActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QRectF(rect()).center(), _radius, _spin->currentValue().toDouble(),
          _color.resolve(WendrelTheme::of(this)));
}

// Ticks run only between show and hide, so a hidden indicator causes no repaint requests.
void WendrelActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _spin->start();
}

void WendrelActivityIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _spin->stop();
}

// ---------------------------------------------------------------------------------------------
// Button

WendrelButton::WendrelButton(const QString &label, QWidget *parent)
    : QAbstractButton(parent), _label(label), _spin(makeSpin(this))
{
    // A fixed policy makes layouts hold the button at its sizeHint, so setters that change the
    // size must call updateGeometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // Mouse, Space and Return all end in clicked, which makes this the one place that runs the
    // action. Calling an empty std::function would throw, hence the test.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onPressed && !_busy)
            _onPressed();
    });
    // There is no action yet, so the button starts disabled.
    _sync();
}

WendrelButton::WendrelButton(const QString &label, WendrelButtonKind kind,
                             std::function<void()> onPressed, QWidget *parent)
    : WendrelButton(label, parent)
{
    // A delegating constructor cannot initialise members itself, so the kind is assigned here;
    // setOnPressed then enables the button if the action is not empty.
    _kind = kind;
    setOnPressed(std::move(onPressed));
}

void WendrelButton::setLabel(const QString &label)
{
    if (label == _label)
        return;
    _label = label;
    _sync();
    updateGeometry();
    update();
}

void WendrelButton::setGlyph(std::optional<WendrelGlyph> glyph)
{
    _glyph = glyph;
    _sync();
    updateGeometry();
    update();
}

// Replacing the action with an empty function disables the button. No update() is needed, because
// Qt repaints a widget whose enabled state changes.
void WendrelButton::setOnPressed(std::function<void()> onPressed)
{
    _onPressed = std::move(onPressed);
    _sync();
}

// The kind affects colours and border but not the size, so a repaint is enough.
void WendrelButton::setKind(WendrelButtonKind kind)
{
    _kind = kind;
    update();
}

void WendrelButton::setCompact(bool compact)
{
    _compact = compact;
    updateGeometry();
    update();
}

// Going busy keeps the stored action, so clearing the flag enables the button again. The geometry
// changes too, because the spinner takes the glyph's place.
void WendrelButton::setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    _sync();
    updateGeometry();
    update();
}

// Brings all derived state in line with _onPressed, _busy, _label and _glyph. A setEnabled call
// from outside lasts only until the next run of this.
void WendrelButton::_sync()
{
    const bool enabled = _onPressed && !_busy;
    setEnabled(enabled);
    // Tab reaches an enabled button; a click never moves the focus to it.
    setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
    if (enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    // Drops a press still in progress, for example when setBusy(true) arrives between press and
    // release, so the pressed look does not return once the button is enabled.
    if (!enabled) {
        _pressed = false;
        setDown(false);
    }
    setAccessibleName(!_label.isEmpty() ? _label
                                        : (_glyph ? WendrelIcon::name(*_glyph) : QString()));
    // Setters may run before the button is shown; showEvent starts the spinner in that case.
    if (_busy && isVisible())
        _spin->start();
    else
        _spin->stop();
}

// Hover and press are dropped on a disabled button, the focus ring is not. Later real events
// overwrite these flags.
void WendrelButton::preview(bool hovered, bool pressed, bool focusShown)
{
    _hovered = hovered && isEnabled();
    _pressed = pressed && isEnabled();
    _focusShown = focusShown;
    update();
}

QColor WendrelButton::fillColor() const
{
    const WendrelPalette &p = WendrelTheme::of(this);
    switch (_kind) {
    case WendrelButtonKind::primary:
        return p.accent;
    case WendrelButtonKind::secondary:
    case WendrelButtonKind::destructive:
        return p.controlBackground;
    case WendrelButtonKind::plain:
        return Qt::transparent;
    }
    return Qt::transparent;
}

// An invalid colour means no overlay, which paintEvent tests for. A press wins over a hover, and
// _hovered may stay set while the button is disabled, so the enabled test comes first.
QColor WendrelButton::overlayColor() const
{
    if (!isEnabled() || !(_hovered || _pressed))
        return QColor();
    const WendrelPalette &p = WendrelTheme::of(this);
    if (_kind == WendrelButtonKind::primary)
        return WendrelKitColors::primaryOverlay(_pressed);
    return _pressed ? p.pressedFill : p.hoverFill;
}

QColor WendrelButton::foregroundColor() const
{
    const WendrelPalette &p = WendrelTheme::of(this);
    QColor c;
    switch (_kind) {
    case WendrelButtonKind::primary:
        c = WendrelKitColors::white();
        break;
    case WendrelButtonKind::secondary:
        c = p.text;
        break;
    case WendrelButtonKind::destructive:
        c = p.danger;
        break;
    case WendrelButtonKind::plain:
        c = p.accent;
        break;
    }
    // Replaces the alpha rather than multiplying it. A busy button is disabled too, so its spinner
    // and label are faded as well.
    if (!isEnabled())
        c.setAlphaF(float(WendrelMetrics::Button::disabledAlpha));
    return c;
}

QSize WendrelButton::sizeHint() const
{
    const WendrelTextStyle style = WendrelText::body(this);
    double w = 0;
    double h = style.lineBox();
    // The spinner wins over the glyph, and its gap is counted even without a label; the glyph's
    // gap is counted only with one. paintEvent follows the same rules.
    if (_busy) {
        w += WendrelMetrics::Button::spinnerRadius * 2 + WendrelMetrics::Button::spinnerGap;
        h = qMax(h, WendrelMetrics::Button::spinnerRadius * 2);
    } else if (_glyph) {
        w += WendrelMetrics::Button::glyphSize +
             (_label.isEmpty() ? 0 : WendrelMetrics::Button::glyphGap);
        h = qMax(h, WendrelMetrics::Button::glyphSize);
    }
    if (!_label.isEmpty())
        w += wendrel::textWidth(_label, style);
    const int padX = _compact ? WendrelMetrics::Button::compactPadX : WendrelMetrics::Button::padX;
    const int padY = _compact ? WendrelMetrics::Button::compactPadY : WendrelMetrics::Button::padY;
    // The content is rounded up before the padding is added: a width of 40.2 with a padding of 10
    // gives 41 + 20 = 61.
    return {int(std::ceil(w)) + 2 * padX, int(std::ceil(h)) + 2 * padY};
}

void WendrelButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const WendrelPalette &palette = WendrelTheme::of(this);
    const QRectF r = QRectF(rect());
    QPainterPath shape;
    // The half-pixel inset centres the 1-wide separator line on the outermost pixel row, so it
    // covers 0 to 1 and is not cut off.
    shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), WendrelMetrics::Button::radius,
                         WendrelMetrics::Button::radius);
    p.fillPath(shape, fillColor());
    const QColor overlay = overlayColor();
    if (overlay.isValid())
        p.fillPath(shape, overlay);
    // The focus ring replaces the separator border. Its path is inset by half its width, so a ring
    // 2 wide covers 0 to 2, and the corner radius shrinks by the same amount to stay concentric.
    if (_focusShown) {
        QPainterPath ring;
        ring.addRoundedRect(
            r.adjusted(
                WendrelMetrics::Button::focusBorder / 2, WendrelMetrics::Button::focusBorder / 2,
                -WendrelMetrics::Button::focusBorder / 2, -WendrelMetrics::Button::focusBorder / 2),
            WendrelMetrics::Button::radius - WendrelMetrics::Button::focusBorder / 2,
            WendrelMetrics::Button::radius - WendrelMetrics::Button::focusBorder / 2);
        p.strokePath(ring, QPen(palette.accent, WendrelMetrics::Button::focusBorder));
        if (_kind == WendrelButtonKind::primary) {
            // An accent ring vanishes on an accent fill: a line in the label's colour just
            // inside it shows where the focus is.
            const double in =
                WendrelMetrics::Button::focusBorder + WendrelMetrics::Button::focusInner / 2;
            QPainterPath inner;
            inner.addRoundedRect(r.adjusted(in, in, -in, -in), WendrelMetrics::Button::radius - in,
                                 WendrelMetrics::Button::radius - in);
            p.strokePath(inner, QPen(foregroundColor(), WendrelMetrics::Button::focusInner));
        }
    } else if (_kind == WendrelButtonKind::secondary || _kind == WendrelButtonKind::destructive) {
        p.strokePath(shape, QPen(palette.separator, 1));
    }

    // Content: one centred run.
    const QColor fg = foregroundColor();
    const WendrelTextStyle style = WendrelText::body(this, fg);
    double w = 0;
    if (_busy)
        w += WendrelMetrics::Button::spinnerRadius * 2 + WendrelMetrics::Button::spinnerGap;
    else if (_glyph)
        w += WendrelMetrics::Button::glyphSize +
             (_label.isEmpty() ? 0 : WendrelMetrics::Button::glyphGap);
    const double textW = _label.isEmpty() ? 0 : wendrel::textWidth(_label, style);
    w += textW;
    // Spare room is split evenly: content 60 wide in a button of 100 starts at 20. From here on x
    // advances past each piece drawn.
    double x = (r.width() - w) / 2;
    const double cy = r.height() / 2;
    if (_busy) {
        WendrelActivityIndicator::paint(p, QPointF(x + WendrelMetrics::Button::spinnerRadius, cy),
                                        WendrelMetrics::Button::spinnerRadius,
                                        _spin->currentValue().toDouble(), fg);
        x += WendrelMetrics::Button::spinnerRadius * 2 + WendrelMetrics::Button::spinnerGap;
    } else if (_glyph) {
        WendrelIcon::paint(p, *_glyph, QPointF(x + WendrelMetrics::Button::glyphSize / 2, cy),
                           WendrelMetrics::Button::glyphSize, fg);
        x += WendrelMetrics::Button::glyphSize +
             (_label.isEmpty() ? 0 : WendrelMetrics::Button::glyphGap);
    }
    // The text box gets one unit more than the measured width but never passes the button's right
    // edge.
    if (!_label.isEmpty())
        wendrel::drawText(p, QRectF(x, 0, qMin(textW + 1, r.width() - x), r.height()), _label,
                          style);
}

void WendrelButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (isEnabled() && !_hovered) {
        _hovered = true;
        update();
    }
}

// There is no enabled test here, unlike in enterEvent: a button disabled under the pointer must
// still forget the hover when the pointer leaves.
void WendrelButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (_hovered) {
        _hovered = false;
        update();
    }
}

void WendrelButton::mousePressEvent(QMouseEvent *event)
{
    QAbstractButton::mousePressEvent(event);
    if (isEnabled() && event->button() == Qt::LeftButton) {
        _pressed = true;
        update();
    }
}

// The flag is cleared first because the base class emits clicked and so runs the action inside
// this call; the action then sees the released state.
void WendrelButton::mouseReleaseEvent(QMouseEvent *event)
{
    _pressed = false;
    update();
    QAbstractButton::mouseReleaseEvent(event);
}

// Adds Return and Enter; Space is left to QAbstractButton.
void WendrelButton::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void WendrelButton::focusInEvent(QFocusEvent *event)
{
    // Must come first: a refused focus has already been given back, so neither the base class nor
    // the ring may react to it.
    if (wendrel::refuseAutomaticFocus(this, event))
        return;
    QAbstractButton::focusInEvent(event);
    // Only keyboard traversal (and the window regaining a focus that came that way) shows it.
    const bool shown = event->reason() != Qt::MouseFocusReason;
    if (shown != _focusShown) {
        _focusShown = shown;
        update();
    }
}

void WendrelButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason)
        return; // the focus comes back when the window does
    if (_focusShown) {
        _focusShown = false;
        update();
    }
}

// Disabling a parent widget also disables the button without passing through _sync, so the press
// is dropped here too.
void WendrelButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        _pressed = false;
        update();
    }
}

// Covers a button that became busy while hidden, when _sync left the spinner stopped.
void WendrelButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    if (_busy)
        _spin->start();
}

void WendrelButton::hideEvent(QHideEvent *event)
{
    QAbstractButton::hideEvent(event);
    _spin->stop();
}
