/*
 * Draws short toned labels as rounded badges, and message banners with an optional action button.
 * The badge's measuring and painting are free functions, so other views can draw a badge without
 * creating a widget; WendrelBadge is a thin widget over them. The banner paints just its
 * background and border, leaving the text to a child label. In both, the tone picks the ink, and
 * the fill is that ink at a reduced alpha resolved against the current palette.
 */
#include "wendrel_ui/src/badge.h"

#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/metrics.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

WendrelTextStyle badgeStyle(WendrelTone tone, const QWidget *context)
{
    return WendrelTextRole::caption(tone)
        .withWeight(WendrelMetrics::Badge::weight)
        .resolve(context);
}

} // namespace

namespace wendrel {

// Measures with the neutral tone whatever tone is painted later, so the size depends on the text
// and context alone. The text width is rounded up before padding: 30.2 counts as 31.
QSizeF badgeSize(const QString &text, const QWidget *context)
{
    const WendrelTextStyle s = badgeStyle(WendrelTone::neutral, context);
    return {std::ceil(textWidth(text, s)) + 2 * WendrelMetrics::Badge::padX,
            s.lineBox() + 2 * WendrelMetrics::Badge::padY};
}

void paintBadge(QPainter &painter, const QRectF &box, const QString &text, WendrelTone tone,
                const QWidget *context)
{
    const WendrelPalette &p = WendrelTheme::of(context);
    // The caller's painter gets its render hints back at restore.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, WendrelMetrics::Badge::radius, WendrelMetrics::Badge::radius);
    painter.fillPath(shape,
                     WendrelInk(tone).withAlpha(WendrelMetrics::Badge::fillAlpha).resolve(p));
    drawText(painter,
             box.adjusted(WendrelMetrics::Badge::padX, WendrelMetrics::Badge::padY,
                          -WendrelMetrics::Badge::padX, -WendrelMetrics::Badge::padY),
             text, badgeStyle(tone, context));
    painter.restore();
}

} // namespace wendrel

WendrelBadge::WendrelBadge(const QString &text, WendrelTone tone, QWidget *parent)
    : QWidget(parent), _text(text), _tone(tone)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void WendrelBadge::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(text);
    // New text can change the size hint, so the layout must be told before the repaint.
    updateGeometry();
    update();
}

void WendrelBadge::setTone(WendrelTone tone)
{
    _tone = tone;
    // No updateGeometry here, as badgeSize takes no tone.
    update();
}

QSize WendrelBadge::sizeHint() const
{
    return wendrel::badgeSize(_text, this).toSize();
}

void WendrelBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QSizeF s = wendrel::badgeSize(_text, this);
    // Centres the badge vertically and caps its width at the widget's: a badge 18 high in a widget
    // 24 high starts at y = 3. When space is short the box narrows, so its right rounded end still
    // shows.
    const QRectF box(0, (height() - s.height()) / 2, qMin(s.width(), double(width())), s.height());
    wendrel::paintBadge(p, box, _text, _tone, this);
}

WendrelBanner::WendrelBanner(const QString &message, WendrelTone tone, WendrelButton *action,
                             QWidget *parent)
    : QWidget(parent), _tone(tone), _action(action)
{
    // Not fixed vertically: a long message wraps and the banner grows with it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(WendrelMetrics::Banner::padX, WendrelMetrics::Banner::padY,
                            WendrelMetrics::Banner::padX, WendrelMetrics::Banner::padY);
    row->setSpacing(WendrelMetrics::Banner::gap);
    _message = new WendrelLabel(message, WendrelTextRole::body(tone), this);
    _message->setWrap(true);
    _message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(_message, 1);
    if (action) {
        // The banner takes over the button through Qt parenting; a null action leaves the message
        // alone in the row.
        action->setParent(this);
        row->addWidget(action, 0, Qt::AlignVCenter);
    }
    setAccessibleName(message);
}

QString WendrelBanner::message() const
{
    return _message->text();
}

void WendrelBanner::setMessage(const QString &message)
{
    _message->setText(message);
    setAccessibleName(message);
}

void WendrelBanner::setTone(WendrelTone tone)
{
    _tone = tone;
    // The label keeps its own text style, so it needs the new tone as well as the background does.
    _message->setStyle(WendrelTextRole::body(tone));
    update();
}

void WendrelBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const WendrelPalette &palette = WendrelTheme::of(this);
    QPainterPath shape;
    // The 1-wide pen straddles the path, so the half-unit inset keeps the whole border inside the
    // widget: at width 200 the path runs from 0.5 to 199.5 and the stroke covers 0 to 200.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                         WendrelMetrics::Banner::radius, WendrelMetrics::Banner::radius);
    p.fillPath(shape,
               WendrelInk(_tone).withAlpha(WendrelMetrics::Banner::fillAlpha).resolve(palette));
    p.strokePath(
        shape,
        QPen(WendrelInk(_tone).withAlpha(WendrelMetrics::Banner::borderAlpha).resolve(palette), 1));
}
