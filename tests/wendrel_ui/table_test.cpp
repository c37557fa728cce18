#include "tests/support/snapshot.h"
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/table.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

struct Item
{
    QString id;
    QString name;
    int size = 0;
};

using Table = WendrelTableOf<Item>;

// A window that owns a table the way a screen does: it keeps the selection and passes it
// back, and records what the table passes on.
class Owner : public QWidget
{
public:
    explicit Owner(std::vector<Item> items, bool withOpen = true,
                   std::optional<QString> initialSort = std::nullopt)
    {
        std::vector<WendrelColumn<Item>> columns;
        columns.push_back({.id = "name",
                           .title = "Name",
                           .cell = [](const Item &i) { return WendrelCell(i.name); },
                           .sortKey = [](const Item &i) { return WendrelSortKey(i.name); }});
        columns.push_back(
            {.id = "size",
             .title = "Size",
             .cell = [](const Item &i) { return WendrelCell(QString::number(i.size)); },
             .sortKey = [](const Item &i) { return WendrelSortKey(i.size); },
             .width = 80,
             .align = Qt::AlignRight});
        columns.push_back(
            {.id = "note", .title = "Note", .cell = [](const Item &) { return WendrelCell("-"); }});
        table = new Table(
            std::move(columns), [](const Item &i) { return i.id; }, this);
        table->setObjectName("items-table");
        table->setEmptyText("No items");
        table->setInitialSort(initialSort, true);
        table->setRows(std::move(items));
        table->setOnSelectionChanged([this](const QSet<QString> &keys) {
            selections.push_back(keys);
            table->setSelected(keys); // the owner stores it and rebuilds
        });
        if (withOpen)
            table->setOnOpen([this](const Item &i) { opened.push_back(i.id); });
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        table->setClock([this] { return now; });
    }

    QStringList order() const
    {
        QStringList keys;
        for (int i = 0; i < table->rowCount(); ++i)
            keys << table->keyAt(i);
        return keys;
    }

    void clickRow(int display)
    {
        QWidget *viewport = table->body()->viewport();
        const QPoint p = viewport->mapFrom(table, table->rowRect(display).center());
        QTest::mouseClick(viewport, Qt::LeftButton, {}, p);
    }

    void key(int k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(table->body(), Qt::Key(k), mods);
    }

    Table *table;
    std::vector<QSet<QString>> selections;
    QStringList opened;
    QList<int> passedOn;
    qint64 now = 1000;

protected:
    void keyPressEvent(QKeyEvent *event) override { passedOn << event->key(); }
};

std::vector<Item> items(int n)
{
    std::vector<Item> v;
    for (int i = 0; i < n; ++i)
        v.push_back({QStringLiteral("k%1").arg(i), QStringLiteral("item %1").arg(i), i});
    return v;
}

QSet<QString> only(const QString &key)
{
    return {key};
}

} // namespace

TEST(WendrelTableCompare, NumbersCompareNumericallyAndTextsByLowerCasedCodeUnits)
{
    EXPECT_LT(WendrelTable::_compareKeys(2, 10), 0);
    EXPECT_LT(WendrelTable::_compareKeys(2, 10.5), 0);
    EXPECT_GT(WendrelTable::_compareKeys(2.5, 2), 0);
    EXPECT_LT(WendrelTable::_compareKeys("10", "2"), 0);
    EXPECT_EQ(WendrelTable::_compareKeys("Alpha", "alpha"), 0);
    EXPECT_LT(WendrelTable::_compareKeys("abc", "abcd"), 0);
    EXPECT_GT(WendrelTable::_compareKeys("b", "A"), 0);
    // A number against a text compares their text forms.
    EXPECT_LT(WendrelTable::_compareKeys(10, "9"), 0);
    // Code units, not locale: "Z" (0x5A → "z" 0x7A) comes after "_" (0x5F).
    EXPECT_GT(WendrelTable::_compareKeys("Z", "_"), 0);
    // Beyond the basic plane: a surrogate (0xD83D) sorts before U+FF5E.
    EXPECT_LT(WendrelTable::_compareKeys(QString::fromUtf8("\xF0\x9F\x98\x80"),
                                         QString::fromUtf8("\xEF\xBD\x9E")),
              0);
}

