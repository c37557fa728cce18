#pragma once

#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One row of a pop-up menu.
struct WendrelMenuItem
{
    QString label;
    std::function<void()> action = {};
    std::optional<WendrelGlyph> icon = std::nullopt;
};

// What a menu lists. The menu reads its rows on demand and draws only those in view, so a list
// of a hundred thousand rows opens as fast as one of three.
class WendrelMenuSource
{
public:
    virtual ~WendrelMenuSource() = default;
    virtual int size() const = 0;
    virtual QString label(int index) const = 0;
    virtual std::optional<WendrelGlyph> icon(int) const { return std::nullopt; }
    // A second text drawn at the row's end, quieter than the label.
    virtual QString detail(int) const { return {}; }
    // Whether the row stays while the find field holds `text` (trimmed, never empty).
    virtual bool matches(int index, QStringView text) const
    {
        return label(index).contains(text, Qt::CaseInsensitive);
    }
    // The rows to show, in order, for the find field's `text` (trimmed; empty at the start):
    // every row for no text, else those that match.
    virtual void narrow(QStringView text, std::vector<int> &rows) const;
    // What choosing the row does; runs once the menu has closed.
    virtual void run(int index) = 0;
};

class QAbstractScrollArea;
class WendrelSearchField;

// How a menu over a source is laid out.
struct WendrelMenuOptions
{
    double minWidth = 0;
    double maxWidth = 360;
    // A find field above the rows that narrows them as one types.
    bool findField = false;
    QString findPlaceholder = QStringLiteral("Find");
    // Rows shown at once before the list scrolls; 0 for as many as the window has room for.
    int maxRows = 0;
};

// The modal layer of an open menu: it covers the whole window, holds the panel, closes on a
// click outside the panel or on Escape, and deletes itself when closed. While it is open it
// keeps the keyboard focus: Tab does not reach the views under it and no shortcut fires.
// A long menu scrolls; a menu with a find field narrows to the rows that match what is typed.
// Row indices are those of the rows shown (after narrowing).
class WendrelMenuLayer : public QWidget
{
    Q_OBJECT
public:
    WendrelMenuLayer(QWidget *window, std::vector<WendrelMenuItem> items, QPoint position,
                     double minWidth);
    WendrelMenuLayer(QWidget *window, std::unique_ptr<WendrelMenuSource> source, QPoint position,
                     WendrelMenuOptions options);
    ~WendrelMenuLayer() override;

    QWidget *panel() const { return _panel; }
    // The scrolling list of rows; rowRect is in the coordinates of its viewport.
    QAbstractScrollArea *list() const { return _list; }
    // The find field, or null when the menu has none.
    WendrelSearchField *findField() const { return _find; }
    int rowCount() const { return int(_shown.size()); }
    QString rowLabel(int index) const;
    QRect rowRect(int index) const;
    // How many rows fit in the panel at once (it is shorter while fewer are shown).
    int visibleRows() const { return _visibleRows; }
    void close();
    // Closes the menu, then runs the action of row `index`.
    void choose(int index);
    // The row the keyboard or the pointer is on (drawn in accent), or −1. Up / Down, Page Up /
    // Page Down, Home / End and (without a find field) a typed first letter move it; Return
    // chooses it, and Space too without a find field.
    int activeRow() const { return _active; }
    void setActiveRow(int index);
    // Scrolls so that row `index` is in view.
    void showRow(int index);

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
    void _fitRows();
    void _narrow(const QString &text);
    // Handles a key that moves in or chooses from the list; false for any other.
    bool _listKey(QKeyEvent *event);

    QWidget *_window;
    std::unique_ptr<WendrelMenuSource> _source;
    QPoint _position;
    WendrelMenuOptions _options;
    QWidget *_panel;
    QAbstractScrollArea *_list;
    WendrelSearchField *_find = nullptr;
    std::vector<int> _shown; // source rows, in order
    int _visibleRows = 0;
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
    // Opens the menu as a click does, scrolled to the current choice; returns its layer.
    // More than kFindFieldFrom options add a find field that narrows the list as one types.
    WendrelMenuLayer *open();
    static constexpr int kFindFieldFrom = 11;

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
    void _locateValue();

    Options _options;
    std::optional<QString> _value;
    int _valueIndex = -1; // of _value in _options
    QString _placeholder;
    int _width;
    std::function<void(const QString &)> _onChanged;
};
