#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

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

// The visual looks; the application always builds `native`.
enum class WendrelLook
{
    native
};

// The theme data a WendrelTheme scope holds; the palette does not depend on it.
struct WendrelThemeData
{
    WendrelLook look = WendrelLook::native;
    bool operator==(const WendrelThemeData &) const = default;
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

// A resolved text style: font (pixel size, weight, letter spacing), colour and line height.
struct WendrelTextStyle
{
    QFont font;
    QColor color;
    double size = 13;
    double lineHeight = 1.25; // multiple of size
    double letterSpacing = -0.1;
    int weight = 400;

    // Height of one line box in logical pixels (size × line height, rounded up).
    int lineBox() const;
};

// The five text styles. Each starts from the toolkit's default text style (the
// application font: the platform's system font) and sets size, line height 1.25, letter
// spacing, weight and colour; `context` picks the palette.
class WendrelText
{
public:
    static WendrelTextStyle body(const QWidget *context, std::optional<QColor> color = {},
                                 std::optional<int> weight = {});
    static WendrelTextStyle caption(const QWidget *context, std::optional<QColor> color = {});
    static WendrelTextStyle secondary(const QWidget *context);
    static WendrelTextStyle title(const QWidget *context);
    static WendrelTextStyle headline(const QWidget *context);
};

// A text style described rather than resolved: which WendrelText function, and what to change.
// Views keep a text role and resolve it when they paint, so an appearance switch restyles them.
struct WendrelTextRole
{
    enum class Base
    {
        body,
        caption,
        secondary,
        title,
        headline
    };
    Base base = Base::body;
    WendrelInk color;
    std::optional<int> weight;
    std::optional<double> size;
    QString family;

    static WendrelTextRole body(WendrelInk color = {}, std::optional<int> weight = {});
    static WendrelTextRole caption(WendrelInk color = {});
    static WendrelTextRole secondary();
    static WendrelTextRole title();
    static WendrelTextRole headline();
    WendrelTextRole withColor(WendrelInk ink) const;
    WendrelTextRole withWeight(int w) const;
    WendrelTextRole withSize(double s) const;
    WendrelTextRole withFamily(const QString &f) const;

    WendrelTextStyle resolve(const QWidget *context) const;
    bool operator==(const WendrelTextRole &other) const;
};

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

// Qt gives the first Tab-focusable widget of a window the focus when the window becomes active
// without a focus widget. Kit views never take the focus by themselves: called first in their
// focusInEvent, this hands such a focus back (and returns true) unless the view held the focus
// before the window was deactivated.
bool refuseAutomaticFocus(QWidget *widget, QFocusEvent *event);
} // namespace wendrel

// Follows the system's light or dark appearance and tells the kit when it switches.
// Qt 6.4 has no colour-scheme API: the appearance is derived from the application palette
// (dark when its window colour is darker than its text colour) and re-read on every
// palette or theme change event. Tests force either appearance with force().
class WendrelAppearance : public QObject
{
    Q_OBJECT
public:
    static WendrelAppearance &instance();

    WendrelBrightness brightness() const;
    WendrelBrightness systemBrightness() const;
    // Overrides the system appearance (tests, the gallery); nullopt follows the system again.
    void force(std::optional<WendrelBrightness> brightness);
    std::optional<WendrelBrightness> forced() const { return _forced; }

signals:
    // Emitted after the appearance switched; every kit view has been asked to redraw.
    void changed(WendrelBrightness brightness);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WendrelAppearance(QObject *parent);
    void _reevaluate();

    std::optional<WendrelBrightness> _forced;
    WendrelBrightness _current = WendrelBrightness::light;
};

// The kit's theme scope: holds one WendrelThemeData above a child view. The static
// of() and dataOf() are how every view of the kit and of the screens asks for its palette.
class WendrelTheme : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelTheme(WendrelThemeData data, QWidget *child = nullptr,
                          QWidget *parent = nullptr);
    const WendrelThemeData &data() const { return _data; }
    // Replacing the data never by itself restyles the dependants (the palette ignores it).
    void setData(WendrelThemeData data) { _data = data; }
    QWidget *child() const { return _child; }

    // The palette for the current appearance at `context` (light or dark).
    static const WendrelPalette &of(const QWidget *context = nullptr);
    // The data of the nearest WendrelTheme above `context`, or the default (look native).
    static WendrelThemeData dataOf(const QWidget *context);
    // A QPalette for stock Qt widgets (scroll bars, text selection) built from `p`.
    static QPalette qtPalette(const WendrelPalette &p);
    // The style sheet of a thin scroll bar in the palette `p`.
    static QString scrollBarStyleSheet(const WendrelPalette &p);

private:
    WendrelThemeData _data;
    QWidget *_child = nullptr;
};

// Calls `restyle` now and after each appearance switch, for as long as `owner` lives. For
// views that hand palette colours to stock Qt widgets (palettes, style sheets).
void wendrelOnAppearance(QWidget *owner, std::function<void()> restyle);
