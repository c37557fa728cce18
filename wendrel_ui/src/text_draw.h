#pragma once

#include "wendrel_ui/src/text_style.h"

#include <QRectF>
#include <QString>
#include <Qt>

class QPainter;

// Text drawing helpers shared by the kit's views.
namespace wendrel {
// Width of `text` in `style`, in logical pixels.
double textWidth(const QString &text, const WendrelTextStyle &style);
// Draws `text` on one line inside `box`, vertically centred in its line box; elided with "…"
// when it does not fit. Returns the rectangle actually covered by the glyphs' advance.
QRectF drawText(QPainter &painter, const QRectF &box, const QString &text,
                const WendrelTextStyle &style, Qt::Alignment align = Qt::AlignLeft);
// Height needed to draw `text` wrapped at `width` with the style's line height.
int wrappedHeight(const QString &text, const WendrelTextStyle &style, double width);
// Draws `text` wrapped at box.width(), lines spaced by the style's line box.
void drawWrapped(QPainter &painter, const QRectF &box, const QString &text,
                 const WendrelTextStyle &style, Qt::Alignment align = Qt::AlignLeft);

} // namespace wendrel
