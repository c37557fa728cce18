/*
 * Draws a run of text, on one line or wrapped, and a one-pixel separator line. Setters that change
 * the text's measure call updateGeometry() so that layouts ask for the size again, then update()
 * to repaint. The style is resolved afresh for each measurement and paint, so no measured size is
 * stored.
 */
#include "wendrel_ui/src/label.h"

#include <QPainter>

#include <cmath>

WendrelLabel::WendrelLabel(const QString &text, WendrelTextRole style, QWidget *parent)
    : QWidget(parent), _text(text), _style(style)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void WendrelLabel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void WendrelLabel::setStyle(const WendrelTextRole &style)
{
    if (style == _style)
        return;
    _style = style;
    updateGeometry();
    update();
}

void WendrelLabel::setWrap(bool wrap)
{
    if (wrap == _wrap)
        return;
    _wrap = wrap;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wrap);
    // A wrapped label is as tall as its lines: a fixed policy would cap it at one line.
    policy.setVerticalPolicy(wrap ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void WendrelLabel::setAlignment(Qt::Alignment align)
{
    // Alignment moves the text inside the same box, so a repaint is enough.
    _align = align;
    update();
}

QSize WendrelLabel::sizeHint() const
{
    const WendrelTextStyle s = resolvedStyle();
    // A text 40.2 wide is rounded up to 41 and gets one spare pixel, 42 in all.
    return {int(std::ceil(wendrel::textWidth(_text, s))) + 1, s.lineBox()};
}

QSize WendrelLabel::minimumSizeHint() const
{
    const WendrelTextStyle s = resolvedStyle();
    // Wrapped text may be squeezed to any width; its height then comes from heightForWidth().
    if (_wrap)
        return {0, s.lineBox()};
    // A single line may shrink to 24 pixels, while a shorter text asks for no more than its own
    // width.
    return {qMin(sizeHint().width(), 24), s.lineBox()};
}

int WendrelLabel::heightForWidth(int width) const
{
    if (!_wrap)
        return resolvedStyle().lineBox();
    return wendrel::wrappedHeight(_text, resolvedStyle(), width);
}

void WendrelLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const WendrelTextStyle s = resolvedStyle();
    if (_wrap)
        wendrel::drawWrapped(p, rect(), _text, s, _align);
    else
        wendrel::drawText(p, rect(), _text, s, _align | Qt::AlignVCenter);
}

WendrelSeparatorLine::WendrelSeparatorLine(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent)
{
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
}

void WendrelSeparatorLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), WendrelTheme::of(this).separator);
}
