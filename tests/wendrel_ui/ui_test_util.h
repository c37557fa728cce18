#pragma once

#include "wendrel_ui/src/theme.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

// Forces an appearance for one test and returns to following the system afterwards.
struct ForcedAppearance
{
    explicit ForcedAppearance(WendrelBrightness b = WendrelBrightness::light)
    {
        WendrelAppearance::instance().force(b);
    }
    ~ForcedAppearance() { WendrelAppearance::instance().force(std::nullopt); }
};

// Shows `w` as an active top-level window of the given size and waits until it is exposed.
inline bool showActive(QWidget &w, QSize size = {600, 400})
{
    w.resize(size);
    w.show();
    QApplication::setActiveWindow(&w);
    return QTest::qWaitForWindowExposed(&w) && QTest::qWaitForWindowActive(&w);
}

// The colour of one pixel of a widget as drawn now.
inline QColor pixelAt(QWidget &w, QPoint p)
{
    return w.grab(QRect(p, QSize(1, 1))).toImage().pixelColor(0, 0);
}

// `top` alpha-blended over `bottom` (both with alpha), as the painter composes them.
inline QColor blend(const QColor &bottom, const QColor &top)
{
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}
