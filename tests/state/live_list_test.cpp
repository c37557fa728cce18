/*
 * Drives a LiveList through full loads, further pages and single-row refreshes, and checks after
 * each step that its id index and its record of replaced rows agree with the rows it holds.
 * ListHarness turns each operation into a blocking call fed by ready-made answers, so the steps
 * within a test run strictly in order and build on the same list. A last test buries lists in a
 * ListGraveyard and follows how many elements are still alive through a static counter.
 */
#include "app/state/live_list.h"
#include "tests/state/builders.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Answers at once; the arguments are named values, not aggregates (see the README's trap).
QCoro::Task<ListPage<cv1::Tenant>> answerPage(QList<cv1::Tenant> items, std::optional<QString> next)
{
    // The total is read before the items are moved out, since a moved-from list no longer has a
    // reliable size.
    ListPage<cv1::Tenant> page;
    page.total = int(items.size());
    page.items = std::move(items);
    page.nextPageToken = std::move(next);
    co_return page;
}

// An empty optional stands for an object the server no longer has. The exception is held by the
// task and surfaces where the task is awaited.
QCoro::Task<cv1::Tenant> answerOne(std::optional<cv1::Tenant> tenant)
{
    if (!tenant)
        throw ApiError(ApiCode::notFound, QStringLiteral("gone"));
    co_return *tenant;
}

// The fetch lambdas capture their answers by value, so a fetch never refers to a caller's
// temporary.
struct ListHarness
{
    LiveList<cv1::Tenant> list{[] {}};

    void reload(QList<cv1::Tenant> items, std::optional<QString> next = std::nullopt)
    {
        awaitTask(list.reload(QString(), true, [items, next] { return answerPage(items, next); }));
    }
    void more(QList<cv1::Tenant> items)
    {
        awaitTask(list.loadMore([items](QString) { return answerPage(items, std::nullopt); }));
    }
    void refresh(const std::string &id, std::optional<cv1::Tenant> answer,
                 RefreshRules<cv1::Tenant> rules = {})
    {
        awaitTask(list.refreshOne(
            QString::fromStdString(id), [answer] { return answerOne(answer); }, rules));
    }

    // The index answers what a scan of the list answers, for every id held and for others.
    void expectIndexMatchesScan(const char *step) const
    {
        const QList<cv1::Tenant> &items = list.items();
        // An id that no row has keeps the miss case covered, even for an empty list.
        QStringList ids{QStringLiteral("never-held")};
        for (const cv1::Tenant &t : items)
            ids << QString::fromStdString(t.id());
        for (const QString &id : ids) {
            // The scan stops at the first match and leaves -1 when there is none, which is also
            // what indexOf must give.
            qsizetype first = -1;
            for (qsizetype i = 0; i < items.size() && first < 0; ++i) {
                if (items[i].id() == id.toStdString())
                    first = i;
            }
            EXPECT_EQ(list.indexOf(id), first) << step << ": " << id.toStdString();
        }
    }
};

TEST(LiveList, FindsEveryRowByIdAcrossAppendReplaceRemoveAndReload)
{
    ListHarness h;
    h.reload({tenantMsg("a"), tenantMsg("b"), tenantMsg("c")}, QStringLiteral("p2"));
    h.expectIndexMatchesScan("first load");

    h.more({tenantMsg("d"), tenantMsg("b", "page copy"), tenantMsg("e")});
    // Three rows plus d and e: b is already listed, so the page's copy adds nothing. The next new
    // row therefore lands at index 5.
    EXPECT_EQ(h.list.items().size(), 5);
    h.expectIndexMatchesScan("next page");

    h.refresh("f", tenantMsg("f"));
    EXPECT_EQ(h.list.indexOf("f"), 5);
    h.expectIndexMatchesScan("unknown object appended");

    h.refresh("c", tenantMsg("c", "edited"));
    EXPECT_EQ(h.list.indexOf("c"), 2);
    EXPECT_EQ(h.list.byId("c")->name(), "edited");
    h.expectIndexMatchesScan("replaced in place");

    // No answer means notFound, which removes the row; c then moves from 2 to 1.
    h.refresh("b", std::nullopt);
    EXPECT_EQ(h.list.indexOf("b"), -1);
    EXPECT_EQ(h.list.indexOf("c"), 1);
    h.expectIndexMatchesScan("removed: later rows move up");

    RefreshRules<cv1::Tenant> leaves;
    // The server still answers a, but a row that fails this predicate leaves the list just as a
    // deleted one does.
    leaves.keeps = [](const cv1::Tenant &t) { return t.name() != "filtered out"; };
    h.refresh("a", tenantMsg("a", "filtered out"), leaves);
    EXPECT_EQ(h.list.indexOf("a"), -1);
    h.expectIndexMatchesScan("left the filter");

    h.refresh("g", tenantMsg("g"));
    h.expectIndexMatchesScan("appended after a removal");

    // A reload in another order (the server's): every row moves.
    h.reload({tenantMsg("g"), tenantMsg("e"), tenantMsg("x"), tenantMsg("c"), tenantMsg("d")});
    EXPECT_EQ(h.list.indexOf("g"), 0);
    EXPECT_EQ(h.list.indexOf("x"), 2);
    EXPECT_EQ(h.list.indexOf("f"), -1);
    h.expectIndexMatchesScan("reload in a new order");

    // The server answers a refresh with another id than asked for.
    h.refresh("x", tenantMsg("y"));
    h.expectIndexMatchesScan("answer under another id");
}

