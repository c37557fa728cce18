/*
 * Holds the kit's colour values and hands them out by theme. Each palette is built once, on first
 * use, and shared by reference from then on, while of() picks one by brightness. The fixed control
 * colours are made anew on each call, some of them choosing by the brightness of the palette
 * passed in.
 */
#include "wendrel_ui/src/palette.h"

namespace {

// Primitives: ARGB values, alpha first.
QColor argb(quint32 value)
{
    // fromRgba() keeps the alpha byte; the QColor constructor that takes a QRgb would drop it and
    // turn 0x1F000000 into solid black.
    return QColor::fromRgba(value);
}

// Every field must be assigned here and in makeDark(): brightness has no default value, and a
// colour left out would be an invalid QColor.
WendrelPalette makeLight()
{
    WendrelPalette p;
    p.brightness = WendrelBrightness::light;
    p.barBackground = argb(0xFFECECEC);
    p.sidebarBackground = argb(0xFFE3E3E5);
    p.contentBackground = argb(0xFFFFFFFF);
    p.groupBackground = argb(0xFFF6F6F7);
    p.controlBackground = argb(0xFFFFFFFF);
    p.separator = argb(0x1F000000);
    p.text = argb(0xFF1D1D1F);
    p.secondaryText = argb(0x99000000);
    p.tertiaryText = argb(0x4D000000);
    p.accent = argb(0xFF0A60FF);
    p.onAccent = argb(0xFFFFFFFF);
    p.hoverFill = argb(0x0F000000);
    // The accent's RGB at alpha 0x29, which is 41/255 or about 16%, so a new accent needs the same
    // change here. The dark palette does likewise with 0x4D, about 30%.
    p.selectionFill = argb(0x290A60FF);
    p.pressedFill = argb(0x1F000000);
    p.danger = argb(0xFFD70015);
    p.success = argb(0xFF248A3D);
    p.warning = argb(0xFFB25000);
    return p;
}

WendrelPalette makeDark()
{
    WendrelPalette p;
    p.brightness = WendrelBrightness::dark;
    p.barBackground = argb(0xFF2A2A2C);
    p.sidebarBackground = argb(0xFF323235);
    p.contentBackground = argb(0xFF1E1E1E);
    p.groupBackground = argb(0xFF2C2C2E);
    p.controlBackground = argb(0xFF3A3A3C);
    p.separator = argb(0x26FFFFFF);
    p.text = argb(0xFFF5F5F7);
    p.secondaryText = argb(0x99FFFFFF);
    p.tertiaryText = argb(0x4DFFFFFF);
    p.accent = argb(0xFF0A84FF);
    p.onAccent = argb(0xFFFFFFFF);
    p.hoverFill = argb(0x14FFFFFF);
    p.selectionFill = argb(0x4D0A84FF);
    p.pressedFill = argb(0x26FFFFFF);
    p.danger = argb(0xFFFF453A);
    p.success = argb(0xFF32D74B);
    p.warning = argb(0xFFFF9F0A);
    return p;
}

} // namespace

const WendrelPalette &WendrelPalette::light()
{
    // A function-local static is initialised on the first call, even with several threads calling,
    // and lives until program exit, so the returned reference can be kept.
    static const WendrelPalette palette = makeLight();
    return palette;
}

const WendrelPalette &WendrelPalette::dark()
{
    static const WendrelPalette palette = makeDark();
    return palette;
}

const WendrelPalette &WendrelPalette::of(WendrelBrightness brightness)
{
    return brightness == WendrelBrightness::dark ? dark() : light();
}

QColor WendrelPalette::tone(WendrelTone t) const
{
    switch (t) {
    case WendrelTone::neutral:
        return secondaryText;
    case WendrelTone::accent:
        return accent;
    case WendrelTone::success:
        return success;
    case WendrelTone::warning:
        return warning;
    case WendrelTone::danger:
        return danger;
    }
    // Reached only by a value outside the five enumerators, which then draws like neutral.
    return secondaryText;
}

QColor WendrelKitColors::white()
{
    return argb(0xFFFFFFFF);
}

QColor WendrelKitColors::primaryOverlay(bool pressed)
{
    QColor c = argb(0xFF000000);
    c.setAlpha(pressed ? 51 : 26);
    return c;
}

QColor WendrelKitColors::searchClearGlyph(const WendrelPalette &p)
{
    return p.isDark() ? argb(0x99EBEBF5) : argb(0x993C3C43);
}

QColor WendrelKitColors::menuPanel(const WendrelPalette &p)
{
    return p.isDark() ? argb(0xFF3A3A3C) : argb(0xFFF7F7F7);
}

QColor WendrelKitColors::menuShadow()
{
    return argb(0x40000000);
}

QColor WendrelKitColors::segmentThumb(const WendrelPalette &p)
{
    return p.isDark() ? argb(0xFF636366) : argb(0xFFFFFFFF);
}

QColor WendrelKitColors::textSelection(const WendrelPalette &p)
{
    // Works on a copy, so the shared palette's accent keeps its own alpha.
    QColor c = p.accent;
    c.setAlphaF(p.isDark() ? 0.45f : 0.3f);
    return c;
}
