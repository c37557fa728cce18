/*
 * Checks how wendrel_ui arranges a window: two draggable splits, a navigation bar over a page
 * body, the page background and a sidebar list. The split tests show a real window, send pointer
 * events to the divider through drag() and then read the widths the split settled on. showActive()
 * has to come before the width checks, because limits and clamps follow from a layout at a known
 * window size. The colour checks force an appearance first and compare grabbed pixels with the
 * palette of that appearance.
 */
#include "tests/support/snapshot.h"
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/navbar.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/sidebar.h"

#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

// Drags `divider` horizontally by `dx` pixels in `steps` updates, as a pointer would.
void drag(QWidget *divider, double dx, int steps = 4)
{
    // x = 3 is the middle column of the 7 pixel wide divider (0 to 6), so the press lands inside
    // it.
    const QPointF start(3, divider->height() / 2.0);
    auto send = [&](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, local, divider->mapToGlobal(local), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(divider, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Global coordinates: the divider moves under the pointer while it is dragged.
    const QPointF globalStart = divider->mapToGlobal(start);
    for (int i = 1; i <= steps; ++i) {
        const QPointF global = globalStart + QPointF(dx * i / steps, 0);
        // The local position is worked out anew on each step, because the move before may already
        // have shifted the divider. With dx = 100 and 4 steps the global targets lie 25, 50, 75
        // and 100 from the start, wherever the divider is by then.
        const QPointF local = divider->mapFromGlobal(global);
        QMouseEvent e(QEvent::MouseMove, local, local, global, Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(divider, &e);
    }
    // The release happens at the same global point as the last move, so it adds no movement of its
    // own.
    const QPointF end = divider->mapFromGlobal(globalStart + QPointF(dx, 0));
    send(QEvent::MouseButtonRelease, end, Qt::NoButton);
}

// A split view with an initial sidebar width of 200. The two panes are declared before the view:
// members are initialised in declaration order, so both pointers are set when the view's
// constructor receives them.
struct Split
{
    Split(bool show = true)
        : sidebar(new QWidget), content(new QWidget), view(sidebar, content, show, 200)
    {
    }
    QWidget *sidebar;
    QWidget *content;
    WendrelSplitView view;
};

} // namespace

TEST(WendrelSplitView, TheWidestSidebarDependsOnTheWindow)
{
    struct Case
    {
        int width;
        double max;
    };
    // The limit is 35 per cent of the window, at most 360: 1000 gives 350, 400 gives 140, and 2000
    // would give 700 but stops at 360. In the 400 case the limit is below the initial 200, so 140
    // is shown.
    for (const Case &c : {Case{1000, 350}, Case{400, 140}, Case{2000, 360}}) {
        Split split;
        ASSERT_TRUE(showActive(split.view, {c.width, 300}));
        EXPECT_DOUBLE_EQ(split.view.maxWidth(), c.max) << c.width;
        EXPECT_DOUBLE_EQ(split.view.shownWidth(), qMin(200.0, c.max)) << c.width;
        EXPECT_EQ(split.sidebar->width() + WendrelDivider::kWidth + split.content->width(),
                  c.width);
    }
}

TEST(WendrelSplitView, DragsAreClampedToTheRangeOfTheLastLayout)
{
    Split split;
    ASSERT_TRUE(showActive(split.view, {1000, 300}));
    // From 200 the pointer asks for 700; the sidebar stops at 350, the limit for a 1000 pixel
    // window.
    drag(split.view.divider(), 500);
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 350);
    EXPECT_EQ(split.sidebar->width(), 350);
    // From 350 the pointer asks for -150 and the sidebar stops at 140. The overshoot is not
    // carried over: the next drag of 60 starts at 140 and ends at exactly 200.
    drag(split.view.divider(), -500);
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 140);
    EXPECT_EQ(split.view.divider()->cursor().shape(), Qt::SplitHCursor);
    drag(split.view.divider(), 60); // dragging to the right widens the sidebar
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 200);
}

