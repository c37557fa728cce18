/*
 * Exercises the table through a small owner window that plays the part of a screen: it supplies
 * rows and columns, stores the selection the table reports and passes it back, and records opened
 * rows and the keys the table lets through. The first part covers sorting, selection, keyboard
 * movement, double clicks and painting. The second covers rows that change while someone reads
 * them, where scroll offsets and a held order keep the reader's row in place, and columns whose
 * chosen widths are shared by table name. Those widths live in a shared store, so tests that set
 * them use table names of their own or clear the session.
 */
#include "tests/support/snapshot.h"
#include "tests/wendrel_ui/ui_test_util.h"
#include "wendrel_ui/src/table.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace {

// The id is the row's key: selection, cursor and double clicks follow it and not the row's
// position, so it has to be unique within a table.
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
    // Builds the table in the order a screen would: columns, initial sort, rows, callbacks. The
    // initial sort has to be set before the table is shown, since later calls are ignored. Pass
    // withOpen = false for a table without an open handler.
    explicit Owner(std::vector<Item> items, bool withOpen = true,
                   std::optional<QString> initialSort = std::nullopt)
    {
        std::vector<WendrelColumn<Item>> columns;
        columns.push_back({.id = "name",
                           .title = "Name",
                           .cell = [](const Item &i) { return WendrelCell(i.name); },
                           .sortKey = [](const Item &i) { return WendrelSortKey(i.name); }});
        // A fixed 80 pixels between two columns that share the remaining width, which the geometry
        // checks further down rely on.
        columns.push_back(
            {.id = "size",
             .title = "Size",
             .cell = [](const Item &i) { return WendrelCell(QString::number(i.size)); },
             .sortKey = [](const Item &i) { return WendrelSortKey(i.size); },
             .width = 80,
             .align = Qt::AlignRight});
        // Has no sortKey, so it stands for the columns whose header does not sort.
        columns.push_back(
            {.id = "note", .title = "Note", .cell = [](const Item &) { return WendrelCell("-"); }});
        table = new Table(
            std::move(columns), [](const Item &i) { return i.id; }, this);
        // Chosen column widths are stored under this name, so tests that change them rename the
        // table first.
        table->setObjectName("items-table");
        table->setEmptyText("No items");
        table->setInitialSort(initialSort, true);
        table->setRows(std::move(items));
        table->setOnSelectionChanged([this](const QSet<QString> &keys) {
            selections.push_back(keys);
            // The table reports the new selection and the owner sets it.
            table->setSelected(keys); // the owner stores it and rebuilds
        });
        if (withOpen)
            table->setOnOpen([this](const Item &i) { opened.push_back(i.id); });
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(table);
        // Click times come from `now` and not from the real clock, so a test sets the gap between
        // two clicks exactly by adding milliseconds to it.
        table->setClock([this] { return now; });
    }

    // The keys from top to bottom as displayed, after sorting and holding, not in the order the
    // rows were given.
    QStringList order() const
    {
        QStringList keys;
        for (int i = 0; i < table->rowCount(); ++i)
            keys << table->keyAt(i);
        return keys;
    }

    // Clicks the middle of a displayed row. rowRect() is in table coordinates, hence the mapping
    // to the viewport. Nothing is scrolled first, so the row has to be in view.
    void clickRow(int display)
    {
        QWidget *viewport = table->body()->viewport();
        const QPoint p = viewport->mapFrom(table, table->rowRect(display).center());
        QTest::mouseClick(viewport, Qt::LeftButton, {}, p);
    }

    // Keys go to the table's body, the widget inside the table that handles them.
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
    // Qt hands a key event that a widget ignores on to its parent, so what is recorded here is
    // exactly what the table did not consume.
    void keyPressEvent(QKeyEvent *event) override { passedOn << event->key(); }
};

// Rows "k0" to "k{n-1}" whose size equals their index, so sorting by size ascending keeps this
// order and descending reverses it.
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
    // Integers and fractions are compared by value, also against each other. As texts, "10" comes
    // before "2" because the first characters decide.
    EXPECT_LT(WendrelTable::compareKeys(2, 10), 0);
    EXPECT_LT(WendrelTable::compareKeys(2, 10.5), 0);
    EXPECT_GT(WendrelTable::compareKeys(2.5, 2), 0);
    EXPECT_LT(WendrelTable::compareKeys("10", "2"), 0);
    EXPECT_EQ(WendrelTable::compareKeys("Alpha", "alpha"), 0);
    EXPECT_LT(WendrelTable::compareKeys("abc", "abcd"), 0);
    EXPECT_GT(WendrelTable::compareKeys("b", "A"), 0);
    // A number against a text compares their text forms.
    EXPECT_LT(WendrelTable::compareKeys(10, "9"), 0);
    // Code units, not locale: "Z" (0x5A → "z" 0x7A) comes after "_" (0x5F).
    EXPECT_GT(WendrelTable::compareKeys("Z", "_"), 0);
    // Beyond the basic plane: a surrogate (0xD83D) sorts before U+FF5E.
    EXPECT_LT(WendrelTable::compareKeys(QString::fromUtf8("\xF0\x9F\x98\x80"),
                                        QString::fromUtf8("\xEF\xBD\x9E")),
              0);
}

