#pragma once

#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

// One row of a pop-up menu.
struct WendrelMenuItem
{
    QString label;
    std::function<void()> action = {};
    std::optional<WendrelGlyph> icon = std::nullopt;
};

// The modal layer of an open menu: it covers the whole window, holds the panel, closes on a
// click outside the panel or on Escape, and deletes itself when closed. While it is open it
// keeps the keyboard focus: Tab does not reach the views under it and no shortcut fires.
class WendrelMenuLayer : public QWidget
{
    Q_OBJECT
public:
    WendrelMenuLayer(QWidget *window, std::vector<WendrelMenuItem> items, QPoint position,
                     double minWidth);
    ~WendrelMenuLayer() override;

    QWidget *panel() const { return _panel; }
    // The row of item `index` (for tests and automation).
    QWidget *row(int index) const;
    int rowCount() const { return int(_rows.size()); }
    void close();
    // Closes the menu, then runs the action of item `index`.
    void choose(int index);
    // The row the keyboard is on (drawn as under the pointer), or −1. Up / Down / Home / End
    // and a typed first letter move it; Return or Space chooses it.
    int activeRow() const { return _active; }
    void setActiveRow(int index);

signals:
    void closed();

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _place();

    QWidget *_window;
    std::vector<WendrelMenuItem> _items;
    QPoint _position;
    double _minWidth;
    QWidget *_panel;
    std::vector<QWidget *> _rows;
    QPointer<QWidget> _previousFocus;
    bool _closing = false;
    int _active = -1;
};

// Opens a menu with its top-left corner at `position` (in the coordinates of the window of
// `context`), at least `width` wide. Returns the open layer, or null when `items` is empty.
WendrelMenuLayer *showWendrelMenu(QWidget *context, std::vector<WendrelMenuItem> items,
                                  QPoint position, double width = 0);

// A box showing the current choice that opens a menu of the options. It reports a
// choice through onChanged and never changes its own value: the caller passes it back.
// Tab reaches it; Space, Return or Alt+Down open the menu on the current choice.
class WendrelSelect : public QWidget
{
    Q_OBJECT
public:
    using Options = QList<QPair<QString, QString>>; // value → label, in menu order

    WendrelSelect(Options options, std::optional<QString> value, const QString &placeholder,
                  int width = 160, QWidget *parent = nullptr);

    void setOptions(Options options);
    void setValue(std::optional<QString> value);
    std::optional<QString> value() const { return _value; }
    void setOnChanged(std::function<void(const QString &)> onChanged);
    // The text shown in the box and whether it is the placeholder.
    QString shownText() const;
    bool showsPlaceholder() const;
    // Opens the menu as a click does; returns its layer.
    WendrelMenuLayer *open();

    QSize sizeHint() const override;

signals:
    void changed(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    Options _options;
    std::optional<QString> _value;
    QString _placeholder;
    int _width;
    std::function<void(const QString &)> _onChanged;
};
