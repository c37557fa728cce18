#pragma once

#include "wendrel_ui/src/theme.h"

#include <QPainterPath>
#include <QWidget>

class QPainter;

// Every glyph the screens name. Drawn as our own vector paths on a 24-unit grid.
enum class WendrelGlyph
{
    people,      // two people
    box,         // a box (package)
    television,  // a television set
    squareStack, // a stack of squares
    shieldLock,  // a shield with a lock
    cloudUpload, // a cloud with an upward arrow
    padlock,     // a padlock
    refresh,     // circular arrow
    chevronUp,
    chevronDown,
    chevronLeft,
    chevronRight,
    copy,            // two stacked sheets
    magnifyingGlass, // search
    clear,           // filled circle with a cross
    checkmark,
};

// Draws one glyph at a size in logical pixels and a colour.
class WendrelIcon : public QWidget
{
    Q_OBJECT
public:
    WendrelIcon(WendrelGlyph glyph, double size, WendrelInk color, QWidget *parent = nullptr);

    WendrelGlyph glyph() const { return _glyph; }
    double glyphSize() const { return _size; }
    void setGlyph(WendrelGlyph glyph);
    void setColor(WendrelInk color);
    QSize sizeHint() const override;

    // Paints `glyph` centred in a square of `size` at `center`.
    static void paint(QPainter &painter, WendrelGlyph glyph, const QPointF &center, double size,
                      const QColor &color);
    // The glyph's outline on the 24-unit grid (filled shapes only).
    static const QPainterPath &path(WendrelGlyph glyph);
    static QString name(WendrelGlyph glyph);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WendrelGlyph _glyph;
    double _size;
    WendrelInk _color;
};