TEST(WendrelTable, UnknownInitialSortShowsGivenOrderAndAHeaderClickSortsAscending)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}, {"c", "fig", 2}}, true, "nope");
    ASSERT_TRUE(showActive(owner));
    EXPECT_EQ(owner.order(), QStringList({"a", "b", "c"}));
    // Header cells can be found by the object name "col-" followed by the column id; the other
    // tests use headerCell() instead.
    QWidget *size = owner.table->findChild<QWidget *>("col-size");
    ASSERT_TRUE(size);
    QTest::mouseClick(size, Qt::LeftButton, {}, QPoint(2, size->height() / 2));
    EXPECT_EQ(owner.table->sortColumn(), QString("size"));
    EXPECT_TRUE(owner.table->ascending());
    // The sizes are a = 3, b = 1 and c = 2, so ascending gives b, c, a.
    EXPECT_EQ(owner.order(), QStringList({"b", "c", "a"}));
    EXPECT_EQ(size->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WendrelTable, ClickingTheSortHeaderTwiceRestoresItsDirection)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}, {"c", "fig", 2}}, true, "name");
    ASSERT_TRUE(showActive(owner));
    // "Apple" comes first only because case is ignored; by raw code units it would also precede
    // "fig", so the case rule itself is covered by the compareKeys test.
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
    // The third click on the name header left it descending, so an ascending result here really
    // comes from the change of column. Sizes 1, 2 and 3 belong to b, c and a.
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
    // A click on this header leaves the table unsorted, not sorted by a column that has no key.
    EXPECT_EQ(owner.table->sortColumn(), std::nullopt);
    EXPECT_NE(note->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WendrelTable, InitialSortIsReadOnceAndSurvivesNewRows)
{
    Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}}, true, "size");
    ASSERT_TRUE(showActive(owner));
    owner.table->setInitialSort(QString("name"), false); // ignored: the table has shown
    // Wholly new rows are sorted by the column in force: the sizes 0, 5 and 9 belong to y, z and
    // x.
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
    // One click gives one report, so the owner is not told twice about the same choice.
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
    // The window is not shown yet, so the table has to remember the request and take the focus
    // once the window becomes active.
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
    // With no cursor, Down and Up both select the first row. Page Down goes to the tenth row, k9,
    // or to the last one when there are fewer: with 4 rows that is k3.
    for (const Case &c : {Case{Qt::Key_Down, 20, "k0"}, Case{Qt::Key_Up, 20, "k0"},
                          Case{Qt::Key_PageDown, 20, "k9"}, Case{Qt::Key_PageDown, 4, "k3"},
                          Case{Qt::Key_PageUp, 20, "k0"}, Case{Qt::Key_End, 20, "k19"},
                          Case{Qt::Key_Home, 20, "k0"}}) {
        Owner owner(items(c.rows));
        ASSERT_TRUE(showActive(owner));
        // Focus by Tab selects nothing by itself, so the single report checked below comes from
        // the key press.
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
    // Already on k24, the last of 25 rows: the cursor stays there and does not wrap round to k0.
    owner.key(Qt::Key_Down);
    EXPECT_EQ(owner.selections.back(), only("k24"));
    owner.key(Qt::Key_Home);
    owner.key(Qt::Key_Up);
    EXPECT_EQ(owner.selections.back(), only("k0"));
    owner.key(Qt::Key_PageDown);
    // Two jumps of ten from k0 give k10 and then k20; Page Up goes back to k10.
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
    // The cursor's key k8 no longer exists, so Down counts from the selected k3 and reaches k4 and
    // not k0.
    owner.table->setSelected({"k3"});
    owner.key(Qt::Key_Down);
    EXPECT_EQ(owner.selections.back(), only("k4"));
}