TEST(WendrelTable, UnknownInitialSortShowsGivenOrderAndAHeaderClickSortsAscending)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}, {"c", "fig", 2}}, true, "nope");
    ASSERT_TRUE(showActive(owner));
    EXPECT_EQ(owner.order(), QStringList({"a", "b", "c"}));
    QWidget *size = owner.table->findChild<QWidget *>("col-size");
    ASSERT_TRUE(size);
    QTest::mouseClick(size, Qt::LeftButton, {}, QPoint(2, size->height() / 2));
    EXPECT_EQ(owner.table->sortColumn(), QString("size"));
    EXPECT_TRUE(owner.table->ascending());
    EXPECT_EQ(owner.order(), QStringList({"b", "c", "a"}));
    EXPECT_EQ(size->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WendrelTable, ClickingTheSortHeaderTwiceRestoresItsDirection)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}, {"c", "fig", 2}}, true, "name");
    ASSERT_TRUE(showActive(owner));
    EXPECT_EQ(owner.order(), QStringList({"b", "c", "a"}));
    QWidget *name = owner.table->headerCell("name");
    QWidget *size = owner.table->headerCell("size");
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_FALSE(owner.table->ascending());
    EXPECT_EQ(owner.order(), QStringList({"a", "c", "b"}));
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_TRUE(owner.table->ascending());
    // Another column sorts ascending whatever the previous direction.
    QTest::mouseClick(name, Qt::LeftButton, {}, QPoint(2, 5));
    QTest::mouseClick(size, Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_TRUE(owner.table->ascending());
    EXPECT_EQ(owner.order(), QStringList({"b", "c", "a"}));
}

TEST(WendrelTable, AColumnWithoutSortKeyNeverSorts)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}});
    ASSERT_TRUE(showActive(owner));
    QWidget *note = owner.table->headerCell("note");
    ASSERT_TRUE(note);
    QTest::mouseClick(note, Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_EQ(owner.table->sortColumn(), std::nullopt);
    EXPECT_NE(note->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WendrelTable, InitialSortIsReadOnceAndSurvivesNewRows)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}}, true, "size");
    ASSERT_TRUE(showActive(owner));
    owner.table->setInitialSort(QString("name"), false); // ignored: the table has shown
    owner.table->setRows({{"x", "x", 9}, {"y", "y", 0}, {"z", "z", 5}});
    EXPECT_EQ(owner.order(), QStringList({"y", "z", "x"}));
    EXPECT_EQ(owner.table->rowOfKey("x"), 2);
    EXPECT_EQ(owner.table->rowOfKey("gone"), -1);
    EXPECT_EQ(owner.table->model()->data(owner.table->model()->index(0, 0),
                                         WendrelTableModel::LookupKeyRole),
              QVariant(QString("row-y")));
}

TEST(WendrelTable, NeverTakesTheFocusByItselfAndAClickSelectsAndFocuses)
{
    Owner owner(items(5));
    ASSERT_TRUE(showActive(owner));
    EXPECT_FALSE(owner.table->hasTableFocus());
    owner.clickRow(2);
    EXPECT_TRUE(owner.table->hasTableFocus());
    ASSERT_EQ(owner.selections.size(), 1u);
    EXPECT_EQ(owner.selections.back(), only("k2"));
    EXPECT_EQ(owner.table->cursor(), QString("k2"));
    // A click with a modifier selects like a plain click.
    QWidget *viewport = owner.table->body()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier,
                      viewport->mapFrom(owner.table, owner.table->rowRect(4).center()));
    EXPECT_EQ(owner.selections.back(), only("k4"));
}

TEST(WendrelTable, AFocusGivenBeforeTheWindowShowsIsKept)
{
    Owner owner(items(3));
    owner.table->setFocus();
    ASSERT_TRUE(showActive(owner));
    EXPECT_TRUE(owner.table->hasTableFocus());
}

