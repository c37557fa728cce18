#pragma once

#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/theme.h"

#include <QWidget>

#include <functional>
#include <optional>

class WendrelNavBar;

// The page frame: an optional navigation bar over the body, on `background` (the
// palette's contentBackground when none is given).
class WendrelScaffold : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelScaffold(QWidget *body, WendrelNavBar *navBar = nullptr,
                             WendrelInk background = {}, QWidget *parent = nullptr);
    WendrelNavBar *navBar() const { return _navBar; }
    QWidget *body() const { return _body; }
    // Replaces the body (the old one is deleted).
    void setBody(QWidget *body);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WendrelNavBar *_navBar;
    QWidget *_body;
    WendrelInk _background;
};

// The drag handle between the columns of a split: a 7 px strip with a 1 px line
// in its middle and the column-resize cursor. Every drag update reports the horizontal
// movement since the previous one.
class WendrelDivider : public QWidget
{
    Q_OBJECT
public:
    explicit WendrelDivider(std::function<void(double dx)> onDrag, WendrelInk line = {},
                            QWidget *parent = nullptr);
    static constexpr int kWidth = 7;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void(double)> _onDrag;
    WendrelInk _line;
    std::optional<double> _lastX; // global x of the previous drag update
};

// The window's two-column frame: the sidebar at a user-adjustable width, a
// divider, and the content. The clamps of a layout pass never change the chosen width.
class WendrelSplitView : public QWidget
{
    Q_OBJECT
public:
    WendrelSplitView(QWidget *sidebar, QWidget *content, bool showSidebar = true,
                     double sidebarWidth = WendrelMetrics::SplitView::sidebarWidth,
                     QWidget *parent = nullptr);

    void setShowSidebar(bool show);
    bool showSidebar() const { return _show; }
    // Only counts before the first layout: after it, the width changes only by dragging.
    void setSidebarWidth(double width);
    // The sidebar width asked for: the last drag's, else the initial one.
    double chosenWidth() const { return _side.value_or(_initial); }
    // The sidebar width at the last layout, and the most it could have had then.
    double shownWidth() const { return _shown; }
    double maxWidth() const { return _max; }
    WendrelDivider *divider() const { return _divider; }
    QWidget *sidebar() const { return _sidebar; }
    QWidget *content() const { return _content; }
    void drag(double dx);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _layout();

    QWidget *_sidebar;
    QWidget *_content;
    WendrelDivider *_divider;
    bool _show;
    double _initial;
    std::optional<double> _side;
    double _shown = 0;
    double _max = 0;
};

// The list-and-detail frame: the list takes what the detail pane leaves; the detail
// pane has a user-adjustable width.
class WendrelSplitPane : public QWidget
{
    Q_OBJECT
public:
    WendrelSplitPane(QWidget *list, QWidget *detail,
                     double detailWidth = WendrelMetrics::SplitPane::detailWidth,
                     double minDetailWidth = WendrelMetrics::SplitPane::minDetailWidth,
                     QWidget *parent = nullptr);

    // Only counts before the first layout: after it, the width changes only by dragging.
    void setDetailWidth(double width);
    // The detail width asked for: the last drag's, else the initial one.
    double chosenWidth() const { return _w.value_or(_initial); }
    // The detail width at the last layout, and the most it could have had then.
    double shownWidth() const { return _shown; }
    double maxWidth() const { return _max; }
    WendrelDivider *divider() const { return _divider; }
    QWidget *list() const { return _list; }
    QWidget *detail() const { return _detail; }
    // Replaces the detail view (the old one is deleted).
    void setDetail(QWidget *detail);
    void drag(double dx);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _layout();

    QWidget *_list;
    QWidget *_detail;
    WendrelDivider *_divider;
    double _initial;
    double _minDetail;
    std::optional<double> _w;
    double _shown = 0;
    double _max = 0;
};
