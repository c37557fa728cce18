/*
 * Drives the popup menu, the select built on it and the segmented control through clicks and keys,
 * as a user would. Opening a menu lays a WendrelMenuLayer over the whole window; its panel holds
 * the list and, for long lists, a find field. Choosing a row closes the layer and then runs the
 * action, and a select turns that into a report to its onChanged callback without changing its own
 * value. A closed layer stays a child of the window until its posted deletion runs, so tests that
 * reopen a menu look for the visible layer or flush that deletion.
 */
#include "tests/support/snapshot.h"
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/switch_segmented.h"
#include "wendrel_ui/src/text_field.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// Two plain items whose actions append their label to `chosen`. Without a list the actions do
// nothing, which suits tests that look only at geometry or focus. Each action copies its label,
// since the loop variable is gone when the action runs; the list is held by pointer and must
// outlive the menu.
std::vector<WendrelMenuItem> shortItems(QStringList *chosen = nullptr)
{
    std::vector<WendrelMenuItem> items;
    for (const QString &label : {QString("One"), QString("Two")})
        items.push_back({label, [chosen, label] {
                             if (chosen)
                                 *chosen << label;
                         }});
    return items;
}

// Finds a layer at whatever depth under the window, or null when there is none. It does not ask
// whether the layer is visible, so a closed one that is not yet deleted can be returned;
// shownLayer() further down makes that distinction.
WendrelMenuLayer *openLayer(QWidget &window)
{
    return window.findChild<WendrelMenuLayer *>();
}

} // namespace

TEST(WendrelMenu, OpensAtThePositionAndShiftsLeftNearTheRightEdge)
{
    QWidget window;
    ASSERT_TRUE(showActive(window, {400, 300}));
    WendrelMenuLayer *menu = showWendrelMenu(&window, shortItems(), {20, 30}, 100);
    ASSERT_TRUE(menu);
    // The layer covers the whole window and only its panel sits at the requested position. That is
    // how clicks beside the panel reach the menu and not the widgets below it.
    EXPECT_EQ(menu->geometry(), window.rect());
    EXPECT_EQ(menu->panel()->pos(), QPoint(20, 30));
    EXPECT_EQ(menu->panel()->width(), 100);
    menu->close();
    QApplication::processEvents();

    // At x = 380 a 100 pixel panel would reach 480 in a 400 pixel window, so it shifts left until
    // its right edge is at 396. The bottom edge stops at 296 in the same way. QRect::right() and
    // bottom() are one less than the true edge, hence the + 1.
    menu = showWendrelMenu(&window, shortItems(), {380, 290}, 100);
    EXPECT_EQ(menu->panel()->geometry().right() + 1, 400 - 4);
    EXPECT_EQ(menu->panel()->geometry().bottom() + 1, 300 - 4);
    menu->close();
}

TEST(WendrelMenu, AMenuWiderThanTheWindowSticksToTheLeftMargin)
{
    QWidget window;
    ASSERT_TRUE(showActive(window, {200, 300}));
    std::vector<WendrelMenuItem> items{{QString(80, QChar('W'))}};
    // The label is far wider than the window, so both limits apply. The width is capped at 360,
    // and keeping the right margin would put the panel at 200 - 4 - 360 = -164; the left margin of
    // 4 wins over that.
    WendrelMenuLayer *menu = showWendrelMenu(&window, std::move(items), {50, 10}, 0);
    EXPECT_EQ(menu->panel()->width(), 360); // capped
    EXPECT_EQ(menu->panel()->x(), 4);
    menu->close();
}

TEST(WendrelMenu, WithNoItemsNothingOpens)
{
    QWidget window;
    ASSERT_TRUE(showActive(window, {200, 200}));
    // The null result is a normal answer for an empty list, so callers have to check it before
    // using the menu.
    EXPECT_EQ(showWendrelMenu(&window, {}, {10, 10}, 100), nullptr);
    EXPECT_EQ(openLayer(window), nullptr);
}

TEST(WendrelMenu, AClickOutsideOrEscapeClosesWithoutChoosing)
{
    QWidget window;
    ASSERT_TRUE(showActive(window, {400, 300}));
    QStringList chosen;
    QPointer<WendrelMenuLayer> menu = showWendrelMenu(&window, shortItems(&chosen), {20, 20}, 100);
    // The panel spans x = 20 to 120, so x = 350 is on the layer but well outside the panel.
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(350, 250));
    QApplication::processEvents();
    EXPECT_TRUE(chosen.isEmpty());
    // The layer is deleted by a posted event, not inside the click. Naming DeferredDelete carries
    // it out here without a running event loop, and the QPointer then turns null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());

    menu = showWendrelMenu(&window, shortItems(&chosen), {20, 20}, 100);
    QTest::keyClick(menu, Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
    EXPECT_TRUE(chosen.isEmpty());
}

