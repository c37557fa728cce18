#include "wendrel_ui/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Primitives: ARGB values, alpha first.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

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

constexpr const char *kAutoPickProperty = "_wendrelFocusPickedByQt";

// Text style metrics.
constexpr double kBodySize = 13;
constexpr double kCaptionSize = 11;
constexpr double kTitleSize = 22;
constexpr double kHeadlineSize = 15;
constexpr double kLineHeight = 1.25;
constexpr double kTightSpacing = -0.1;
constexpr double kTitleSpacing = 0.2;
constexpr int kTitleWeight = 700;
constexpr int kHeadlineWeight = 600;

// The toolkit's default text style: the application font, whose weight is the base weight.
int baseWeight()
{
    return QApplication::font().weight();
}

QFont makeFont(double size, double spacing, int weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(qMax(1, qRound(size)));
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
    style.lineHeight = kLineHeight;
    style.letterSpacing = spacing;
    style.weight = weight;
    style.color = color;
    style.font = makeFont(size, spacing, weight);
    return style;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Palettes and kit colours

const WendrelPalette &WendrelPalette::light()
{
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
    QColor c = p.accent;
    c.setAlphaF(p.isDark() ? 0.45f : 0.3f);
    return c;
}

// ---------------------------------------------------------------------------------------------
// Ink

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

// ---------------------------------------------------------------------------------------------
// Text styles

int WendrelTextStyle::lineBox() const
{
    return int(std::ceil(size * lineHeight - 1e-9));
}

WendrelTextStyle WendrelText::body(const QWidget *context, std::optional<QColor> color,
                                   std::optional<int> weight)
{
    const WendrelPalette &p = WendrelTheme::of(context);
    return makeStyle(kBodySize, kTightSpacing, weight.value_or(baseWeight()),
                     color.value_or(p.text));
}

WendrelTextStyle WendrelText::caption(const QWidget *context, std::optional<QColor> color)
{
    const WendrelPalette &p = WendrelTheme::of(context);
    WendrelTextStyle s = body(context, color.value_or(p.secondaryText));
    return makeStyle(kCaptionSize, s.letterSpacing, s.weight, s.color);
}

WendrelTextStyle WendrelText::secondary(const QWidget *context)
{
    return body(context, WendrelTheme::of(context).secondaryText);
}

WendrelTextStyle WendrelText::title(const QWidget *context)
{
    WendrelTextStyle s = body(context);
    return makeStyle(kTitleSize, kTitleSpacing, kTitleWeight, s.color);
}

WendrelTextStyle WendrelText::headline(const QWidget *context)
{
    WendrelTextStyle s = body(context);
    return makeStyle(kHeadlineSize, s.letterSpacing, kHeadlineWeight, s.color);
}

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
    if (weight && base != Base::body) {
        s.weight = *weight;
        s.font.setWeight(QFont::Weight(*weight));
    }
    if (size) {
        s.size = *size;
        s.font.setPixelSize(qMax(1, qRound(*size)));
    }
    if (!family.isEmpty())
        s.font.setFamilies({family, QApplication::font().family()});
    return s;
}

bool WendrelTextRole::operator==(const WendrelTextRole &o) const
{
    return base == o.base && color == o.color && weight == o.weight && size == o.size &&
           family == o.family;
}

// ---------------------------------------------------------------------------------------------
// Text drawing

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
    double top = box.top() + (box.height() - line) / 2;
    if (align & Qt::AlignTop)
        top = box.top();
    else if (align & Qt::AlignBottom)
        top = box.bottom() - line;
    const double baseline = top + (line - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.save();
    painter.setFont(style.font);
    painter.setPen(style.color);
    painter.drawText(QPointF(x, baseline), shown);
    painter.restore();
    return QRectF(x, top, w, line);
}

namespace {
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
        line.setLineWidth(qMax(1.0, width));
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

bool refuseAutomaticFocus(QWidget *widget, QFocusEvent *event)
{
    static const char *const kHeld = "_wendrelHeldFocus";
    // Set by WendrelAppearance when the window was activated: whether it had no focus widget,
    // so that Qt is about to pick one. A focus set explicitly before the window showed stays.
    const QVariant picked = widget->window()->property(kAutoPickProperty);
    const bool automatic = !picked.isValid() || picked.toBool();
    if (event->reason() == Qt::ActiveWindowFocusReason && automatic &&
        !widget->property(kHeld).toBool()) {
        widget->clearFocus();
        return true;
    }
    widget->setProperty(kHeld, true);
    return false;
}

} // namespace wendrel

// ---------------------------------------------------------------------------------------------
// Appearance

