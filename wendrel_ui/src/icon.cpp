/*
 * Builds each glyph as one filled outline on a 24-unit grid and paints it at a wanted size and
 * colour. build composes the shapes from small helpers that turn lines into filled areas, so
 * painting needs a brush but no pen and line widths scale with the glyph. path keeps each outline
 * after its first use, and paint maps the grid onto the target square. The widget only stores a
 * glyph, a size and an ink and hands them to the static paint, which other widgets can call
 * directly. The outline cache is shared and has no lock, so calls belong on one thread.
 */
#include "wendrel_ui/src/icon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

namespace {

constexpr double kGrid = 24.0;  // design grid of every glyph
constexpr double kStroke = 1.9; // line width on the grid
constexpr double kBold = 2.4;   // chevrons and the check mark

// Returns the area the line would cover as a fillable shape. simplified() merges the parts that
// overlap where lines meet or cross, which leaves a plain outline for filling and for united or
// subtracted.
QPainterPath stroked(const QPainterPath &line, double width = kStroke,
                     Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

QPainterPath roundedRect(const QRectF &r, double radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// The path stays open, so its ends get caps when stroked; an empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const QPointF &pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath person(const QPointF &head, double headR, double shoulderW, double bodyTop,
                    double bodyBottom)
{
    QPainterPath p;
    p.addEllipse(head, headR, headR);
    QPainterPath body;
    const double cx = head.x();
    // The ellipse's box is twice the body's height, so its upper half is the shoulders and its
    // middle lies on bodyBottom. For a body from 13.4 to 21.0 the box is 15.2 high with its centre
    // at 21.0.
    const QRectF arc(cx - shoulderW / 2, bodyTop, shoulderW, (bodyBottom - bodyTop) * 2);
    body.moveTo(cx - shoulderW / 2, bodyBottom);
    // Qt measures angles counterclockwise from the right, so -180 from 180 runs from the left over
    // the top to the right.
    body.arcTo(arc, 180, -180);
    body.closeSubpath();
    return p.united(body);
}

// The shackle is two legs and a half circle of width shackleW. shackleH must exceed half of
// shackleW, or the legs would point down: with 9.0 and 6.8 over a body top of 10.4, the arc's box
// starts at 3.6 and the legs rise to 8.1.
QPainterPath padlockShape(const QRectF &body, double shackleW, double shackleH, double stroke)
{
    QPainterPath p = roundedRect(body, body.width() * 0.14);
    QPainterPath shackle;
    const double cx = body.center().x();
    const QRectF arc(cx - shackleW / 2, body.top() - shackleH, shackleW, shackleW);
    // The legs reach 0.5 into the body, so their flat ends merge with it and leave no seam.
    shackle.moveTo(cx - shackleW / 2, body.top() + 0.5);
    shackle.lineTo(cx - shackleW / 2, arc.center().y());
    shackle.arcTo(arc, 180, -180);
    shackle.lineTo(cx + shackleW / 2, body.top() + 0.5);
    return p.united(stroked(shackle, stroke, Qt::FlatCap));
}

// Each case must return a filled shape, since paint draws without a pen; open lines therefore go
// through stroked.
QPainterPath build(WendrelGlyph glyph)
{
    switch (glyph) {
    case WendrelGlyph::people: {
        const QPainterPath back = person({15.8, 7.6}, 3.1, 9.4, 12.0, 19.0);
        QPainterPath front = person({9.0, 8.6}, 3.5, 12.4, 13.4, 21.0);
        // A gap between the two figures, as the filled two-people glyph has.
        const QPainterPath halo = person({9.0, 8.6}, 5.0, 15.4, 11.9, 22.5);
        // The halo is cut from the back figure before the front one is added, or it would cut the
        // front too. Its head radius of 5.0 against 3.5 leaves a gap of 1.5.
        return back.subtracted(halo).united(front);
    }
    case WendrelGlyph::box: {
        QPainterPath outline = polyline(
            {{12, 2.8}, {20.5, 7.2}, {20.5, 16.8}, {12, 21.2}, {3.5, 16.8}, {3.5, 7.2}, {12, 2.8}});
        // Closing the outline gives the start point a proper join instead of two line ends.
        outline.closeSubpath();
        QPainterPath inner = polyline({{3.8, 7.4}, {12, 11.6}, {20.2, 7.4}});
        inner.addPath(polyline({{12, 11.6}, {12, 20.8}}));
        // A line across the lid, from its rear left edge to its front right edge.
        inner.addPath(polyline({{7.8, 5.0}, {16.2, 9.4}}));
        return stroked(outline).united(stroked(inner));
    }
    case WendrelGlyph::television: {
        QPainterPath screen;
        screen.addRoundedRect(QRectF(2.8, 4.2, 18.4, 12.6), 2.2, 2.2);
        QPainterPath stand = polyline({{8.0, 20.2}, {16.0, 20.2}});
        stand.addPath(polyline({{12, 16.8}, {12, 20.2}}));
        return stroked(screen).united(stroked(stand));
    }
    case WendrelGlyph::squareStack: {
        QPainterPath front;
        front.addRoundedRect(QRectF(3.0, 9.0, 12.0, 12.0), 2.0, 2.0);
        // The hidden squares show only their top and right edges, each 3 units further up and
        // right: tops at 9, 6 and 3, right sides at 15, 18 and 21.
        QPainterPath middle = polyline({{7.0, 6.0}, {16.0, 6.0}, {18.0, 8.0}, {18.0, 17.0}});
        QPainterPath back = polyline({{10.0, 3.0}, {19.0, 3.0}, {21.0, 5.0}, {21.0, 14.0}});
        return stroked(front).united(stroked(middle)).united(stroked(back));
    }
    case WendrelGlyph::shieldLock: {
        QPainterPath shield;
        // The curves mirror each other about x = 12 (20.0 against 4.0, for instance), so a change
        // on one side needs its counterpart on the other.
        shield.moveTo(12, 2.6);
        shield.cubicTo(14.8, 4.4, 17.6, 5.2, 20.0, 5.4);
        shield.cubicTo(20.2, 13.6, 17.6, 18.6, 12, 21.4);
        shield.cubicTo(6.4, 18.6, 3.8, 13.6, 4.0, 5.4);
        shield.cubicTo(6.4, 5.2, 9.2, 4.4, 12, 2.6);
        shield.closeSubpath();
        const QPainterPath lock = padlockShape(QRectF(8.8, 11.0, 6.4, 5.2), 4.0, 2.8, 1.5);
        return stroked(shield).united(lock);
    }
    case WendrelGlyph::cloudUpload: {
        QPainterPath cloud;
        // The cloud is left open at the bottom between x = 7 and x = 17, which lets the arrow's
        // shaft come out through the gap.
        cloud.moveTo(7.0, 18.5);
        cloud.cubicTo(3.6, 18.5, 2.2, 16.2, 2.4, 14.2);
        cloud.cubicTo(2.6, 12.0, 4.4, 10.6, 6.4, 10.6);
        cloud.cubicTo(6.8, 7.0, 9.4, 4.8, 12.6, 4.8);
        cloud.cubicTo(15.8, 4.8, 18.0, 7.0, 18.4, 9.8);
        cloud.cubicTo(20.6, 10.0, 21.8, 12.0, 21.6, 14.2);
        cloud.cubicTo(21.4, 16.6, 19.6, 18.5, 17.0, 18.5);
        QPainterPath arrow = polyline({{12, 20.6}, {12, 11.2}});
        arrow.addPath(polyline({{9.0, 14.0}, {12, 11.0}, {15.0, 14.0}}));
        return stroked(cloud).united(stroked(arrow));
    }
    case WendrelGlyph::padlock:
        return padlockShape(QRectF(5.0, 10.4, 14.0, 11.0), 9.0, 6.8, 2.2);
    case WendrelGlyph::refresh: {
        QPainterPath arc;
        const QRectF circle(4.5, 4.5, 15.0, 15.0);
        // Without this move the arc would be joined to the origin by a line.
        arc.arcMoveTo(circle, 60);
        // Sweeps counterclockwise from 60° to 350°, leaving a gap of 70°.
        arc.arcTo(circle, 60, 290);
        QPainterPath head;
        // Arrow head at the start of the arc (60°), pointing along the turning direction.
        const double a = 60.0 * M_PI / 180.0;
        // The sine is subtracted because y grows downwards while the arc's angles run
        // counterclockwise; the point comes to about (15.75, 5.5).
        const QPointF tip(12 + 7.5 * std::cos(a), 12 - 7.5 * std::sin(a));
        head.moveTo(tip + QPointF(1.2, -3.6));
        head.lineTo(tip + QPointF(2.6, 1.6));
        head.lineTo(tip + QPointF(-2.6, 1.4));
        head.closeSubpath();
        return stroked(arc).united(head);
    }
    case WendrelGlyph::chevronUp:
        return stroked(polyline({{5.5, 15.5}, {12, 9}, {18.5, 15.5}}), kBold);
    case WendrelGlyph::chevronDown:
        return stroked(polyline({{5.5, 9}, {12, 15.5}, {18.5, 9}}), kBold);
    case WendrelGlyph::chevronLeft:
        return stroked(polyline({{15.5, 5.5}, {9, 12}, {15.5, 18.5}}), kBold);
    case WendrelGlyph::chevronRight:
        return stroked(polyline({{9, 5.5}, {15.5, 12}, {9, 18.5}}), kBold);
    case WendrelGlyph::copy: {
        QPainterPath front;
        front.addRoundedRect(QRectF(8.0, 7.5, 11.5, 14.0), 2.0, 2.0);
        // Only the left and top edges of the rear sheet are drawn, as the front sheet covers the
        // rest.
        QPainterPath back = polyline({{4.5, 16.5}, {4.5, 4.5}, {6.5, 2.5}, {14.5, 2.5}});
        return stroked(front).united(stroked(back));
    }
    case WendrelGlyph::magnifyingGlass: {
        QPainterPath lens;
        lens.addEllipse(QPointF(10.2, 10.2), 6.4, 6.4);
        // The handle starts about 6.8 from the lens centre, inside the ring's stroke of 5.3 to
        // 7.5, so the two join without a gap.
        QPainterPath handle = polyline({{15.0, 15.0}, {20.6, 20.6}});
        return stroked(lens, 2.2).united(stroked(handle, 2.6));
    }
    case WendrelGlyph::clear: {
        QPainterPath disc;
        disc.addEllipse(QPointF(12, 12), 10.5, 10.5);
        QPainterPath cross = polyline({{8.2, 8.2}, {15.8, 15.8}});
        cross.addPath(polyline({{15.8, 8.2}, {8.2, 15.8}}));
        // The cross is a hole in the disc, so the background shows through it.
        return disc.subtracted(stroked(cross, 2.2));
    }
    case WendrelGlyph::checkmark:
        return stroked(polyline({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}), kBold);
    }
    // A value outside the enumeration gives an empty path, which paints nothing.
    return {};
}

} // namespace

WendrelIcon::WendrelIcon(WendrelGlyph glyph, double size, WendrelInk color, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _size(size), _color(color)
{
    // Clicks and hovers pass to the widget underneath, so an icon laid over a control does not
    // block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = int(std::ceil(size));
    // The widget is rounded up to whole pixels while the glyph keeps its exact size: 15.5 is drawn
    // centred in a square of 16.
    setFixedSize(side, side);
    setAccessibleName(name(glyph));
}

// All glyphs share the same square, so a change needs a new name and a repaint but no new layout.
void WendrelIcon::setGlyph(WendrelGlyph glyph)
{
    if (glyph == _glyph)
        return;
    _glyph = glyph;
    setAccessibleName(name(glyph));
    update();
}

void WendrelIcon::setColor(WendrelInk color)
{
    _color = color;
    update();
}

QSize WendrelIcon::sizeHint() const
{
    const int side = int(std::ceil(_size));
    return {side, side};
}

void WendrelIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, _glyph, QRectF(rect()).center(), _size, _color.resolve(WendrelTheme::of(this)));
}

