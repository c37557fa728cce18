/*
 * Draws a row of labelled segments on a rounded track and turns clicks and keys into reported
 * choices. A choice ends in _choose, which only reports the value; _value, and with it the thumb,
 * changes when the caller answers with setValue. Painting, hit testing and the slide all take
 * their rectangles from segmentRect, so they agree on where a segment lies. While the slide runs,
 * thumbRect returns the animated rectangle, otherwise that of the selected segment.
 */
#include "wendrel_ui/src/switch_segmented.h"

#include "wendrel_ui/src/focus.h"
#include "wendrel_ui/src/metrics.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

WendrelSegmented::WendrelSegmented(Segments segments, std::optional<QString> value, QWidget *parent)
    : QWidget(parent), _segments(std::move(segments)), _value(std::move(value)),
      _slide(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _slide->setDuration(WendrelMetrics::Segmented::slideMs);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setAccessibleName(QStringLiteral("segments"));
    setFocusPolicy(Qt::TabFocus);
}

void WendrelSegmented::setSegments(Segments segments)
{
    _segments = std::move(segments);
    // A running slide heads for a rectangle worked out from the old segments. Once it is stopped,
    // thumbRect falls back to the selected segment of the new list.
    _slide->stop();
    updateGeometry();
    update();
}

void WendrelSegmented::setValue(std::optional<QString> value)
{
    if (value == _value)
        return;
    // Read before _value changes, as thumbRect depends on it. In the middle of a slide this is the
    // animated rectangle, so a second change goes on from where the thumb is drawn.
    const QRectF from = thumbRect();
    _value = std::move(value);
    const int to = selectedIndex();
    _slide->stop();
    // The thumb slides only when it has a place to start from, a segment to reach and a visible
    // widget. Otherwise the update below draws it at its new place at once.
    if (!from.isEmpty() && to >= 0 && isVisible()) {
        _slide->setStartValue(from);
        _slide->setEndValue(QRectF(segmentRect(to)));
        _slide->start();
    }
    update();
}

void WendrelSegmented::setOnChanged(std::function<void(const QString &)> onChanged)
{
    _onChanged = std::move(onChanged);
}

int WendrelSegmented::selectedIndex() const
{
    if (!_value)
        return -1;
    for (int i = 0; i < _segments.size(); ++i) {
        if (_segments[i].first == *_value)
            return i;
    }
    return -1;
}

int WendrelSegmented::_segmentWidth() const
{
    const WendrelTextStyle style = WendrelText::body(this);
    double w = 0;
    for (const auto &s : _segments)
        w = qMax(w, wendrel::textWidth(s.second, style));
    // The widest label sets the width of every segment: a widest label of 40.2 px counts as 41,
    // plus the padding on both sides.
    return int(std::ceil(w)) + 2 * WendrelMetrics::Segmented::labelPadX;
}

QRect WendrelSegmented::segmentRect(int index) const
{
    const int w = _segmentWidth();
    return QRect(WendrelMetrics::Segmented::trackInset + index * w,
                 WendrelMetrics::Segmented::trackInset, w,
                 height() - 2 * WendrelMetrics::Segmented::trackInset);
}

QRectF WendrelSegmented::thumbRect() const
{
    if (_slide->state() == QAbstractAnimation::Running)
        return _slide->currentValue().toRectF();
    const int i = selectedIndex();
    return i >= 0 ? QRectF(segmentRect(i)) : QRectF();
}

QSize WendrelSegmented::sizeHint() const
{
    const int h =
        qMax(WendrelMetrics::Segmented::minHeight,
             WendrelText::body(this).lineBox() + 2 * WendrelMetrics::Segmented::labelPadY);
    return {int(_segments.size()) * _segmentWidth() + 2 * WendrelMetrics::Segmented::trackInset,
            h + 2 * WendrelMetrics::Segmented::trackInset};
}

void WendrelSegmented::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const WendrelPalette &palette = WendrelTheme::of(this);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), WendrelMetrics::Segmented::trackRadius,
                         WendrelMetrics::Segmented::trackRadius);
    p.fillPath(track, palette.pressedFill);
    const QRectF thumb = thumbRect();
    if (!thumb.isEmpty()) {
        QPainterPath shape;
        shape.addRoundedRect(thumb, WendrelMetrics::Segmented::thumbRadius,
                             WendrelMetrics::Segmented::thumbRadius);
        p.fillPath(shape, WendrelKitColors::segmentThumb(palette));
        p.strokePath(shape, QPen(palette.separator, 0.5));
    }
    const WendrelTextStyle style = WendrelText::body(this);
    for (int i = 0; i < _segments.size(); ++i) {
        const QRect r = segmentRect(i);
        wendrel::drawText(p,
                          QRectF(r).adjusted(WendrelMetrics::Segmented::labelPadX,
                                             WendrelMetrics::Segmented::labelPadY,
                                             -WendrelMetrics::Segmented::labelPadX,
                                             -WendrelMetrics::Segmented::labelPadY),
                          _segments[i].second, style, Qt::AlignHCenter);
    }
    if (_focusShown) {
        // A pen is centred on its path, so moving the path in by half the pen's width keeps the
        // whole ring inside the widget.
        const double inset = WendrelMetrics::Segmented::focusRing / 2;
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                            WendrelMetrics::Segmented::trackRadius - inset,
                            WendrelMetrics::Segmented::trackRadius - inset);
        p.strokePath(ring, QPen(palette.accent, WendrelMetrics::Segmented::focusRing));
    }
}

void WendrelSegmented::mousePressEvent(QMouseEvent *event)
{
    _pressed = -1;
    // Any button records the segment under it; the release checks for the left button and for the
    // same segment, so dragging off a segment cancels the choice.
    for (int i = 0; i < _segments.size(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint()))
            _pressed = i;
    }
    event->accept();
}

void WendrelSegmented::mouseReleaseEvent(QMouseEvent *event)
{
    const int pressed = _pressed;
    _pressed = -1;
    if (event->button() != Qt::LeftButton || pressed < 0 ||
        !segmentRect(pressed).contains(event->position().toPoint()))
        return; // a report without a value is ignored
    _choose(pressed);
}

void WendrelSegmented::_choose(int index)
{
    // A copy, because the callback may call setSegments and replace the pair the value came from,
    // while the signal below still needs it.
    const QString value = _segments[index].first;
    if (_onChanged)
        _onChanged(value);
    emit changed(value);
}

void WendrelSegmented::keyPressEvent(QKeyEvent *event)
{
    const int n = int(_segments.size());
    const int current = selectedIndex();
    int target = -1;
    switch (event->key()) {
    case Qt::Key_Left:
        // With nothing selected both arrows choose the first segment. With three segments and the
        // last one current, Right gives min(2, 3) = 2, which equals current and so reports
        // nothing.
        target = current < 0 ? 0 : qMax(0, current - 1);
        break;
    case Qt::Key_Right:
        target = current < 0 ? 0 : qMin(n - 1, current + 1);
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = n - 1;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // At either end the arrow stays put and reports nothing.
    if (target >= 0 && target != current)
        _choose(target);
}

void WendrelSegmented::focusInEvent(QFocusEvent *event)
{
    // A refused focus returns before the ring flag is touched, so the ring does not appear for it.
    if (wendrel::refuseAutomaticFocus(this, event))
        return;
    QWidget::focusInEvent(event);
    _focusShown = event->reason() != Qt::MouseFocusReason;
    update();
}

void WendrelSegmented::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (event->reason() == Qt::ActiveWindowFocusReason)
        return; // the focus comes back when the window does
    _focusShown = false;
    update();
}
