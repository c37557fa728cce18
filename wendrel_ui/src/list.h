#pragma once

#include "wendrel_ui/src/theme.h"

#include <QTextEdit>
#include <QWidget>

#include <functional>

class QTimer;
class QVBoxLayout;
class WendrelLabel;
class WendrelActivityIndicator;

// A titled group box whose children are separated by inset lines.
class WendrelSection : public QWidget
{
    Q_OBJECT
public:
    WendrelSection(const QString &title, QList<QWidget *> children = {}, const QString &footer = {},
                   int marginBelow = 16, QWidget *parent = nullptr);

    void addChild(QWidget *child);
    // Removes and deletes every child of the box.
    void clearChildren();
    // Makes `children` the box's children, in this order: those already in the box move, new
    // ones are added, and those left out are deleted (later, as one may be running the action
    // that asked for this). A child that stays keeps its state: hover, focus, selection.
    void setChildren(const QList<QWidget *> &children);
    QList<QWidget *> children() const { return _children; }
    WendrelLabel *titleLabel() const { return _title; }
    WendrelLabel *footerLabel() const { return _footer; }

private:
    class Box;
    WendrelLabel *_title;
    Box *_box;
    WendrelLabel *_footer = nullptr;
    QList<QWidget *> _children;
};

// A centred message, with a spinner above it while busy.
class WendrelEmpty : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelEmpty(const QString &message, bool busy = false, QWidget *parent = nullptr);
    QString message() const;
    void setMessage(const QString &message);
    bool busy() const { return _busy; }
    void setBusy(bool busy);

private:
    WendrelLabel *_message;
    WendrelActivityIndicator *_spinner;
    QWidget *_gap;
    bool _busy = false;
};

// A list row with an optional leading view, a title and subtitle, and an optional trailing
// view. With an onTap action it shows the pointing hand and a hover fill and runs
// the action on click; without one it is inert.
class WendrelRow : public QWidget
{
    Q_OBJECT
public:
    WendrelRow(const QString &title, const QString &subtitle = {}, QWidget *leading = nullptr,
               QWidget *trailing = nullptr, std::function<void()> onTap = {},
               QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    void setOnTap(std::function<void()> onTap);
    bool hovered() const { return _hovered; }
    WendrelLabel *titleLabel() const { return _title; }
    WendrelLabel *subtitleLabel() const { return _subtitle; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    WendrelLabel *_title;
    WendrelLabel *_subtitle;
    std::function<void()> _onTap;
    bool _hovered = false;
    bool _pressInside = false;
};

// Read-only text that can be selected and copied but not edited: no border, fill
// or inset, wrapped over as many lines as it needs, caret in accent. setText() with the text
// it already shows keeps the buffer and its selection.
class WendrelSelectableText : public QTextEdit
{
    Q_OBJECT
public:
    explicit WendrelSelectableText(const QString &text = {},
                                   WendrelTextRole style = WendrelTextRole::body(),
                                   QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    void setTextStyle(const WendrelTextRole &style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void _restyle();
    void _applyLineHeight();

    QString _text;
    WendrelTextRole _style;
    QTimer *_blink;
    bool _caretOn = false;
};
