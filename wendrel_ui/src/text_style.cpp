/*
 * Builds resolved text styles from the application font, the kit's metrics and the palette of a
 * widget. The WendrelText functions all end in one builder that keeps a style's fields and its
 * QFont in step; caption, title and headline start from body and replace what differs. A
 * WendrelTextRole stores just the choices and turns them into a style when resolve() is called. A
 * stored style therefore keeps its old colours after an appearance change, while a role resolved
 * again picks up the new ones.
 */
#include "wendrel_ui/src/text_style.h"

#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/theme.h"

#include <QApplication>

#include <cmath>

namespace {

// The toolkit's default text style: the application font, whose weight is the base weight.
int baseWeight()
{
    // Read on each call, so a later change of the application font shows in styles built
    // afterwards.
    return QApplication::font().weight();
}

QFont makeFont(double size, double spacing, int weight)
{
    QFont font = QApplication::font();
    // Pixel sizes are whole and must be above zero. A size of 11.5 gives a 12 px font, while the
    // style keeps 11.5 and computes its line box from that.
    font.setPixelSize(qMax(1, qRound(size)));
    // Absolute spacing is added in pixels, so it does not scale with the font size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    font.setWeight(QFont::Weight(weight));
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setKerning(true);
    return font;
}

WendrelTextStyle makeStyle(double size, double spacing, int weight, const QColor &color)
{
    WendrelTextStyle style;
    style.size = size;
    style.lineHeight = WendrelMetrics::Text::lineHeight;
    style.letterSpacing = spacing;
    style.weight = weight;
    style.color = color;
    style.font = makeFont(size, spacing, weight);
    return style;
}

} // namespace

int WendrelTextStyle::lineBox() const
{
    // The small subtraction stops floating-point noise from adding a pixel: 12 × 1.25 stays 15
    // even if the product comes out a hair above, while 13 × 1.25 = 16.25 still rounds up to 17.
    return int(std::ceil(size * lineHeight - 1e-9));
}

WendrelTextStyle WendrelText::body(const QWidget *context, std::optional<QColor> color,
                                   std::optional<int> weight)
{
    const WendrelPalette &p = WendrelTheme::of(context);
    return makeStyle(WendrelMetrics::Text::bodySize, WendrelMetrics::Text::tightSpacing,
                     weight.value_or(baseWeight()), color.value_or(p.text));
}

WendrelTextStyle WendrelText::caption(const QWidget *context, std::optional<QColor> color)
{
    const WendrelPalette &p = WendrelTheme::of(context);
    WendrelTextStyle s = body(context, color.value_or(p.secondaryText));
    // Rebuilt through makeStyle() rather than by changing s.size, so the font gets the caption
    // size too. Spacing and weight carry over from body.
    return makeStyle(WendrelMetrics::Text::captionSize, s.letterSpacing, s.weight, s.color);
}

WendrelTextStyle WendrelText::secondary(const QWidget *context)
{
    return body(context, WendrelTheme::of(context).secondaryText);
}

WendrelTextStyle WendrelText::title(const QWidget *context)
{
    WendrelTextStyle s = body(context);
    return makeStyle(WendrelMetrics::Text::titleSize, WendrelMetrics::Text::titleSpacing,
                     WendrelMetrics::Text::titleWeight, s.color);
}

WendrelTextStyle WendrelText::headline(const QWidget *context)
{
    WendrelTextStyle s = body(context);
    // Unlike title, headline keeps body's letter spacing and replaces just the size and weight.
    return makeStyle(WendrelMetrics::Text::headlineSize, s.letterSpacing,
                     WendrelMetrics::Text::headlineWeight, s.color);
}

// An ink or weight left unset is decided in resolve(), by the palette and the application font of
// that moment.
WendrelTextRole WendrelTextRole::body(WendrelInk color, std::optional<int> weight)
{
    WendrelTextRole s;
    s.base = Base::body;
    s.color = color;
    s.weight = weight;
    return s;
}

WendrelTextRole WendrelTextRole::caption(WendrelInk color)
{
    WendrelTextRole s;
    s.base = Base::caption;
    s.color = color;
    return s;
}

WendrelTextRole WendrelTextRole::secondary()
{
    WendrelTextRole s;
    s.base = Base::secondary;
    return s;
}

WendrelTextRole WendrelTextRole::title()
{
    WendrelTextRole s;
    s.base = Base::title;
    return s;
}

WendrelTextRole WendrelTextRole::headline()
{
    WendrelTextRole s;
    s.base = Base::headline;
    return s;
}

// The with… functions return a changed copy and leave the original alone, so a shared role can be
// varied in a chain such as caption().withSize(11).withWeight(600).
WendrelTextRole WendrelTextRole::withColor(WendrelInk ink) const
{
    WendrelTextRole s = *this;
    s.color = ink;
    return s;
}

WendrelTextRole WendrelTextRole::withWeight(int w) const
{
    WendrelTextRole s = *this;
    s.weight = w;
    return s;
}

WendrelTextRole WendrelTextRole::withSize(double size) const
{
    WendrelTextRole s = *this;
    s.size = size;
    return s;
}

WendrelTextRole WendrelTextRole::withFamily(const QString &f) const
{
    WendrelTextRole s = *this;
    s.family = f;
    return s;
}

WendrelTextStyle WendrelTextRole::resolve(const QWidget *context) const
{
    const WendrelPalette &p = WendrelTheme::of(context);
    std::optional<QColor> c;
    // An unset ink leaves `c` empty, and the chosen function's default colour then stands.
    if (color)
        c = color.resolve(p);
    WendrelTextStyle s;
    switch (base) {
    case Base::body:
        s = WendrelText::body(context, c, weight);
        break;
    case Base::caption:
        s = WendrelText::caption(context, c);
        break;
    case Base::secondary:
        s = WendrelText::secondary(context);
        break;
    case Base::title:
        s = WendrelText::title(context);
        break;
    case Base::headline:
        s = WendrelText::headline(context);
        break;
    }
    // Changes applied on top of the chosen function, such as "body with … size 11".
    if (c && base != Base::body && base != Base::caption)
        s.color = *c;
    // Body has already received the weight as an argument; the other functions take none. The
    // field and the font must change together.
    if (weight && base != Base::body) {
        s.weight = *weight;
        s.font.setWeight(QFont::Weight(*weight));
    }
    // lineBox() multiplies this size, so the line height follows: 11 × 1.25 = 13.75 gives a box of
    // 14. Letter spacing stays as the base set it.
    if (size) {
        s.size = *size;
        s.font.setPixelSize(qMax(1, qRound(*size)));
    }
    // The application's family stays second in the list, as a fallback when the named one is not
    // installed or lacks a character.
    if (!family.isEmpty())
        s.font.setFamilies({family, QApplication::font().family()});
    return s;
}

bool WendrelTextRole::operator==(const WendrelTextRole &o) const
{
    // Compares descriptions, not results: a body role with no weight differs from one that names
    // the application font's own weight, though both resolve alike.
    return base == o.base && color == o.color && weight == o.weight && size == o.size &&
           family == o.family;
}
