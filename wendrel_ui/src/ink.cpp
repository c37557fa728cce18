/*
 * Builds colour references as altered copies, and turns one into a QColor once a palette is given.
 */
#include "wendrel_ui/src/ink.h"

WendrelInk WendrelInk::fixed(const QColor &color)
{
    WendrelInk ink;
    ink._kind = Kind::fixed;
    ink._fixed = color;
    return ink;
}

WendrelInk WendrelInk::withAlpha(double alpha) const
{
    WendrelInk ink = *this;
    ink._alpha = alpha;
    // A fixed alpha discards factors gathered so far: scaledAlpha(0.5).withAlpha(0.4) resolves to
    // 0.4, the reverse order to 0.2.
    ink._alphaFactor = 1.0;
    return ink;
}

WendrelInk WendrelInk::scaledAlpha(double factor) const
{
    WendrelInk ink = *this;
    ink._alphaFactor *= factor;
    return ink;
}

QColor WendrelInk::resolve(const WendrelPalette &palette) const
{
    QColor c;
    switch (_kind) {
    case Kind::none:
        // Returned before the alpha steps, so "no colour" stays an invalid QColor that isValid()
        // can tell apart.
        return QColor();
    case Kind::role:
        c = palette.*_role;
        break;
    case Kind::tone:
        c = palette.tone(_tone);
        break;
    case Kind::fixed:
        c = _fixed;
        break;
    }
    if (_alpha)
        c.setAlphaF(float(*_alpha));
    if (_alphaFactor != 1.0)
        c.setAlphaF(float(c.alphaF() * _alphaFactor));
    return c;
}

bool WendrelInk::operator==(const WendrelInk &o) const
{
    return _kind == o._kind && _role == o._role && _tone == o._tone && _fixed == o._fixed &&
           _alpha == o._alpha && _alphaFactor == o._alphaFactor;
}
