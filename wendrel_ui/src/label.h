#pragma once

#include "wendrel_ui/src/theme.h"

#include <QWidget>

// A run of text in a WendrelText style, resolved against the palette each time it paints.
// One line cut with an ellipsis (the default) or wrapped over as many lines as it needs.
class WendrelLabel : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelLabel(const QString &text = {}, WendrelTextRole style = WendrelTextRole::body(),
                          QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    WendrelTextRole style() const { return _style; }
    void setStyle(const WendrelTextRole &style);
    void setWrap(bool wrap);
    bool wrap() const { return _wrap; }
    void setAlignment(Qt::Alignment align);

    WendrelTextStyle resolvedStyle() const { return _style.resolve(this); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return _wrap; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    WendrelTextRole _style;
    bool _wrap = false;
    Qt::Alignment _align = Qt::AlignLeft;
};

// A one-pixel line in the palette's `separator` (horizontal unless told otherwise).
class WendrelSeparatorLine : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelSeparatorLine(Qt::Orientation orientation = Qt::Horizontal,
                                  QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
