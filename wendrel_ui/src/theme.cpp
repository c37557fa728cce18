/*
 * Wraps a child view in the theme scope, answers the views' questions about palette and theme
 * data, and turns the kit's palette into what stock Qt widgets understand: a QPalette or a style
 * sheet. The QPalette builders are layered: the menu bar's starts from the menu's, which starts
 * from the general one, so a changed base colour reaches every layer that does not set that role
 * again. The builders return plain values, so one already given to a widget does not follow a
 * later change of appearance.
 */
#include "wendrel_ui/src/theme.h"

#include <QVBoxLayout>

WendrelTheme::WendrelTheme(WendrelThemeData data, QWidget *child, QWidget *parent)
    : QWidget(parent), _data(data), _child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout reparents the child to this widget, which then owns it; without a child the scope
    // is simply empty.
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
    // The walk starts at `context` itself, so a scope passed in answers with its own data; a null
    // `context` skips the loop and gets the default.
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
    // Must come after the loop, which has just given the disabled group the full text colour.
    pal.setColor(QPalette::Disabled, QPalette::Text, p.tertiaryText);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, p.tertiaryText);
    return pal;
}

QPalette WendrelTheme::qtMenuPalette(const WendrelPalette &p)
{
    QPalette pal = qtPalette(p);
    const QColor panel = WendrelKitColors::menuPanel(p);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, panel);
        pal.setColor(group, QPalette::Base, panel);
        pal.setColor(group, QPalette::Button, panel);
        pal.setColor(group, QPalette::Highlight, p.accent);
        pal.setColor(group, QPalette::HighlightedText, p.onAccent);
    }
    // ButtonText is the role this adds: qtPalette leaves it at the full text colour even when
    // disabled.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, p.tertiaryText);
    return pal;
}

QPalette WendrelTheme::qtMenuBarPalette(const WendrelPalette &p)
{
    QPalette pal = qtMenuPalette(p);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, p.barBackground);
        pal.setColor(group, QPalette::Button, p.barBackground);
    }
    return pal;
}

QString WendrelTheme::scrollBarStyleSheet(const WendrelPalette &p)
{
    // The alpha travels inside the colour string, hence HexArgb: 0.35 becomes 0x59, so #808080 is
    // written #59808080. The plain name() would drop it and give a solid handle. A bar of 10px
    // less the 2px margins leaves a 6px handle, which the 3px radius rounds fully at the ends.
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