TEST(WendrelTable, ArrowsFromNothingSelectTheFirstRowAndPageDownTheTenth)
{
    struct Case
    {
        int key;
        int rows;
        QString expected;
    };
    for (const Case &c : {Case{Qt::Key_Down, 20, "k0"}, Case{Qt::Key_Up, 20, "k0"},
                          Case{Qt::Key_PageDown, 20, "k9"}, Case{Qt::Key_PageDown, 4, "k3"},
                          Case{Qt::Key_PageUp, 20, "k0"}, Case{Qt::Key_End, 20, "k19"},
                          Case{Qt::Key_Home, 20, "k0"}}) {
        Owner owner(items(c.rows));
        ASSERT_TRUE(showActive(owner));
        owner.table->setFocus(Qt::TabFocusReason);
        owner.key(c.key);
        ASSERT_EQ(owner.selections.size(), 1u) << c.key;
        EXPECT_EQ(owner.selections.back(), only(c.expected)) << c.key;
        EXPECT_TRUE(owner.passedOn.isEmpty());
    }
}

TEST(WendrelTable, MovesStopAtTheEndsAndPageKeysJumpByTen)
{
    Owner owner(items(25));
    ASSERT_TRUE(showActive(owner));
    owner.clickRow(0);
    owner.key(Qt::Key_End);
    owner.key(Qt::Key_Down);
    EXPECT_EQ(owner.selections.back(), only("k24"));
    owner.key(Qt::Key_Home);
    owner.key(Qt::Key_Up);
    EXPECT_EQ(owner.selections.back(), only("k0"));
    owner.key(Qt::Key_PageDown);
    owner.key(Qt::Key_PageDown);
    EXPECT_EQ(owner.selections.back(), only("k20"));
    owner.key(Qt::Key_PageUp);
    EXPECT_EQ(owner.selections.back(), only("k10"));
    owner.key(Qt::Key_Down, Qt::ShiftModifier); // modifiers change nothing
    EXPECT_EQ(owner.selections.back(), only("k11"));
}

TEST(WendrelTable, KeyboardStartsFromTheFirstSelectedRowWhenTheCursorIsGone)
{
    Owner owner(items(10));
    ASSERT_TRUE(showActive(owner));
    owner.clickRow(8);
    owner.table->setRows(items(5)); // k8 is gone
    owner.table->setSelected({"k3"});
    owner.key(Qt::Key_Down);
    EXPECT_EQ(owner.selections.back(), only("k4"));
}

TEST(WendrelTable, ReturnOpensTheCurrentRowOrIsPassedOn)
{
    Owner owner(items(3));
    ASSERT_TRUE(showActive(owner));
    owner.table->setFocus(Qt::TabFocusReason);
    owner.key(Qt::Key_Return);
    EXPECT_EQ(owner.passedOn, QList<int>({Qt::Key_Return}));
    EXPECT_TRUE(owner.opened.isEmpty());
    owner.key(Qt::Key_Down);
    owner.key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(owner.opened, QStringList({"k0"}));

    Owner noOpen(items(3), false);
    ASSERT_TRUE(showActive(noOpen));
    noOpen.clickRow(1);
    noOpen.key(Qt::Key_Return);
    EXPECT_TRUE(noOpen.passedOn.isEmpty()); // consumed, nothing happens
    EXPECT_TRUE(noOpen.opened.isEmpty());
    noOpen.key(Qt::Key_A);
    EXPECT_EQ(noOpen.passedOn, QList<int>({Qt::Key_A}));
}

TEST(WendrelTable, TwoClicksWithin350MsOpenTheRow)
{
    Owner owner(items(3));
    ASSERT_TRUE(showActive(owner));
    QSignalSpy opened(owner.table, &WendrelTable::opened);
    owner.clickRow(1);
    owner.now += 300;
    owner.clickRow(1);
    EXPECT_EQ(owner.opened, QStringList({"k1"}));
    EXPECT_EQ(opened.count(), 1);
    // A third quick click starts a new pair.
    owner.now += 100;
    owner.clickRow(1);
    EXPECT_EQ(owner.opened.size(), 1);
    owner.now += 100;
    owner.clickRow(1);
    EXPECT_EQ(owner.opened.size(), 2);
}