TEST(WendrelTable, ReturnOpensTheCurrentRowOrIsPassedOn)
{
    Owner owner(items(3));
    ASSERT_TRUE(showActive(owner));
    owner.table->setFocus(Qt::TabFocusReason);
    // The table has the focus but no current row, so there is nothing to open and Return goes on
    // to the window, where a default button could use it.
    owner.key(Qt::Key_Return);
    EXPECT_EQ(owner.passedOn, QList<int>({Qt::Key_Return}));
    EXPECT_TRUE(owner.opened.isEmpty());
    owner.key(Qt::Key_Down);
    owner.key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(owner.opened, QStringList({"k0"}));

    Owner noOpen(items(3), false);
    ASSERT_TRUE(showActive(noOpen));
    noOpen.clickRow(1);
    // With a current row the key is consumed even though no handler is set. Only a key the table
    // has no use for, such as the A below, gets through.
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
    // The Qt signal and the owner's callback both report the one opening.
    EXPECT_EQ(opened.count(), 1);
    // A third quick click starts a new pair.
    owner.now += 100;
    // Only 100 ms after the second click, but that pair is used up. This click starts a new pair
    // and the fourth one completes it.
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
    // 400 ms is over the 350 ms limit, so the second click on the same row only selects. The last
    // two clicks are close enough in time but hit different rows.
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
    owner.table->sortBy("size");
    // By name the order was b, a; by size descending it is a (2), b (1). Row "b" has moved from 0
    // to 1, so the pair is recognised only if the table remembers the key and not the row number.
    owner.table->sortBy("size"); // descending: "a" first, "b" second
    owner.now += 100;
    owner.clickRow(owner.table->rowOfKey("b"));
    EXPECT_EQ(owner.opened, QStringList({"b"}));
}

TEST(WendrelTable, AnOwnerThatReplacesTheRowsOnSelectionStillGetsTheRightRowOpened)
{
    Owner owner(items(3));
    owner.table->setOnSelectionChanged([&](const QSet<QString> &keys) {
        owner.table->setSelected(keys);
        // rows is a copy because plain auto drops a reference, so the reversal does not disturb
        // the table's own rows before setRows() takes them.
        auto rows = owner.table->rows();
        std::reverse(rows.begin(), rows.end()); // a rebuild with the rows in another order
        owner.table->setRows(rows);
    });
    ASSERT_TRUE(showActive(owner));
    owner.clickRow(0); // k0, which moves to the end
    owner.now += 100;
    // The first click moved k0 from row 0 to row 2, within the table's own callback. The second
    // click follows it there and has to open k0, not whatever now sits at row 0.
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
    // Qt delivers a fast second press as a double-click event, which has to complete the pair like
    // an ordinary click would and open the row once.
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
    // Row 10 ends at 308 in a 280 pixel view, so the table scrolls by 28, one row, and does not
    // centre the target.
    EXPECT_EQ(owner.table->scrollOffset(), 280 + 28 - v);
    owner.key(Qt::Key_PageDown); // row 20
    // Row 20 ends at 588, giving an offset of 308: the row sits at the bottom edge of the view.
    EXPECT_EQ(owner.table->scrollOffset(), 20 * 28 + 28 - v);
    owner.key(Qt::Key_Home);
    EXPECT_EQ(owner.table->scrollOffset(), 0);
    owner.key(Qt::Key_End);
    EXPECT_EQ(owner.table->scrollOffset(), 100 * 28 - v);
    owner.key(Qt::Key_PageUp); // row 89, above the view: scrolled to the top
    // End left the offset at 2520. Page Up goes from row 99 to row 89, whose top is at 2492, so
    // going upwards the row is aligned with the top edge.
    EXPECT_EQ(owner.table->scrollOffset(), 89 * 28);
}

