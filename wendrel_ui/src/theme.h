#pragma once

// The kit's theme: the scope that holds the theme data, and through it every part of the
// appearance layer, which the views include from here.
#include "wendrel_ui/src/appearance.h"
#include "wendrel_ui/src/focus.h"
#include "wendrel_ui/src/ink.h"
#include "wendrel_ui/src/palette.h"
#include "wendrel_ui/src/text_draw.h"
#include "wendrel_ui/src/text_style.h"

#include <QPalette>
#include <QWidget>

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
    // The same for the stock menu bar and pop-up menus: the kit menu's panel colour, rows
    // highlighted in the accent.
    static QPalette qtMenuPalette(const WendrelPalette &p);
    static QPalette qtMenuBarPalette(const WendrelPalette &p);
    // The style sheet of a thin scroll bar in the palette `p`.
    static QString scrollBarStyleSheet(const WendrelPalette &p);

private:
    WendrelThemeData _data;
    QWidget *_child = nullptr;
};