TEST(WendrelTable, SlowClicksOrClicksOnDifferentRowsOnlySelect)
{
    Owner owner(items(3));
    ASSERT_TRUE(showActive(owner));
    owner.clickRow(1);
    owner.now += 400;
    owner.clickRow(1);
    EXPECT_TRUE(owner.opened.isEmpty());
    owner.now += 1000;
    owner.clickRow(0);
    owner.now += 100;
    owner.clickRow(2);
    EXPECT_TRUE(owner.opened.isEmpty());
    EXPECT_EQ(owner.selections.back(), only("k2"));
}

TEST(WendrelTable, ADoubleClickSurvivesAResortBetweenItsClicks)
{
    Owner owner({{"a", "b", 2}, {"b", "a", 1}}, true, "name");
    ASSERT_TRUE(showActive(owner));
    owner.clickRow(0); // "b" (name "a")
    owner.table->_sortBy("size");
    owner.table->_sortBy("size"); // descending: "a" first, "b" second
    owner.now += 100;
    owner.clickRow(owner.table->rowOfKey("b"));
    EXPECT_EQ(owner.opened, QStringList({"b"}));
}

TEST(WendrelTable, AnOwnerThatReplacesTheRowsOnSelectionStillGetsTheRightRowOpened)
{
    Owner owner(items(3));
    owner.table->setOnSelectionChanged([&](const QSet<QString> &keys) {
        owner.table->setSelected(keys);
        auto rows = owner.table->rows();
        std::reverse(rows.begin(), rows.end()); // a rebuild with the rows in another order
        owner.table->setRows(rows);
    });
    ASSERT_TRUE(showActive(owner));
    owner.clickRow(0); // k0, which moves to the end
    owner.now += 100;
    owner.clickRow(owner.table->rowOfKey("k0"));
    EXPECT_EQ(owner.opened, QStringList({"k0"}));
}

TEST(WendrelTable, QtDoubleClickEventsCountAsTheSecondClick)
{
    Owner owner(items(3));
    ASSERT_TRUE(showActive(owner));
    QWidget *viewport = owner.table->body()->viewport();
    const QPoint p = viewport->mapFrom(owner.table, owner.table->rowRect(2).center());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, p);
    owner.now += 50;
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, p);
    EXPECT_EQ(owner.opened, QStringList({"k2"}));
}

TEST(WendrelTable, MovingOutOfViewScrollsJustEnough)
{
    Owner owner(items(100));
    ASSERT_TRUE(showActive(owner, {400, 26 + 1 + 10 * 28}));
    const int v = owner.table->body()->viewport()->height();
    ASSERT_EQ(v, 280);
    owner.clickRow(9);
    EXPECT_EQ(owner.table->scrollOffset(), 0);
    owner.key(Qt::Key_Down); // row 10, top 280
    EXPECT_EQ(owner.table->scrollOffset(), 280 + 28 - v);
    owner.key(Qt::Key_PageDown); // row 20
    EXPECT_EQ(owner.table->scrollOffset(), 20 * 28 + 28 - v);
    owner.key(Qt::Key_Home);
    EXPECT_EQ(owner.table->scrollOffset(), 0);
    owner.key(Qt::Key_End);
    EXPECT_EQ(owner.table->scrollOffset(), 100 * 28 - v);
    owner.key(Qt::Key_PageUp); // row 89, above the view: scrolled to the top
    EXPECT_EQ(owner.table->scrollOffset(), 89 * 28);
}

TEST(WendrelTable, RevealBeforeLayoutDoesNothing)
{
    Owner owner(items(100));
    owner.table->_reveal(50);
    EXPECT_EQ(owner.table->scrollOffset(), 0);
}

