#include "tests/support/snapshot.h"
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/switch_segmented.h"

#include <QAction>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(menu->geometry(), window.rect());
    EXPECT_EQ(menu->panel()->pos(), QPoint(20, 30));
    EXPECT_EQ(menu->panel()->width(), 100);
    menu->close();
    QApplication::processEvents();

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
    WendrelMenuLayer *menu = showWendrelMenu(&window, std::move(items), {50, 10}, 0);
    EXPECT_EQ(menu->panel()->width(), 360); // capped
    EXPECT_EQ(menu->panel()->x(), 4);
    menu->close();
}

TEST(WendrelMenu, WithNoItemsNothingOpens)
{
    QWidget window;
    ASSERT_TRUE(showActive(window, {200, 200}));
    EXPECT_EQ(showWendrelMenu(&window, {}, {10, 10}, 100), nullptr);
    EXPECT_EQ(openLayer(window), nullptr);
}

TEST(WendrelMenu, AClickOutsideOrEscapeClosesWithoutChoosing)
{
    QWidget window;
    ASSERT_TRUE(showActive(window, {400, 300}));
    QStringList chosen;
    QPointer<WendrelMenuLayer> menu = showWendrelMenu(&window, shortItems(&chosen), {20, 20}, 100);
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(350, 250));
    QApplication::processEvents();
    EXPECT_TRUE(chosen.isEmpty());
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
    shortcut->setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(shortcut);
    QObject::connect(shortcut, &QAction::triggered, &window, [&fired] { ++fired; });
    ASSERT_TRUE(showActive(window, {400, 300}));
    first->setFocus();

    WendrelMenuLayer *menu = showWendrelMenu(first, shortItems(), {20, 30}, 100);
    ASSERT_TRUE(menu);
    ASSERT_EQ(QApplication::focusWidget(), menu);
    QTest::keyClick(menu, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), menu);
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
    std::vector<WendrelMenuItem> items{{"Open", [&] { closedFirst = menu && menu->isHidden(); }}};
    menu = showWendrelMenu(&window, std::move(items), {20, 20}, 100);
    QWidget *row = menu->row(0);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(row, &enter);
    EXPECT_TRUE(near(pixelAt(*row, QPoint(row->width() - 3, row->height() / 2)),
                     WendrelPalette::light().accent));
    saveSnapshot(window, "menu-open");
    QTest::mouseClick(row, Qt::LeftButton);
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
    EXPECT_EQ(menu->panel()->pos(), QPoint(30, 40 + 27 + 2));
    menu->close();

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
        const QImage image = menu->row(i)->grab().toImage();
        bool inked = false;
        for (int x = 8; x < 8 + 13; ++x)
            inked = inked || image.pixelColor(x, image.height() / 2).lightness() < 160;
        EXPECT_TRUE(inked) << "label starts at the row's padding"; // "A" / "B" begin at x = 8
    }
    menu->close();
    select->setValue(QString("a"));
    EXPECT_FALSE(select->showsPlaceholder());
    select->setValue(std::nullopt);
    EXPECT_TRUE(select->showsPlaceholder());
}

TEST(WendrelSelect, ChoosingTheSelectedOptionStillReportsIt)
{
    QWidget window;
    auto *select =
        new WendrelSelect({{"a", "Alpha"}, {"b", "Beta"}}, QString("a"), "Choose", 160, &window);
    QStringList reports;
    select->setOnChanged([&](const QString &v) { reports << v; });
    ASSERT_TRUE(showActive(window, {400, 300}));
    select->open()->choose(0);
    EXPECT_EQ(reports, QStringList({"a"}));
    EXPECT_EQ(select->value(), QString("a")); // the select does not change its own value
    select->open()->choose(1);
    EXPECT_EQ(reports, QStringList({"a", "b"}));
    EXPECT_EQ(select->value(), QString("a"));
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
    EXPECT_EQ(tabs->selectedIndex(), -1);
    EXPECT_TRUE(tabs->thumbRect().isEmpty());
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->segmentRect(1).center());
    EXPECT_EQ(reports, QStringList({"lineup"}));
    EXPECT_EQ(tabs->selectedIndex(), 1);
    EXPECT_EQ(tabs->thumbRect(), QRectF(tabs->segmentRect(1)));
    // A new choice slides the thumb from its old place.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->segmentRect(2).center());
    EXPECT_LT(tabs->thumbRect().left(), tabs->segmentRect(2).left());
    QTRY_COMPARE(tabs->thumbRect(), QRectF(tabs->segmentRect(2)));
    // A press outside every segment reports nothing.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 1, 0));
    EXPECT_EQ(reports.size(), 2);
}

TEST(WendrelSegmented, SegmentsAreEquallyWideWithTheirLabelSpace)
{
    WendrelSegmented tabs({{"a", "A"}, {"b", "Longer"}}, QString("a"));
    const double longer = wendrel::textWidth("Longer", WendrelText::body(&tabs));
    EXPECT_EQ(tabs.segmentRect(0).width(), int(std::ceil(longer)) + 20);
    EXPECT_EQ(tabs.segmentRect(1).width(), tabs.segmentRect(0).width());
}