TEST(WendrelSplitView, TheClampsDoNotWriteBack)
{
    Split split;
    ASSERT_TRUE(showActive(split.view, {1000, 300}));
    drag(split.view.divider(), 100);
    EXPECT_DOUBLE_EQ(split.view.chosenWidth(), 300);
    // At 500 the limit is 175, below the chosen 300. Only the shown width gives way; the chosen
    // one is kept, which is what brings 300 back once the window is 1000 wide again.
    split.view.resize(500, 300);
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 175);
    EXPECT_DOUBLE_EQ(split.view.chosenWidth(), 300);
    split.view.resize(1000, 300);
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 300);
    split.view.setSidebarWidth(250); // a new initial width does not replace a chosen one
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 300);
}

TEST(WendrelSplitView, AWidthSetAtTheFirstLayoutIgnoresLaterInitialWidths)
{
    Split split;
    ASSERT_TRUE(showActive(split.view, {1000, 300}));
    // The first layout has already taken 200 as the sidebar's width, so 250 comes too late even
    // though nobody has dragged.
    split.view.setSidebarWidth(250);
    EXPECT_DOUBLE_EQ(split.view.shownWidth(), 200);
}

TEST(WendrelSplitView, AHiddenSidebarHasNoDividerAndComesBackAtItsWidth)
{
    Split split;
    ASSERT_TRUE(showActive(split.view, {1000, 300}));
    drag(split.view.divider(), 50);
    split.view.setShowSidebar(false);
    EXPECT_FALSE(split.view.divider()->isVisible());
    EXPECT_FALSE(split.sidebar->isVisible());
    EXPECT_EQ(split.content->geometry(), QRect(0, 0, 1000, 300));
    // The width stands at 250 and the limit is 350, so a drag that got through here would show up
    // as 350 below.
    split.view.drag(100); // nothing to drag
    split.view.setShowSidebar(true);
    EXPECT_EQ(split.sidebar->width(), 250);
    EXPECT_TRUE(split.view.divider()->isVisible());
}

TEST(WendrelSplitPane, TheDetailPaneKeepsBetweenItsMinimumAndWhatTheListLeaves)
{
    auto *list = new QWidget;
    auto *detail = new QWidget;
    WendrelSplitPane pane(list, detail, 460, 320);
    ASSERT_TRUE(showActive(pane, {1000, 300}));
    // 720 leaves 280 of the 1000 pixels to the divider and the list, so at the widest the list
    // still gets 273.
    EXPECT_DOUBLE_EQ(pane.maxWidth(), 720);
    EXPECT_EQ(detail->width(), 460);
    drag(pane.divider(), -1000); // to the left widens the detail pane
    EXPECT_EQ(detail->width(), 720);
    drag(pane.divider(), 100); // to the right narrows it by as much
    EXPECT_EQ(detail->width(), 620);
    drag(pane.divider(), 1000);
    EXPECT_EQ(detail->width(), 320);
    EXPECT_EQ(list->width() + WendrelDivider::kWidth + detail->width(), 1000);
}

TEST(WendrelSplitPane, ANarrowPaneKeepsTheMinimumWhateverTheDrag)
{
    auto *list = new QWidget;
    auto *detail = new QWidget;
    WendrelSplitPane pane(list, detail, 380, 320);
    ASSERT_TRUE(showActive(pane, {500, 300}));
    // 380 was asked for, but in 500 pixels the detail pane falls back to its minimum of 320. The
    // list gets the remaining 173, and drags either way find no room to move.
    EXPECT_EQ(detail->width(), 320);
    drag(pane.divider(), -200);
    EXPECT_EQ(detail->width(), 320);
    drag(pane.divider(), 200);
    EXPECT_EQ(detail->width(), 320);
    EXPECT_EQ(list->width(), 500 - 320 - 7);
}

