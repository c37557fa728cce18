#pragma once

#include "wendrel_ui/src/palette.h"

#include <QColor>

#include <optional>

// A colour reference resolved against the palette in force when a view paints: a palette
// role, a tone, or (for the kit's own constants only) a fixed colour, with an optional alpha.
class WendrelInk
{
public:
    WendrelInk() = default; // no colour: "use the default"
    WendrelInk(QColor WendrelPalette::*role) : _kind(Kind::role), _role(role) {}
    WendrelInk(WendrelTone tone) : _kind(Kind::tone), _tone(tone) {}
    static WendrelInk fixed(const QColor &color);
    static WendrelInk white() { return fixed(WendrelKitColors::white()); }

    // Replaces the colour's own alpha with `alpha` (0..1): a tone's tint at a fixed strength.
    WendrelInk withAlpha(double alpha) const;
    // Multiplies the colour's own alpha by `factor`.
    WendrelInk scaledAlpha(double factor) const;

    explicit operator bool() const { return _kind != Kind::none; }
    QColor resolve(const WendrelPalette &palette) const;
    bool operator==(const WendrelInk &other) const;

private:
    enum class Kind
    {
        none,
        role,
        tone,
        fixed
    };
    Kind _kind = Kind::none;
    QColor WendrelPalette::*_role = nullptr;
    WendrelTone _tone = WendrelTone::neutral;
    QColor _fixed;
    std::optional<double> _alpha;
    double _alphaFactor = 1.0;
};