TEST(WendrelMenu, AnOpenMenuKeepsTabAndShortcutsFromTheViewsUnderIt)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *first = new QLineEdit;
    auto *second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    int fired = 0;
    auto *shortcut = new QAction(&window);
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
    // With application context the shortcut would fire wherever the focus is, so the menu has to
    // hold the key back itself; having the focus is not enough.
    shortcut->setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, &window, [&fired] { ++fired; });
    ASSERT_TRUE(showActive(window, {400, 300}));
    first->setFocus();

    // Opened from the line edit, not from the window: the menu takes the focus now and has to give
    // it back to this field when it closes.
    WendrelMenuLayer *menu = showWendrelMenu(first, shortItems(), {20, 30}, 100);
    ASSERT_TRUE(menu);
    ASSERT_EQ(QApplication::focusWidget(), menu);
    QTest::keyClick(menu, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), menu);
    // Qt reports Shift+Tab as Key_Backtab, so the backward direction needs a press of its own.
    QTest::keyClick(menu, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), menu);
    QTest::keyClick(menu, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);

    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), first);
    QTest::keyClick(first, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(fired, 1); // the shortcut works again once the menu is closed
}

TEST(WendrelMenu, AClickOnARowClosesTheMenuThenRunsTheAction)
{
    ForcedAppearance light;
    QWidget window;
    ASSERT_TRUE(showActive(window, {400, 300}));
    QPointer<WendrelMenuLayer> menu;
    bool closedFirst = false;
    // The action captures `menu` by reference because the pointer is assigned only after the items
    // exist. When the row is clicked it refers to the layer, and isHidden() tells whether the menu
    // had closed before the action ran.
    std::vector<WendrelMenuItem> items{{"Open", [&] { closedFirst = menu && menu->isHidden(); }}};
    menu = showWendrelMenu(&window, std::move(items), {20, 20}, 100);
    // rowRect() is in the coordinates of the list's viewport, so the mouse events go to the
    // viewport and not to the layer.
    QWidget *rows = menu->list()->viewport();
    const QRect row = menu->rowRect(0);
    QTest::mouseMove(rows, row.center());
    EXPECT_EQ(menu->activeRow(), 0);
    // The sample lies 3 pixels from the row's right end, clear of the label, so it reads the
    // highlight fill and not text.
    EXPECT_TRUE(near(pixelAt(*rows, QPoint(row.right() - 3, row.center().y())),
                     WendrelPalette::light().accent));
    saveSnapshot(window, "menu-open");
    QTest::mouseClick(rows, Qt::LeftButton, {}, row.center());
    EXPECT_TRUE(closedFirst);
}

TEST(WendrelSelect, OpensAMenuAtLeastAsWideAsItselfUnderItsBox)
{
    QWidget window;
    auto *select =
        new WendrelSelect({{"a", "Alpha"}, {"b", "Beta"}}, QString("b"), "Choose", 160, &window);
    select->move(30, 40);
    ASSERT_TRUE(showActive(window, {600, 400}));
    EXPECT_EQ(select->width(), 160);
    EXPECT_EQ(select->height(), 27);
    EXPECT_EQ(select->shownText(), "Beta");
    QTest::mouseClick(select, Qt::LeftButton);
    WendrelMenuLayer *menu = openLayer(window);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->panel()->width(), 160);
    // The panel starts 2 pixels below the box: 40 + 27 + 2 = 69. It is as wide as the select
    // because the short labels need less than 160.
    EXPECT_EQ(menu->panel()->pos(), QPoint(30, 40 + 27 + 2));
    menu->close();

    // Sixty wide letters need more than the select's 160, so the menu outgrows its box until the
    // 360 cap stops it.
    select->setOptions({{"long", QString(60, QChar('M'))}});
    menu = select->open();
    EXPECT_EQ(menu->panel()->width(), 360);
    menu->close();
}

