#pragma once

#include <QColor>

// Which of the two palettes is in force.
enum class WendrelBrightness
{
    light,
    dark
};

// The five tones of badges and banners, in this order.
enum class WendrelTone
{
    neutral,
    accent,
    success,
    warning,
    danger
};

// One of the two fixed palettes: a brightness and seventeen colour roles.
// Exactly two instances exist (light() and dark()); every colour of the kit comes from here.
struct WendrelPalette
{
    WendrelBrightness brightness;
    QColor barBackground;
    QColor sidebarBackground;
    QColor contentBackground;
    QColor groupBackground;
    QColor controlBackground;
    QColor separator;
    QColor text;
    QColor secondaryText;
    QColor tertiaryText;
    QColor accent;
    QColor onAccent;
    QColor hoverFill;
    QColor selectionFill;
    QColor pressedFill;
    QColor danger;
    QColor success;
    QColor warning;

    bool isDark() const { return brightness == WendrelBrightness::dark; }
    // The palette colour a tone draws with (neutral → secondaryText, accent → accent, …).
    QColor tone(WendrelTone tone) const;

    static const WendrelPalette &light();
    static const WendrelPalette &dark();
    static const WendrelPalette &of(WendrelBrightness brightness);
};

// The fixed colours the controls use outside the palette roles. They live here so
// that no colour literal appears anywhere else in the kit.
struct WendrelKitColors
{
    static QColor white();                                   // content on accent fills
    static QColor primaryOverlay(bool pressed);              // black at 51/255 or 26/255
    static QColor searchClearGlyph(const WendrelPalette &p); // 993C3C43 / 99EBEBF5
    static QColor menuPanel(const WendrelPalette &p);        // FFF7F7F7 / FF3A3A3C
    static QColor menuShadow();                              // black at alpha 0x40
    static QColor segmentThumb(const WendrelPalette &p);     // white / FF636366
    static QColor textSelection(const WendrelPalette &p);    // selected text in fields
};
