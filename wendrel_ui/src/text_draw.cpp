/*
 * Measures and paints text in a WendrelTextStyle, as one elided line or wrapped over several. Both
 * forms space text by the style's line box instead of the font's own height, and centre the font's
 * height inside that box. Wrapped measuring and wrapped painting go through the same layout
 * helper, so at equal widths the height reported matches the lines drawn.
 */
#include "wendrel_ui/src/text_draw.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace wendrel {

double textWidth(const QString &text, const WendrelTextStyle &style)
{
    return QFontMetricsF(style.font).horizontalAdvance(text);
}

QRectF drawText(QPainter &painter, const QRectF &box, const QString &text,
                const WendrelTextStyle &style, Qt::Alignment align)
{
    const QFontMetricsF fm(style.font);
    QString shown = text;
    double w = fm.horizontalAdvance(shown);
    // The tolerance keeps a box sized from textWidth() from eliding its own text through rounding:
    // a width of 80.004 in a box of 80 stays whole.
    if (w > box.width() + 0.01) {
        shown = fm.elidedText(text, Qt::ElideRight, box.width());
        w = fm.horizontalAdvance(shown);
    }
    double x = box.left();
    if (align & Qt::AlignRight)
        x = box.right() - w;
    else if (align & Qt::AlignHCenter)
        x = box.left() + (box.width() - w) / 2;
    const double line = style.lineBox();
    // Centring is the default when neither top nor bottom is asked for. In a box lower than the
    // line, the text spills equally above and below.
    double top = box.top() + (box.height() - line) / 2;
    if (align & Qt::AlignTop)
        top = box.top();
    else if (align & Qt::AlignBottom)
        top = box.bottom() - line;
    // QPainter places text by its baseline. With a line box of 17, ascent 12 and descent 3, one
    // spare pixel goes above, so the baseline is top + 13.
    const double baseline = top + (line - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color);
    painter.drawText(QPointF(x, baseline), shown);
    painter.restore();
    return QRectF(x, top, w, line);
}

namespace {
// Lays the text out and hands the finished layout to `each` once; the layout is local, so the
// callback must not keep a reference to it.
template <class F>
int layoutLines(const QString &text, const WendrelTextStyle &style, double width, F each)
{
    QTextLayout layout(text, style.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    const double box = style.lineBox();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A zero or negative width is laid out as one pixel.
        line.setLineWidth(qMax(1.0, width));
        // Lines advance by the line box, whatever their own height: the third line, 15 high in a
        // box of 17, starts at 2 × 17 + 1 = 35.
        const double y = lines * box + (box - line.height()) / 2;
        line.setPosition(QPointF(0, y));
        ++lines;
    }
    layout.endLayout();
    each(layout);
    return qMax(1, lines);
}
} // namespace

int wrappedHeight(const QString &text, const WendrelTextStyle &style, double width)
{
    const int lines = layoutLines(text, style, width, [](QTextLayout &) {});
    return lines * style.lineBox();
}

void drawWrapped(QPainter &painter, const QRectF &box, const QString &text,
                 const WendrelTextStyle &style, Qt::Alignment align)
{
    layoutLines(text, style, box.width(), [&](QTextLayout &layout) {
        double top = 0;
        // Text taller than the box starts at its top, so the first lines stay in place and the
        // overflow goes off the bottom.
        const double used = qMax(1, layout.lineCount()) * style.lineBox();
        if (align & Qt::AlignVCenter)
            top = qMax(0.0, (box.height() - used) / 2);
        else if (align & Qt::AlignBottom)
            top = qMax(0.0, box.height() - used);
        painter.save();
        painter.setPen(style.color);
        for (int i = 0; i < layout.lineCount(); ++i) {
            QTextLine line = layout.lineAt(i);
            double dx = 0;
            if (align & Qt::AlignRight)
                dx = box.width() - line.naturalTextWidth();
            else if (align & Qt::AlignHCenter)
                dx = (box.width() - line.naturalTextWidth()) / 2;
            line.draw(&painter, box.topLeft() + QPointF(dx, top));
        }
        painter.restore();
    });
}

} // namespace wendrel