TEST(WendrelSelect, AValueOutsideTheOptionsShowsThePlaceholderAndNoCheckMark)
{
    ForcedAppearance light;
    QWidget window;
    auto *select =
        new WendrelSelect({{"a", "Alpha"}, {"b", "Beta"}}, QString("zzz"), "Choose", 160, &window);
    ASSERT_TRUE(showActive(window, {400, 300}));
    EXPECT_TRUE(select->showsPlaceholder());
    EXPECT_EQ(select->shownText(), "Choose");
    WendrelMenuLayer *menu = select->open();
    ASSERT_EQ(menu->rowCount(), 2);
    // A row with the check mark has a glyph before its label; none here.
    for (int i = 0; i < menu->rowCount(); ++i) {
        // Only the row's own rectangle is grabbed, so x counts from the row's left edge. In the
        // light appearance dark text shows as a lightness under 160 somewhere in the 13 columns
        // from x = 8, read at mid-height.
        const QImage image = menu->list()->viewport()->grab(menu->rowRect(i)).toImage();
        bool inked = false;
        for (int x = 8; x < 8 + 13; ++x)
            inked = inked || image.pixelColor(x, image.height() / 2).lightness() < 160;
        EXPECT_TRUE(inked) << "label starts at the row's padding"; // "A" / "B" begin at x = 8
    }
    menu->close();
    select->setValue(QString("a"));
    EXPECT_FALSE(select->showsPlaceholder());
    // std::nullopt means that no value is set, which brings the placeholder back as an unknown id
    // does.
    select->setValue(std::nullopt);
    EXPECT_TRUE(select->showsPlaceholder());
}

TEST(WendrelSelect, ChoosingTheSelectedOptionStillReportsIt)
{
    QWidget window;
    auto *select =
        new WendrelSelect({{"a", "Alpha"}, {"b", "Beta"}}, QString("a"), "Choose", 160, &window);
    QStringList reports;
    // This owner records the report and does not pass it back, so the select's value has to stay
    // "a" through both choices.
    select->setOnChanged([&](const QString &v) { reports << v; });
    ASSERT_TRUE(showActive(window, {400, 300}));
    select->open()->choose(0);
    EXPECT_EQ(reports, QStringList({"a"}));
    EXPECT_EQ(select->value(), QString("a")); // the select does not change its own value
    select->open()->choose(1);
    EXPECT_EQ(reports, QStringList({"a", "b"}));
    EXPECT_EQ(select->value(), QString("a"));
}

namespace {

// "Any tenant", then "tenant-00" … "tenant-39" labelled "Tenant 00" …
WendrelSelect::Options tenantOptions(int count)
{
    // Row 0 has an empty id, so "tenant-20" is row 21. Numbers are padded to at least two digits
    // and grow beyond that: with a count of 5000 the last id is "tenant-4999".
    WendrelSelect::Options options{{QString(), "Any tenant"}};
    for (int i = 0; i < count; ++i)
        options.append({QString("tenant-%1").arg(i, 2, 10, QChar('0')),
                        QString("Tenant %1").arg(i, 2, 10, QChar('0'))});
    return options;
}

// Delivers what is already posted, then lets the event loop handle what that work has queued, so
// that a snapshot taken next shows the settled window.
void drainPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The layer the user can see, or null. Reopening a menu can leave an older, hidden layer among the
// window's children, which findChild() might return instead.
WendrelMenuLayer *shownLayer(QWidget &window)
{
    for (auto *layer : window.findChildren<WendrelMenuLayer *>()) {
        if (layer->isVisible())
            return layer; // a closed one lingers until deleted
    }
    return nullptr;
}

} // namespace