WendrelAppearance::WendrelAppearance(QObject *parent) : QObject(parent)
{
    _current = systemBrightness();
    if (qApp)
        qApp->installEventFilter(this);
}

WendrelAppearance &WendrelAppearance::instance()
{
    // Parented to the application so that it goes with it; recreated for a new application.
    static QPointer<WendrelAppearance> appearance;
    if (!appearance)
        appearance = new WendrelAppearance(qApp);
    return *appearance;
}

WendrelBrightness WendrelAppearance::systemBrightness() const
{
    const QPalette pal = QGuiApplication::palette();
    const QColor window = pal.color(QPalette::Window);
    const QColor text = pal.color(QPalette::WindowText);
    return window.lightnessF() < text.lightnessF() ? WendrelBrightness::dark
                                                   : WendrelBrightness::light;
}

WendrelBrightness WendrelAppearance::brightness() const
{
    return _forced.value_or(_current);
}

void WendrelAppearance::force(std::optional<WendrelBrightness> brightness)
{
    const WendrelBrightness before = this->brightness();
    _forced = brightness;
    _current = systemBrightness();
    if (this->brightness() != before)
        _reevaluate();
}

bool WendrelAppearance::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        auto *window = static_cast<QWidget *>(watched);
        if (window->isWindow())
            window->setProperty(kAutoPickProperty, window->focusWidget() == nullptr);
        return false;
    }
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange ||
                            event->type() == QEvent::ThemeChange)) {
        const WendrelBrightness before = brightness();
        _current = systemBrightness();
        if (brightness() != before)
            _reevaluate();
    }
    return QObject::eventFilter(watched, event);
}

void WendrelAppearance::_reevaluate()
{
    // Every kit view paints from WendrelTheme::of(); asking all of them to redraw restyles the
    // whole window. Views that hand colours to stock widgets also listen to changed().
    emit changed(brightness());
    for (QWidget *w : QApplication::allWidgets())
        w->update();
}

// ---------------------------------------------------------------------------------------------
// Theme scope

WendrelTheme::WendrelTheme(WendrelThemeData data, QWidget *child, QWidget *parent)
    : QWidget(parent), _data(data), _child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
}

const WendrelPalette &WendrelTheme::of(const QWidget *context)
{
    Q_UNUSED(context); // one appearance for the whole application
    return WendrelPalette::of(WendrelAppearance::instance().brightness());
}

WendrelThemeData WendrelTheme::dataOf(const QWidget *context)
{
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        if (auto *scope = qobject_cast<const WendrelTheme *>(w))
            return scope->data();
    }
    return WendrelThemeData{};
}

QPalette WendrelTheme::qtPalette(const WendrelPalette &p)
{
    QPalette pal;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, p.contentBackground);
        pal.setColor(group, QPalette::WindowText, p.text);
        pal.setColor(group, QPalette::Base, p.controlBackground);
        pal.setColor(group, QPalette::AlternateBase, p.groupBackground);
        pal.setColor(group, QPalette::Text, p.text);
        pal.setColor(group, QPalette::PlaceholderText, p.tertiaryText);
        pal.setColor(group, QPalette::Button, p.controlBackground);
        pal.setColor(group, QPalette::ButtonText, p.text);
        pal.setColor(group, QPalette::Highlight, WendrelKitColors::textSelection(p));
        pal.setColor(group, QPalette::HighlightedText, p.text);
        pal.setColor(group, QPalette::Link, p.accent);
        pal.setColor(group, QPalette::ToolTipBase, p.controlBackground);
        pal.setColor(group, QPalette::ToolTipText, p.text);
    }
    pal.setColor(QPalette::Disabled, QPalette::Text, p.tertiaryText);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, p.tertiaryText);
    return pal;
}

QString WendrelTheme::scrollBarStyleSheet(const WendrelPalette &p)
{
    QColor handle = p.secondaryText;
    handle.setAlphaF(0.35f);
    QColor hover = p.secondaryText;
    hover.setAlphaF(0.55f);
    return QStringLiteral(
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %1; min-height: 24px;"
               " border-radius: 3px; margin: 2px 2px 2px 2px; }"
               "QScrollBar::handle:vertical:hover { background: %2; }"
               "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }"
               "QScrollBar::handle:horizontal { background: %1; min-width: 24px;"
               " border-radius: 3px; margin: 2px 2px 2px 2px; }"
               "QScrollBar::handle:horizontal:hover { background: %2; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(handle.name(QColor::HexArgb), hover.name(QColor::HexArgb));
}

void wendrelOnAppearance(QWidget *owner, std::function<void()> restyle)
{
    restyle();
    QObject::connect(&WendrelAppearance::instance(), &WendrelAppearance::changed, owner,
                     [restyle = std::move(restyle)] { restyle(); });
}