// A reader learns which rows were replaced in place since it last looked, and is sent back to a
// whole comparison whenever rows were added, removed or moved.
TEST(LiveList, NamesTheRowsReplacedSinceAReaderLastLooked)
{
    ListHarness h;
    // Each cursor holds its own reading position, and a call to replacedSince moves only the
    // cursor it is given.
    ListCursor reader, other;
    using Rows = std::optional<std::vector<qsizetype>>;
    EXPECT_EQ(h.list.replacedSince(reader), Rows()); // never read: compare everything
    h.reload({tenantMsg("a"), tenantMsg("b"), tenantMsg("c")});
    EXPECT_EQ(h.list.replacedSince(reader), Rows());
    EXPECT_EQ(h.list.replacedSince(other), Rows());
    // An empty vector means nothing changed, unlike nullopt, which asks for a whole comparison.
    EXPECT_EQ(h.list.replacedSince(reader), Rows(std::vector<qsizetype>{}));

    h.refresh("c", tenantMsg("c", "one"));
    h.refresh("a", tenantMsg("a", "one"));
    // Rows come in the order they were replaced, c at 2 before a at 0, not sorted.
    EXPECT_EQ(h.list.replacedSince(reader), Rows(std::vector<qsizetype>{2, 0}));
    h.refresh("c", tenantMsg("c", "two"));
    EXPECT_EQ(h.list.replacedSince(reader), Rows(std::vector<qsizetype>{2}));
    EXPECT_EQ(h.list.replacedSince(other), Rows(std::vector<qsizetype>{2, 0, 2})); // each reader from where it was

    struct Step
    {
        const char *what;
        std::function<void(ListHarness &)> run;
    };
    // The steps share one list and their order matters: the second removes the d that the first
    // appended.
    const Step reshapes[] = {
        {"appended", [](ListHarness &x) { x.refresh("d", tenantMsg("d")); }},
        {"removed", [](ListHarness &x) { x.refresh("d", std::nullopt); }},
        {"answered under another id", [](ListHarness &x) { x.refresh("b", tenantMsg("z")); }},
        {"reloaded", [](ListHarness &x) { x.reload({tenantMsg("c"), tenantMsg("a")}); }},
    };
    for (const Step &step : reshapes) {
        // A replacement in place is left pending before each reshape, so the reshape has to
        // override it with nullopt. The second read then shows that the cursor has caught up.
        h.refresh("a", tenantMsg("a", step.what));
        step.run(h);
        EXPECT_EQ(h.list.replacedSince(reader), Rows()) << step.what;
        EXPECT_EQ(h.list.replacedSince(reader), Rows(std::vector<qsizetype>{})) << step.what;
    }
}

} // namespace

namespace {

// Counts living instances. Every constructor adds one, moves included, because a moved-from object
// still runs its destructor; assignment creates no object and leaves the count alone.
struct Counted
{
    static inline int alive = 0;
    Counted() { ++alive; }
    Counted(const Counted &) { ++alive; }
    Counted(Counted &&) noexcept { ++alive; }
    Counted &operator=(const Counted &) = default;
    Counted &operator=(Counted &&) noexcept = default;
    ~Counted() { --alive; }
};

} // namespace

TEST(ListGraveyard, FreesALongListOverSeveralTurnsAndShortOrSharedOnesAtOnce)
{
    ListGraveyard<Counted> graveyard;
    graveyard.bury(QList<Counted>(500));
    EXPECT_EQ(Counted::alive, 0);

    QList<Counted> kept(2000);
    graveyard.bury(kept); // still held here: nothing to free
    EXPECT_TRUE(graveyard.empty());
    // Drops the last reference to the 2000 shared elements, so the count of 2500 below comes from
    // the next list alone.
    kept.clear();

    graveyard.bury(QList<Counted>(2500));
    EXPECT_EQ(Counted::alive, 2500);
    // One turn of the event loop must free some elements but not all of them.
    QCoreApplication::processEvents();
    EXPECT_GT(Counted::alive, 0);
    EXPECT_LT(Counted::alive, 2500);
    // The limit of ten turns makes a graveyard that never empties fail the checks below instead of
    // hanging the test.
    for (int turn = 0; turn < 10 && !graveyard.empty(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_TRUE(graveyard.empty());
}