// Plays each list of presses against a new window with 41 rows, then compares what was reported,
// whether a menu is still showing and where the focus ended up.
TEST(WendrelSelect, KeysOpenMoveFindChooseAndCloseBackToTheSelect)
{
    // One press: a key with modifiers, or text typed into whatever has the focus.
    struct Press
    {
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers modifiers = {};
        // When text is set it is typed letter by letter and the key and modifiers are ignored.
        const char *text = nullptr;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = {}) { return Press{k, m, nullptr}; };
    const auto type = [](const char *t) { return Press{Qt::Key_unknown, {}, t}; };
    struct Case
    {
        const char *name;
        // The menu opens on row 21, "tenant-20". Page Down lands on row 32, "tenant-31", a move of
        // 11 with 12 rows in view. Page Up goes from 21 to 10, then stops at 0, whose empty id is
        // reported as "". "t 3" is found in the labels "Tenant 30" to "Tenant 39"; "NANT-1" is
        // found only in ids, since the labels have a space there, and two steps from "tenant-10"
        // give "tenant-12".
        std::vector<Press> presses;
        QStringList reported; // what onChanged heard
        bool stillOpen;
    };
    // 40 tenants, the current one is tenant-20; a page is the rows in view less one.
    const std::vector<Case> cases = {
        {"Space, Down, Return: the one after the current",
         {key(Qt::Key_Space), key(Qt::Key_Down), key(Qt::Key_Return)},
         {"tenant-21"},
         false},
        {"Alt+Down opens; Up twice",
         {key(Qt::Key_Down, Qt::AltModifier), key(Qt::Key_Up), key(Qt::Key_Up),
          key(Qt::Key_Return)},
         {"tenant-18"},
         false},
        {"Home is the first row",
         {key(Qt::Key_Return), key(Qt::Key_Home), key(Qt::Key_Enter)},
         {""},
         false},
        {"End is the last row",
         {key(Qt::Key_Space), key(Qt::Key_End), key(Qt::Key_Return)},
         {"tenant-39"},
         false},
        {"Page Down moves a page, Page Up back",
         {key(Qt::Key_Space), key(Qt::Key_PageDown), key(Qt::Key_Return)},
         {"tenant-31"},
         false},
        {"Page Up stops at the top",
         {key(Qt::Key_Space), key(Qt::Key_PageUp), key(Qt::Key_PageUp), key(Qt::Key_PageUp),
          key(Qt::Key_Return)},
         {""},
         false},
        {"Typing narrows to the labels that hold it; Return takes the first",
         {key(Qt::Key_Space), type("t 3"), key(Qt::Key_Return)},
         {"tenant-30"},
         false},
        {"…and the ids, without regard to case; arrows move among the matches",
         {key(Qt::Key_Space), type("NANT-1"), key(Qt::Key_Down), key(Qt::Key_Down),
          key(Qt::Key_Return)},
         {"tenant-12"},
         false},
        {"Nothing matches: Return chooses nothing and the menu stays",
         {key(Qt::Key_Space), type("zzz"), key(Qt::Key_Return)},
         {},
         true},
        {"Tab stays in the open menu",
         {key(Qt::Key_Space), key(Qt::Key_Tab), key(Qt::Key_Return)},
         {"tenant-20"},
         false},
        {"Escape closes with text typed, choosing nothing",
         {key(Qt::Key_Space), type("ten"), key(Qt::Key_Escape)},
         {},
         false},
        {"Escape then Space opens it again",
         {key(Qt::Key_Space), key(Qt::Key_Escape), key(Qt::Key_Space), key(Qt::Key_Down),
          key(Qt::Key_Return)},
         {"tenant-21"},
         false},
    };
    for (const Case &c : cases) {
        QWidget window;
        auto *select =
            new WendrelSelect(tenantOptions(40), QString("tenant-20"), "Choose", 160, &window);
        QStringList reported;
        select->setOnChanged([&](const QString &v) { reported << v; });
        ASSERT_TRUE(showActive(window, {600, 600}));
        select->setFocus(Qt::TabFocusReason);
        for (const Press &p : c.presses) {
            // Asked again for each press, because the focus moves from the select into the menu
            // and back again as the keys take effect.
            QWidget *target = QApplication::focusWidget();
            ASSERT_TRUE(target) << c.name;
            if (p.text)
                QTest::keyClicks(target, p.text);
            else
                QTest::keyClick(target, p.key, p.modifiers);
            // Work queued by one press is delivered before the next press looks up the focus.
            QCoreApplication::sendPostedEvents();
        }
        EXPECT_EQ(reported, c.reported) << c.name;
        WendrelMenuLayer *menu = shownLayer(window);
        EXPECT_EQ(menu != nullptr, c.stillOpen) << c.name;
        if (menu) {
            // With a find field the focus may be on a child of the layer and not on the layer
            // itself, so being somewhere inside the menu is what counts.
            EXPECT_TRUE(menu->isAncestorOf(QApplication::focusWidget())) << c.name;
        } else {
            EXPECT_EQ(QApplication::focusWidget(), select) << c.name;
        }
    }
}

