#pragma once

#include "wendrel_ui/src/ink.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

class QWidget;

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