// Built on first request and then reused. Adding another glyph may move the stored entries, so use
// the reference before the next call or copy the path.
const QPainterPath &WendrelIcon::path(WendrelGlyph glyph)
{
    static QHash<int, QPainterPath> cache;
    auto it = cache.find(int(glyph));
    if (it == cache.end())
        it = cache.insert(int(glyph), build(glyph));
    return *it;
}

void WendrelIcon::paint(QPainter &painter, WendrelGlyph glyph, const QPointF &center, double size,
                        const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shift comes before the scaling and is therefore in the caller's units. For size 12 at
    // (20, 20) the origin is (14, 14) and the scale 0.5, so grid point 24 lands on 26.
    painter.translate(center.x() - size / 2, center.y() - size / 2);
    painter.scale(size / kGrid, size / kGrid);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path(glyph));
    painter.restore();
}

// Text for accessibility: the icon's own accessible name, and that of a WendrelButton with a glyph
// but no label.
QString WendrelIcon::name(WendrelGlyph glyph)
{
    switch (glyph) {
    case WendrelGlyph::people:
        return QStringLiteral("people");
    case WendrelGlyph::box:
        return QStringLiteral("box");
    case WendrelGlyph::television:
        return QStringLiteral("television");
    case WendrelGlyph::squareStack:
        return QStringLiteral("stack of squares");
    case WendrelGlyph::shieldLock:
        return QStringLiteral("shield with lock");
    case WendrelGlyph::cloudUpload:
        return QStringLiteral("cloud upload");
    case WendrelGlyph::padlock:
        return QStringLiteral("padlock");
    case WendrelGlyph::refresh:
        return QStringLiteral("refresh");
    case WendrelGlyph::chevronUp:
        return QStringLiteral("chevron up");
    case WendrelGlyph::chevronDown:
        return QStringLiteral("chevron down");
    case WendrelGlyph::chevronLeft:
        return QStringLiteral("chevron left");
    case WendrelGlyph::chevronRight:
        return QStringLiteral("chevron right");
    case WendrelGlyph::copy:
        return QStringLiteral("copy");
    case WendrelGlyph::magnifyingGlass:
        return QStringLiteral("search");
    case WendrelGlyph::clear:
        return QStringLiteral("clear");
    case WendrelGlyph::checkmark:
        return QStringLiteral("check mark");
    }
    return {};
}