TEST(WendrelTable, AnEmptyTableShowsItsTextAndIgnoresNavigation)
{
    ForcedAppearance light;
    Owner owner({});
    ASSERT_TRUE(showActive(owner, {300, 200}));
    owner.table->setFocus(Qt::TabFocusReason);
    owner.key(Qt::Key_Down);
    owner.key(Qt::Key_Return);
    EXPECT_TRUE(owner.selections.empty());
    EXPECT_EQ(owner.passedOn, QList<int>({Qt::Key_Down, Qt::Key_Return}));
    // The empty text is drawn in the middle of the body, in secondaryText over white.
    QWidget *viewport = owner.table->body()->viewport();
    const QImage image = viewport->grab().toImage();
    bool inked = false;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x)
        inked = inked || image.pixelColor(x, y).lightness() < 200;
    EXPECT_TRUE(inked);
    saveSnapshot(owner, "table-empty");
}

TEST(WendrelTable, SelectedRowsAreFilledByFocusAndOddRowsAreStriped)
{
    ForcedAppearance light;
    const WendrelPalette &p = WendrelPalette::light();
    Owner owner(items(6));
    owner.setAutoFillBackground(true);
    QPalette pal = owner.palette();
    pal.setColor(QPalette::Window, p.contentBackground);
    owner.setPalette(pal);
    ASSERT_TRUE(showActive(owner, {400, 300}));
    QWidget *viewport = owner.table->body()->viewport();
    auto rowPixel = [&](int row) {
        const QRect r = owner.table->rowRect(row);
        return pixelAt(owner, QPoint(r.right() - 3, r.top() + 2));
    };
    EXPECT_TRUE(near(rowPixel(0), p.contentBackground));
    EXPECT_TRUE(near(rowPixel(1),
                     blend(p.contentBackground,
                           WendrelInk(&WendrelPalette::hoverFill).scaledAlpha(0.4).resolve(p))));
    owner.clickRow(2);
    EXPECT_TRUE(near(rowPixel(2), blend(p.contentBackground, p.selectionFill)));
    owner.table->clearFocus();
    EXPECT_FALSE(owner.table->hasTableFocus());
    EXPECT_TRUE(near(rowPixel(2), blend(p.contentBackground, p.pressedFill)));
    // The pointer over a row fills it with hoverFill.
    QTest::mouseMove(viewport, viewport->mapFrom(owner.table, owner.table->rowRect(4).center()));
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(viewport->mapFrom(owner.table, owner.table->rowRect(4).center())),
                     QPointF(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    EXPECT_TRUE(near(rowPixel(4), blend(p.contentBackground, p.hoverFill)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    EXPECT_TRUE(near(rowPixel(4), p.contentBackground));
    saveSnapshot(owner, "table-light");
}

TEST(WendrelTable, HeaderRowAndItsSeparatorLineSitAboveTheFirstRow)
{
    ForcedAppearance light;
    Owner owner(items(3), true, "name");
    ASSERT_TRUE(showActive(owner, {400, 200}));
    EXPECT_EQ(owner.table->rowRect(0).top(), 27);
    EXPECT_EQ(owner.table->rowRect(0).height(), 28);
    EXPECT_TRUE(near(pixelAt(owner, QPoint(399 - 12, 3)), WendrelPalette::light().barBackground));
    // The size column is 80 wide between two flex columns, its caption right-aligned 8 px in.
    QWidget *size = owner.table->headerCell("size");
    const double w = owner.table->body()->viewport()->width();
    EXPECT_NEAR(size->geometry().right() + 1, (w - 80) / 2 + 80 - 8, 1.0);
    QWidget *note = owner.table->headerCell("note");
    EXPECT_NEAR(note->geometry().left(), (w - 80) / 2 + 80 + 8, 1.0);
}

TEST(WendrelTable, ScrollsAndSortsAHundredThousandRows)
{
    Owner owner(items(100000));
    ASSERT_TRUE(showActive(owner, {600, 400}));
    owner.table->_sortBy("size");
    owner.table->_sortBy("size");
    EXPECT_EQ(owner.table->keyAt(0), "k99999");
    owner.clickRow(0);
    owner.key(Qt::Key_End);
    EXPECT_EQ(owner.selections.back(), only("k0"));
    EXPECT_EQ(owner.table->scrollOffset(), 100000 * 28 - owner.table->body()->viewport()->height());
}