TEST(WendrelTable, RevealBeforeLayoutDoesNothing)
{
    Owner owner(items(100));
    // Before the first layout the viewport has no usable height to compute an offset from, so the
    // request is dropped and not kept for later.
    owner.table->reveal(50);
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
    // With no rows there is nowhere to move and nothing to open, so both keys go on to the window.
    EXPECT_EQ(owner.passedOn, QList<int>({Qt::Key_Down, Qt::Key_Return}));
    // The empty text is drawn in the middle of the body, in secondaryText over white.
    QWidget *viewport = owner.table->body()->viewport();
    const QImage image = viewport->grab().toImage();
    bool inked = false;
    const int y = image.height() / 2;
    // Scans one line across the middle of the body; a single pixel darker than 200 is enough to
    // tell that text was drawn there.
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
    // The row fills are translucent, so the window is given a known opaque colour to blend over.
    // Without it the expected colours could not be computed.
    owner.setAutoFillBackground(true);
    QPalette pal = owner.palette();
    pal.setColor(QPalette::Window, p.contentBackground);
    owner.setPalette(pal);
    ASSERT_TRUE(showActive(owner, {400, 300}));
    QWidget *viewport = owner.table->body()->viewport();
    // Grabs the pixel near the right end and top of a row, away from the cell texts, so that only
    // the row's fill is read.
    auto rowPixel = [&](int row) {
        const QRect r = owner.table->rowRect(row);
        return pixelAt(owner, QPoint(r.right() - 3, r.top() + 2));
    };
    EXPECT_TRUE(near(rowPixel(0), p.contentBackground));
    // Odd rows are striped with hoverFill at 0.4 of its own alpha, which keeps the stripe fainter
    // than the row under the pointer.
    EXPECT_TRUE(near(rowPixel(1),
                     blend(p.contentBackground,
                           WendrelInk(&WendrelPalette::hoverFill).scaledAlpha(0.4).resolve(p))));
    owner.clickRow(2);
    EXPECT_TRUE(near(rowPixel(2), blend(p.contentBackground, p.selectionFill)));
    owner.table->clearFocus();
    EXPECT_FALSE(owner.table->hasTableFocus());
    // The selection stays when the focus goes and only its fill changes, from selectionFill to
    // pressedFill.
    EXPECT_TRUE(near(rowPixel(2), blend(p.contentBackground, p.pressedFill)));
    // The pointer over a row fills it with hoverFill.
    QTest::mouseMove(viewport, viewport->mapFrom(owner.table, owner.table->rowRect(4).center()));
    QMouseEvent move(QEvent::MouseMove,
                     QPointF(viewport->mapFrom(owner.table, owner.table->rowRect(4).center())),
                     QPointF(), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent() returns after the viewport has handled the move, so the hover is in place when
    // the next line reads the pixel.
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
    // 26 pixels of header and 1 of separator put the first row at 27.
    EXPECT_EQ(owner.table->rowRect(0).top(), 27);
    EXPECT_EQ(owner.table->rowRect(0).height(), 28);
    EXPECT_TRUE(near(pixelAt(owner, QPoint(399 - 12, 3)), WendrelPalette::light().barBackground));
    // The size column is 80 wide between two flex columns, its caption right-aligned 8 px in.
    QWidget *size = owner.table->headerCell("size");
    const double w = owner.table->body()->viewport()->width();
    // In a body 400 wide the two flexible columns get 160 each, so size runs from 160 to 240. Its
    // caption ends at 232, and the note caption starts at 248, 8 pixels in on either side of the
    // shared edge.
    EXPECT_NEAR(size->geometry().right() + 1, (w - 80) / 2 + 80 - 8, 1.0);
    QWidget *note = owner.table->headerCell("note");
    EXPECT_NEAR(note->geometry().left(), (w - 80) / 2 + 80 + 8, 1.0);
}

TEST(WendrelTable, ScrollsAndSortsAHundredThousandRows)
{
    Owner owner(items(100000));
    ASSERT_TRUE(showActive(owner, {600, 400}));
    owner.table->sortBy("size");
    // The second call on the same column turns the direction round, as a second header click does,
    // so the largest size comes first and k0 is last.
    owner.table->sortBy("size");
    EXPECT_EQ(owner.table->keyAt(0), "k99999");
    owner.clickRow(0);
    owner.key(Qt::Key_End);
    EXPECT_EQ(owner.selections.back(), only("k0"));
    // Rows have a fixed height of 28, so the end of the list is at 2,800,000 less the height of
    // the view.
    EXPECT_EQ(owner.table->scrollOffset(), 100000 * 28 - owner.table->body()->viewport()->height());
}

// ---------------------------------------------------------------------------------------------
// Reading a list that changes: rows arriving, live reorders, paged lists.

namespace {

// Rows "r0".."r{n-1}", sorted by size: r{i} has size 10·i, so rows added with sizes in between
// are sorted in among them.
std::vector<Item> spaced(int n)
{
    std::vector<Item> v;
    for (int i = 0; i < n; ++i)
        v.push_back({QStringLiteral("r%1").arg(i), QStringLiteral("row %1").arg(i), 10 * i});
    return v;
}

// Where the row with `key` is drawn, from the top of the body's viewport.
int rowTop(const Owner &owner, const QString &key)
{
    // An absent key gives INT_MIN, which no visible row can have, so a vanished row is not
    // mistaken for one that stayed put. For a row that exists, the distance to row 0 is its place
    // in the content, and taking off the scroll offset gives its place on screen: row 12 at offset
    // 336 is 336 - 336 = 0.
    const int i = owner.table->rowOfKey(key);
    return i < 0 ? INT_MIN
                 : owner.table->rowRect(i).top() - owner.table->rowRect(0).top() -
                       owner.table->scrollOffset();
}

} // namespace

TEST(WendrelTableReading, NewRowsKeepTheRowBeingReadWhereItIs)
{
    struct Case
    {
        const char *name;
        int scrolledRows;        // rows scrolled past before the new rows come
        std::optional<int> pick; // row clicked (selected), by source index
        bool loadMore;           // keepReadingPosition() before the rows come
        QString kept;            // the row that must stay where it was; empty: the true top shows
    };
    const Case cases[] = {
        {"a page loaded at the very top keeps the top row", 0, std::nullopt, true, "r0"},
        {"scrolled, the top row in view stays", 12, std::nullopt, false, "r12"},
        {"the selected row in view wins over the top row", 12, 16, false, "r16"},
        {"at the top with nothing read, the new first rows show", 0, std::nullopt, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(spaced(40), true, "size");
        ASSERT_TRUE(showActive(owner, {400, 26 + 1 + 10 * 28}));
        // 12 rows of 28 give an offset of 336, which puts r12 at the top edge and r16 four rows
        // below it.
        owner.table->setScrollOffset(c.scrolledRows * 28);
        if (c.pick)
            owner.clickRow(owner.table->rowOfKey(QStringLiteral("r%1").arg(*c.pick)));
        owner.table->releaseHold(); // rows added, not held: only the position is kept
        // At offset 0 the table would otherwise show new first rows. This call tells it beforehand
        // that the rows come from loading more, so the present top row has to stay.
        if (c.loadMore)
            owner.table->keepReadingPosition();
        const QString kept = c.kept.isEmpty() ? QStringLiteral("r0") : c.kept;
        const int before = rowTop(owner, kept);
        // The next page: one row sorted in before each of the first 30.
        std::vector<Item> more = spaced(40);
        // n{i} has size 10·i - 5 and so sorts directly before r{i}: n0 is -5, before r0 at 0. For
        // r12 that puts 13 rows above it, so the offset has to grow from 336 to 336 + 13 · 28 =
        // 700.
        for (int i = 0; i < 30; ++i)
            more.push_back(
                {QStringLiteral("n%1").arg(i), QStringLiteral("new %1").arg(i), 10 * i - 5});
        owner.table->setRows(more);
        ASSERT_EQ(owner.table->rowCount(), 70);
        if (c.kept.isEmpty()) {
            EXPECT_EQ(owner.table->scrollOffset(), 0);
            EXPECT_EQ(owner.table->keyAt(0), "n0");
        } else {
            // The place on screen is unchanged although the row's index has changed, which is why
            // the offset has to be larger than before.
            EXPECT_EQ(rowTop(owner, kept), before);
            EXPECT_GT(owner.table->scrollOffset(), c.scrolledRows * 28);
        }
    }
}

TEST(WendrelTableReading, SortedAmongLoadedIsSaidOnlyWhilePagesAreLeftAndTheSortIsNotTheirs)
{
    struct Case
    {
        const char *name;
        // The total on the server if known, the column the pages are ordered by if known, and
        // whether that order is ascending. Without a value no pages are left to load.
        std::optional<WendrelPartialRows> partial;
        QString sortBy;
        bool ascending;
        QString text;
    };
    const Case cases[] = {
        {"another column than the pages' order", WendrelPartialRows{250, "name", true}, "size",
         true, "sorted among 3 loaded of 250"},
        {"the pages' own order", WendrelPartialRows{250, "name", true}, "name", true, ""},
        {"the pages' column turned round", WendrelPartialRows{250, "name", true}, "name", false,
         "sorted among 3 loaded of 250"},
        {"no total known", WendrelPartialRows{std::nullopt, std::nullopt, true}, "size", false,
         "sorted among 3 loaded"},
        {"every page loaded", std::nullopt, "size", true, ""},
        {"not sorted at all", WendrelPartialRows{250, std::nullopt, true}, "nope", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner({{"a", "pear", 3}, {"b", "Apple", 1}, {"c", "fig", 2}}, true, c.sortBy);
        // The constructor asked for an ascending sort. The table has not been shown yet, so this
        // second call still counts and sets the direction of the case.
        owner.table->setInitialSort(c.sortBy, c.ascending);
        ASSERT_TRUE(showActive(owner));
        owner.table->setPartialRows(c.partial);
        EXPECT_EQ(owner.table->sortedAmongText(), c.text);
        // The sorted header's tooltip says it too; the other headers say nothing.
        const QString capital = c.text.isEmpty() ? QString() : "S" + c.text.mid(1);
        // "nope" has no header cell, so there is no tooltip to check for it.
        if (owner.table->headerCell(c.sortBy)) {
            EXPECT_EQ(owner.table->headerToolTip(c.sortBy), capital);
        }
        // Picks a column that is not the sorted one, to show that the hint appears only where the
        // sort is.
        EXPECT_EQ(owner.table->headerToolTip(c.sortBy == "size" ? "name" : "size"), "");
    }
}

TEST(WendrelTableReading, ASortByHeaderTellsTheOwnerAndChangesTheSortedAmongText)
{
    Owner owner(items(3), true, "name");
    ASSERT_TRUE(showActive(owner));
    owner.table->setPartialRows(WendrelPartialRows{500, "name", true});
    QSignalSpy sorted(owner.table, &WendrelTable::sortChanged);
    // The rows are sorted by name ascending, which is the pages' own order, so there is nothing to
    // warn about yet. The click on size makes the order a local one over the 3 loaded rows.
    EXPECT_EQ(owner.table->sortedAmongText(), "");
    QTest::mouseClick(owner.table->headerCell("size"), Qt::LeftButton, {}, QPoint(2, 5));
    EXPECT_EQ(sorted.count(), 1);
    EXPECT_EQ(owner.table->sortedAmongText(), "sorted among 3 loaded of 500");
    // The header's tooltip event shows it.
    QWidget *size = owner.table->headerCell("size");
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 5), size->mapToGlobal(QPoint(2, 5)));
    QApplication::sendEvent(size, &help);
    EXPECT_EQ(QToolTip::text(), "Sorted among 3 loaded of 500");
    QToolTip::hideText();
}

namespace {

// Presses at a header edge, moves by `dx` and lets go: a real drag.
void dragEdge(WendrelTable *table, const QString &column, int dx)
{
    // The edges are handled by the header behind the cells, so the events go to the cell's parent,
    // in whose coordinates columnEdge() is given.
    QWidget *header = table->headerCell(column)->parentWidget();
    const QPoint from(table->columnEdge(column), header->height() / 2);
    QTest::mousePress(header, Qt::LeftButton, {}, from);
    // The move carries the held left button, which tells a drag from a mere hover over the edge.
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(dx, 0)),
                     QPointF(header->mapToGlobal(from + QPoint(dx, 0))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(header, &move);
    QTest::mouseRelease(header, Qt::LeftButton, {}, from + QPoint(dx, 0));
}

} // namespace

TEST(WendrelTableColumns, DraggingAHeaderEdgeSizesTheColumnForThatTableName)
{
    // The widths are shared by the whole process, so what earlier tests chose is dropped here and
    // again at the end.
    WendrelColumnWidths::shared().forgetSession();
    Owner owner(items(5));
    owner.table->setObjectName("drag-table");
    ASSERT_TRUE(showActive(owner, {600, 300}));
    const double start = owner.table->columnWidth("name");
    ASSERT_GT(start, 100);
    // The pointer turns into the sideways arrows over the edge, not beside it.
    QWidget *header = owner.table->headerCell("name")->parentWidget();
    const int edge = owner.table->columnEdge("name");
    QTest::mouseMove(header, QPoint(edge, 10));
    QMouseEvent hover(QEvent::MouseMove, QPointF(edge, 10),
                      QPointF(header->mapToGlobal(QPoint(edge, 10))), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(header, &hover);
    EXPECT_EQ(header->cursor().shape(), Qt::SplitHCursor);
    QMouseEvent away(QEvent::MouseMove, QPointF(edge - 30, 10),
                     QPointF(header->mapToGlobal(QPoint(edge - 30, 10))), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(header, &away);
    EXPECT_NE(header->cursor().shape(), Qt::SplitHCursor);

    dragEdge(owner.table, "name", -60);
    // In a 600 pixel body the name column starts at (600 - 80) / 2 = 260 and ends at 200. The edge
    // of the size column moves with it to 280, and the 60 pixels go to the note column.
    EXPECT_NEAR(owner.table->columnWidth("name"), start - 60, 1);
    // The fixed size column keeps its 80; the note column takes what was given up.
    EXPECT_NEAR(owner.table->columnWidth("size"), 80, 0.5);
    // Cells follow the header: the size column's right edge moved with it.
    EXPECT_NEAR(owner.table->columnEdge("size"), start - 60 + 80, 1);
    // Never narrower than the least width.
    dragEdge(owner.table, "name", -1000);
    EXPECT_NEAR(owner.table->columnWidth("name"), WendrelTable::kMinColumnWidth, 0.5);
    // The drag to the left stopped at the least width, so this one starts from there and ends 100
    // pixels above it.
    dragEdge(owner.table, "name", 100);
    const double chosen = owner.table->columnWidth("name");

    // Another table of that name starts with it; one of another name does not.
    Owner same(items(5));
    same.table->setObjectName("drag-table");
    ASSERT_TRUE(showActive(same, {600, 300}));
    EXPECT_NEAR(same.table->columnWidth("name"), chosen, 0.5);
    Owner other(items(5));
    other.table->setObjectName("other-table");
    ASSERT_TRUE(showActive(other, {600, 300}));
    // Under another name the column has the width it would have with no choice made at all.
    EXPECT_NEAR(other.table->columnWidth("name"), start, 0.5);

    // A double-click on the edge gives the column its own width back, for the name too.
    QTest::mouseDClick(header, Qt::LeftButton, {},
                       QPoint(owner.table->columnEdge("name"), header->height() / 2));
    EXPECT_NEAR(owner.table->columnWidth("name"), start, 1);
    // The entry is removed and not replaced by the present width, so later tables of this name go
    // back to sharing the space.
    EXPECT_TRUE(WendrelColumnWidths::shared().widths("drag-table").isEmpty());
    WendrelColumnWidths::shared().forgetSession();
}

TEST(WendrelTableColumns, WidthsComeBackFromSettingsAfterARestart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("widths.ini");
    {
        QSettings settings(path, QSettings::IniFormat);
        WendrelColumnWidths::shared().setSettings(&settings);
        Owner owner(items(5));
        owner.table->setObjectName("kept-table");
        ASSERT_TRUE(showActive(owner, {600, 300}));
        owner.table->setColumnWidth("name", 150);
        // The store holds a plain pointer to the settings, which end with this block, so it has to
        // be detached before that.
        WendrelColumnWidths::shared().setSettings(nullptr);
    }
    WendrelColumnWidths::shared().forgetSession(); // the process ends
    QSettings settings(path, QSettings::IniFormat);
    // The session widths are gone, so the 150 found below can only have come out of the file.
    WendrelColumnWidths::shared().setSettings(&settings);
    Owner owner(items(5));
    owner.table->setObjectName("kept-table");
    ASSERT_TRUE(showActive(owner, {600, 300}));
    EXPECT_NEAR(owner.table->columnWidth("name"), 150, 0.5);
    WendrelColumnWidths::shared().setSettings(nullptr);
    WendrelColumnWidths::shared().forgetSession();

    // Widths a damaged or hand-edited file holds are ignored: the columns keep their own.
    const double own = owner.table->columnWidth("size");
    for (const char *damaged : {"inf", "nan", "-5", "0", "1e9", "wide"}) {
        SCOPED_TRACE(damaged);
        // Widths are kept under columnWidths/<table name>/<column id>. Each value written here is
        // infinite, not a number, negative, zero, far too large or plain text.
        settings.setValue("columnWidths/kept-table/size", QString::fromLatin1(damaged));
        settings.sync();
        WendrelColumnWidths::shared().setSettings(&settings);
        Owner again(items(5));
        again.table->setObjectName("kept-table");
        ASSERT_TRUE(showActive(again, {600, 300}));
        // The column keeps the width it had before the damaged value was written, with no clamped
        // version of that value in its place.
        EXPECT_NEAR(again.table->columnWidth("size"), own, 0.5);
        WendrelColumnWidths::shared().setSettings(nullptr);
        WendrelColumnWidths::shared().forgetSession();
    }
}

TEST(WendrelTableColumns, ACellCutShortShowsItsFullTextAsTooltip)
{
    struct Case
    {
        QString name;
        double width; // of the name column
        bool cut;
    };
    const QString longName = "a rather long name that cannot fit a narrow column";
    // The same long name is cut at 120 but fits at 500, so the tooltip depends on the room the
    // cell has and not on the length of the text alone.
    const Case cases[] = {
        {"fig", 200, false},
        {longName, 120, true},
        {longName, 500, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " in " + std::to_string(int(c.width)));
        Owner owner({{"a", c.name, 1}});
        owner.table->setObjectName(QString());
        ASSERT_TRUE(showActive(owner, {700, 200}));
        owner.table->setColumnWidth("name", c.width);
        QWidget *viewport = owner.table->body()->viewport();
        // 20 pixels in and 10 down from the row's corner is inside the name column at both narrow
        // and wide settings.
        const QPoint at =
            viewport->mapFrom(owner.table, owner.table->rowRect(0).topLeft()) + QPoint(20, 10);
        EXPECT_EQ(owner.table->toolTipAt(at), c.cut ? c.name : QString());
        QHelpEvent help(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), c.cut ? c.name : QString());
        // Hidden before the next case, which would otherwise still find this tooltip showing.
        QToolTip::hideText();
    }
}

TEST(WendrelTableReading, AHeldListKeepsTheSelectedRowsPlaceWhileLiveChangesReorderIt)
{
    Owner owner(spaced(30), true, "size");
    ASSERT_TRUE(showActive(owner, {400, 26 + 1 + 10 * 28}));
    owner.table->setScrollOffset(5 * 28);
    owner.clickRow(owner.table->rowOfKey("r8")); // reading r8: the order is held
    ASSERT_TRUE(owner.table->holding());
    // r8 is at 8 · 28 = 224 in the content; with an offset of 140 that is 84 from the top of the
    // view.
    const int top = rowTop(owner, "r8");
    const QStringList shown = owner.order();

    // Live changes: r9 and r7 swap sizes, r2 drops to the bottom, r6 is renamed, r10 is
    // removed on the server, and a new row sorts in above the reader.
    std::vector<Item> live = spaced(30);
    live[9].size = 70;
    live[7].size = 90;
    live[2].size = 1000;
    live[6].name = "renamed";
    // Comes after the edits by index, because removing r10 shifts the rows behind it.
    live.erase(live.begin() + 10);
    live.push_back({"new", "new", 45});
    owner.table->setRows(live);

    EXPECT_EQ(rowTop(owner, "r8"), top);
    EXPECT_EQ(owner.table->rowOfKey("r10"), -1);
    // One row removed and one added leave 30.
    EXPECT_EQ(owner.table->rowCount(), 30);
    // Rows that were shown keep their order; the new row sits by its sort.
    QStringList expected = shown;
    expected.removeAll("r10");
    // The new row's size of 45 lies between r4 at 40 and r5 at 50. The swap of r7 and r9 and the
    // fall of r2 do not show while the order is held.
    expected.insert(expected.indexOf("r4") + 1, "new");
    EXPECT_EQ(owner.order(), expected);
    // A row changed in place shows its new cell.
    EXPECT_EQ(owner.table->rowAt(owner.table->rowOfKey("r6"))->name, "renamed");

    // Scrolling releases the hold: the true order shows, the reader's row where it was.
    QWheelEvent wheel(QPointF(10, 10),
                      owner.table->body()->viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(owner.table->body()->viewport(), &wheel);
    EXPECT_FALSE(owner.table->holding());
    // r2 now has size 1000 and takes its true place at the end. r9 at 70 also comes before r7 at
    // 90, which the hold had kept the other way round.
    EXPECT_EQ(owner.table->keyAt(owner.table->rowCount() - 1), "r2");
    EXPECT_LT(owner.table->rowOfKey("r9"), owner.table->rowOfKey("r7"));
    // Put back in place first, then moved by exactly the wheel's lines.
    EXPECT_EQ(rowTop(owner, "r8"), top - QApplication::wheelScrollLines() * 28);
}

TEST(WendrelTableReading, TheHoldEndsOnASortOrAfterAShortWhile)
{
    struct Case
    {
        const char *name;
        // Does whatever should end the hold; the checks after it are the same for each case.
        std::function<void(Owner &)> release;
    };
    const Case cases[] = {
        {"header click",
         [](Owner &o) {
             QTest::mouseClick(o.table->headerCell("size"), Qt::LeftButton, {}, QPoint(2, 5));
         }},
        {"time", [](Owner &) { QTest::qWait(80); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(spaced(20), true, "size");
        // 30 ms instead of the usual time, so that the 80 ms wait in the second case is long
        // enough to run it out.
        owner.table->setHoldTime(30);
        ASSERT_TRUE(showActive(owner, {400, 26 + 1 + 10 * 28}));
        owner.clickRow(3);
        owner.key(Qt::Key_Down); // keyboard moves hold it too
        ASSERT_TRUE(owner.table->holding());
        std::vector<Item> live = spaced(20);
        live[0].size = 500; // r0 would go to the bottom
        owner.table->setRows(live);
        // The new size would put r0 last, so finding it still at row 0 shows that the hold is
        // working.
        EXPECT_EQ(owner.table->keyAt(0), "r0");
        c.release(owner);
        EXPECT_FALSE(owner.table->holding());
        // The header click also turns the sort round, so r0, now the largest, comes first in that
        // case. When time ends the hold the sort stays ascending and r0 is last.
        const bool descending = !owner.table->ascending();
        EXPECT_EQ(owner.table->keyAt(descending ? 0 : 19), "r0");
    }
}

TEST(WendrelTableReading, WithoutAHoldTheKeyboardSelectionStaysAtItsScreenPlace)
{
    Owner owner(spaced(40), true, "size");
    ASSERT_TRUE(showActive(owner, {400, 26 + 1 + 10 * 28}));
    owner.table->setScrollOffset(10 * 28);
    owner.clickRow(owner.table->rowOfKey("r14"));
    // Ends the hold the click began, so the rows are free to move and only the scroll position can
    // keep r14 in place.
    owner.table->releaseHold();
    const int top = rowTop(owner, "r14");
    // Five rows from above move below the selected row.
    std::vector<Item> live = spaced(40);
    for (int i = 0; i < 5; ++i)
        live[size_t(i)].size = 1000 + i;
    owner.table->setRows(live);
    EXPECT_EQ(owner.table->rowOfKey("r14"), 9);
    // r14 was at 14 · 28 - 280 = 112. Five rows fewer above it make it row 9, so the offset has to
    // drop to 140 to give 112 again.
    EXPECT_EQ(rowTop(owner, "r14"), top);
}

TEST(WendrelTableColumns, AChosenWidthGivesWayInANarrowWindowAndReturnsWhenItWidens)
{
    WendrelColumnWidths::shared().forgetSession();
    Owner owner(items(5));
    owner.table->setObjectName("narrowed-table");
    ASSERT_TRUE(showActive(owner, {700, 300}));
    owner.table->setColumnWidth("name", 400);
    // With a 700 pixel body, 400 for name and 80 for size leave 220 to the note column.
    EXPECT_NEAR(owner.table->columnWidth("name"), 400, 0.5);
    owner.resize(300, 300);
    // Lets the new window size reach the table's layout before the widths are read.
    QApplication::processEvents();
    const double body = owner.table->body()->viewport()->width();
    // The size column keeps its 80 and the note column its least width.
    EXPECT_NEAR(owner.table->columnWidth("name"), body - 80 - WendrelTable::kMinColumnWidth, 1);
    EXPECT_NEAR(owner.table->columnWidth("note"), WendrelTable::kMinColumnWidth, 1);
    owner.resize(700, 300);
    QApplication::processEvents();
    EXPECT_NEAR(owner.table->columnWidth("name"), 400, 0.5);
    WendrelColumnWidths::shared().forgetSession();
}