TEST(WendrelNavBar, WithoutSubtitleTheTitleIsCentredAndTheBarIs46High)
{
    ForcedAppearance light;
    auto *navBar = new WendrelNavBar("Tenants");
    WendrelNavBar &bar = *navBar;
    auto *body = new QWidget;
    WendrelScaffold page(body, navBar);
    ASSERT_TRUE(showActive(page, {500, 300}));
    EXPECT_EQ(bar.height(), 46);
    EXPECT_EQ(bar.geometry().top(), 0);
    EXPECT_EQ(body->geometry(), QRect(0, 46, 500, 254));
    const QRect title = bar.titleLabel()->geometry();
    EXPECT_NEAR(title.center().y(), 22.5, 1.0);
    EXPECT_EQ(bar.titleLabel()->resolvedStyle().font.pixelSize(), 14);
    EXPECT_EQ(bar.titleLabel()->resolvedStyle().font.weight(), 600);
    EXPECT_TRUE(bar.subtitleLabel()->isHidden());
    const WendrelPalette &p = WendrelPalette::light();
    // The bar covers rows 0 to 45. Its last row is the separator, which is translucent and so has
    // to be blended over the bar's background before comparing.
    EXPECT_TRUE(near(pixelAt(page, QPoint(250, 45)), blend(p.barBackground, p.separator)));
    EXPECT_TRUE(near(pixelAt(page, QPoint(250, 10)), p.barBackground));
    EXPECT_TRUE(near(pixelAt(page, QPoint(250, 200)), p.contentBackground));
}

TEST(WendrelScaffold, FillsItsPageWithTheGivenBackground)
{
    ForcedAppearance dark(WendrelBrightness::dark);
    // The background is passed as a pointer to a palette member, not as a colour, so the page
    // resolves it against the palette in force, here the dark one.
    WendrelScaffold page(new QWidget, nullptr, &WendrelPalette::barBackground);
    ASSERT_TRUE(showActive(page, {200, 200}));
    EXPECT_TRUE(near(pixelAt(page, QPoint(100, 100)), WendrelPalette::dark().barBackground));
}

TEST(WendrelSidebar, AClickReportsTheIdAndTheCallerMovesTheSelection)
{
    ForcedAppearance light;
    auto *header = new QWidget;
    header->setFixedHeight(14);
    WendrelSidebar sidebar({{"tenants", "Tenants", WendrelGlyph::people, QString("12")},
                            {"relays", "Relays", WendrelGlyph::box}},
                           "tenants", header, new WendrelLabel("footer"));
    QStringList chosen;
    // The sidebar only reports the id. The highlight moves because this callback hands the id back
    // through setSelectedId().
    sidebar.setOnSelect([&](const QString &id) {
        chosen << id;
        sidebar.setSelectedId(id);
    });
    ASSERT_TRUE(showActive(sidebar, {200, 300}));
    QWidget *relays = sidebar.row("relays");
    ASSERT_TRUE(relays);
    EXPECT_EQ(relays->cursor().shape(), Qt::PointingHandCursor);
    const WendrelPalette &p = WendrelPalette::light();
    QWidget *tenants = sidebar.row("tenants");
    EXPECT_TRUE(near(pixelAt(*tenants, QPoint(tenants->width() / 2, 2)), p.accent));
    QTest::mouseClick(relays, Qt::LeftButton);
    EXPECT_EQ(chosen, QStringList({"relays"}));
    EXPECT_EQ(sidebar.selectedId(), "relays");
    QApplication::processEvents();
    // The row is looked up again after the pending events have run, so the check does not depend
    // on the earlier pointer still being the row on screen.
    relays = sidebar.row("relays");
    EXPECT_TRUE(near(pixelAt(*relays, QPoint(relays->width() / 2, 2)), p.accent));
    EXPECT_TRUE(near(pixelAt(sidebar, QPoint(2, 2)), p.sidebarBackground));
    saveSnapshot(sidebar, "sidebar");
}