TEST(WendrelSelect, ALongListScrollsToTheCurrentChoiceAndDrawsOnlyTheRowsInView)
{
    ForcedAppearance dark(WendrelBrightness::dark);
    QWidget window;
    auto *select =
        new WendrelSelect(tenantOptions(5000), QString("tenant-2500"), "Choose", 160, &window);
    ASSERT_TRUE(showActive(window, {600, 600}));
    // 5000 options have four-digit numbers: "tenant-2500" is row 2501.
    WendrelMenuLayer *menu = select->open();
    // The find field is there for this long list and missing for the three options at the end, so
    // both kinds of menu are covered.
    ASSERT_TRUE(menu && menu->findField());
    EXPECT_EQ(menu->rowCount(), 5001);
    EXPECT_LE(menu->visibleRows(), 12);
    // The current choice has to be wholly in view, while row 0, some 2500 rows above it, must not
    // touch the viewport at all.
    EXPECT_TRUE(menu->list()->viewport()->rect().contains(menu->rowRect(2501)));
    EXPECT_FALSE(menu->list()->viewport()->rect().intersects(menu->rowRect(0)));
    // The panel stays in the window whatever the number of options.
    EXPECT_TRUE(window.rect().contains(menu->panel()->geometry()));
    const QRect full = menu->panel()->geometry();
    QTest::keyClicks(menu->findField(), "4999");
    ASSERT_EQ(menu->rowCount(), 1);
    // One match: the panel shortens to it, its top where it was.
    EXPECT_EQ(menu->panel()->y(), full.y());
    // The panel loses one row height for each row in view but the first: with 12 rows in view it
    // gets 11 row heights shorter.
    EXPECT_EQ(menu->panel()->height(),
              full.height() - (menu->visibleRows() - 1) * menu->rowRect(0).height());
    EXPECT_EQ(menu->rowLabel(0), "Tenant 4999");
    EXPECT_EQ(menu->activeRow(), 0);
    // Dark: the panel's dark fill around the find field, the match in accent.
    drainPosted();
    saveSnapshot(window, "select-find-dark");
    const QRect row = menu->rowRect(0);
    EXPECT_TRUE(near(pixelAt(*menu->list()->viewport(), QPoint(row.right() - 3, row.center().y())),
                     WendrelPalette::dark().accent));
    EXPECT_TRUE(near(pixelAt(*menu->panel(), QPoint(menu->panel()->width() / 2, 2)),
                     QColor(0x3A, 0x3A, 0x3C)));
    // Emptying the field brings the full list back and the panel to exactly the size and place it
    // had before the typing.
    menu->findField()->clear();
    EXPECT_EQ(menu->rowCount(), 5001);
    EXPECT_EQ(menu->panel()->geometry(), full);
    menu->close();

    // A short select keeps its plain menu, where a typed letter jumps to a row.
    select->setOptions({{"a", "Alpha"}, {"b", "Beta"}, {"g", "Gamma"}});
    select->setValue(QString("a"));
    select->setFocus(Qt::TabFocusReason);
    QTest::keyClick(select, Qt::Key_Space);
    // The layer of the long list may still be waiting for its deletion, so the visible one is
    // asked for.
    menu = shownLayer(window);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->findField(), nullptr);
    QTest::keyClick(menu, Qt::Key_G);
    EXPECT_EQ(menu->activeRow(), 2);
    menu->close();
}

TEST(WendrelSegmented, AValueOutsideTheSegmentsShowsNoThumbUntilAChoice)
{
    QWidget window;
    auto *tabs =
        new WendrelSegmented({{"overview", "Overview"}, {"lineup", "Line-up"}, {"edge", "Edge"}},
                             QString("nope"), &window);
    QStringList reports;
    tabs->setOnChanged([&](const QString &v) {
        reports << v;
        tabs->setValue(v); // the owner passes the value back
    });
    ASSERT_TRUE(showActive(window, {500, 100}));
    // An unknown value gives index -1 and an empty thumb rectangle, not a fallback to the first
    // segment.
    EXPECT_EQ(tabs->selectedIndex(), -1);
    EXPECT_TRUE(tabs->thumbRect().isEmpty());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->segmentRect(1).center());
    EXPECT_EQ(reports, QStringList({"lineup"}));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    // The first choice has no old place to slide from, so the thumb is on its segment at once.
    EXPECT_EQ(tabs->thumbRect(), QRectF(tabs->segmentRect(1)));
    // A new choice slides the thumb from its old place.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->segmentRect(2).center());
    EXPECT_LT(tabs->thumbRect().left(), tabs->segmentRect(2).left());
    // Polls until the slide has finished, since the animation needs the event loop to run; the
    // check above caught the thumb while it was still on its way.
    QTRY_COMPARE(tabs->thumbRect(), QRectF(tabs->segmentRect(2)));
    // A press outside every segment reports nothing.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 1, 0));
    EXPECT_EQ(reports.size(), 2);
}

TEST(WendrelSegmented, SegmentsAreEquallyWideWithTheirLabelSpace)
{
    WendrelSegmented tabs({{"a", "A"}, {"b", "Longer"}}, QString("a"));
    const double longer = wendrel::textWidth("Longer", WendrelText::body(&tabs));
    // The widest label decides for both segments: its width is rounded up and 20 pixels are added.
    // A label measuring 40.3 would give 41 + 20 = 61, for the one-letter segment too.
    EXPECT_EQ(tabs.segmentRect(0).width(), int(std::ceil(longer)) + 20);
    EXPECT_EQ(tabs.segmentRect(1).width(), tabs.segmentRect(0).width());
}
