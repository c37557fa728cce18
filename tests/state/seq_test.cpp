/*
 * Checks how a Sequencer decides between answers that arrive out of order. Each request takes a
 * rising number from begin(), and an id remembers the number of the last answer accepted for it.
 * accept() applies that rule to one id, while merge() and append() apply it to whole lists. The
 * tests take numbers in sending order and then deliver the answers in another order.
 */
#include "app/state/seq.h"

#include <gtest/gtest.h>

namespace {

// A record with an id and a payload to tell versions apart.
struct Rec
{
    QString id;
    QString v;
    bool operator==(const Rec &) const = default;
};

QString key(const Rec &r)
{
    return r.id;
}

// Joins the rows in list order, as in "A=1 B=1", so one string comparison checks membership, order
// and payload together.
QString show(const QList<Rec> &list)
{
    QStringList parts;
    for (const Rec &r : list)
        parts << r.id + QLatin1Char('=') + r.v;
    return parts.join(QLatin1Char(' '));
}

} // namespace

TEST(Sequencer, NumbersStartAtOneAndEqualNumbersAreAccepted)
{
    Sequencer seq;
    EXPECT_EQ(seq.begin(), 1);
    EXPECT_EQ(seq.begin(), 2);
    EXPECT_TRUE(seq.accept("A", 2));
    EXPECT_TRUE(seq.accept("A", 2));
    // A's stamp is already 2, so 1 is refused and the stamp stays; 3 then raises it.
    EXPECT_FALSE(seq.accept("A", 1));
    EXPECT_EQ(seq.stampOf("A"), 2);
    EXPECT_TRUE(seq.accept("A", 3));
    EXPECT_EQ(seq.stampOf("A"), 3);
    EXPECT_EQ(seq.stampOf("B"), std::nullopt);
}

TEST(Sequencer, SlowPageKeepsTheNewerRefresh)
{
    Sequencer seq;
    const QList<Rec> shown{{"A", "old"}, {"B", "old"}};
    const qint64 page = seq.begin();
    const qint64 refresh = seq.begin();
    ASSERT_TRUE(seq.accept("A", refresh));
    const QList<Rec> afterRefresh{{"A", "refreshed"}, {"B", "old"}};

    const QList<Rec> merged =
        seq.merge(afterRefresh, QList<Rec>{{"A", "page"}, {"B", "page"}}, page, key);
    // A carries stamp 2 from the refresh and the page is number 1, so the current row wins. B has
    // no stamp yet and takes the page's row.
    EXPECT_EQ(show(merged), "A=refreshed B=page");
    EXPECT_EQ(seq.stampOf("A"), refresh);
    EXPECT_EQ(seq.stampOf("B"), page);
}

TEST(Sequencer, ObjectDroppedByANewerLoadIsNotRevivedByAnOlderAnswerThatStillListsIt)
{
    Sequencer seq;
    const qint64 first = seq.begin();
    const QList<Rec> shown = seq.merge({}, QList<Rec>{{"A", "1"}, {"B", "1"}}, first, key);
    const qint64 olderLoad = seq.begin();
    const qint64 olderRefresh = seq.begin();
    const qint64 newerLoad = seq.begin();
    // The newer load no longer lists B (deleted while nobody heard of it).
    const QList<Rec> afterNewer = seq.merge(shown, QList<Rec>{{"A", "3"}}, newerLoad, key);
    EXPECT_EQ(show(afterNewer), "A=3");
    // The dropped id is stamped too, with 4. That stamp is what refuses the older load, number 2,
    // and the older refresh, number 3.
    EXPECT_EQ(seq.stampOf("B"), newerLoad);
    // Answers computed before the deletion land late: neither puts B back.
    EXPECT_EQ(show(seq.merge(afterNewer, QList<Rec>{{"A", "2"}, {"B", "2"}}, olderLoad, key)),
              "A=3");
    EXPECT_FALSE(seq.accept("B", olderRefresh));
}

TEST(Sequencer, SlowRefreshLosesToANewerPage)
{
    Sequencer seq;
    const qint64 refresh = seq.begin();
    const qint64 page = seq.begin();
    const QList<Rec> merged = seq.merge(QList<Rec>{}, QList<Rec>{{"A", "page"}}, page, key);
    EXPECT_EQ(show(merged), "A=page");
    // The page stamped A with 2, so the refresh numbered 1 comes too late.
    EXPECT_FALSE(seq.accept("A", refresh));
}

TEST(Sequencer, ObjectRemovedByANewerRefreshIsNotRevived)
{
    Sequencer seq;
    const qint64 load = seq.begin();    // 1
    const qint64 refresh = seq.begin(); // 2: finds A deleted and C changed
    ASSERT_TRUE(seq.accept("A", refresh));
    ASSERT_TRUE(seq.accept("C", refresh));
    const QList<Rec> afterRemoval{{"B", "old"}, {"C", "refreshed"}};

    const QList<Rec> merged =
        seq.merge(afterRemoval, QList<Rec>{{"A", "page"}, {"B", "page"}, {"C", "page"}}, load, key);
    // A has the newer stamp 2 but no current row to keep, so it stays out. C keeps its refreshed
    // row, in the place the load gives it.
    EXPECT_EQ(show(merged), "B=page C=refreshed");
}

TEST(Sequencer, MergeKeepsNewerCreationsAfterTheServersOrderAndDropsTheRest)
{
    Sequencer seq;
    const QList<Rec> initial =
        seq.merge(QList<Rec>{}, QList<Rec>{{"A", "1"}, {"B", "1"}, {"C", "1"}}, seq.begin(), key);
    const qint64 load = seq.begin();
    const qint64 created = seq.begin();
    ASSERT_TRUE(seq.accept("N", created));
    QList<Rec> current = initial;
    current.append(Rec{"N", "new"});

    // The server lists C before A, no longer lists B and never heard of N at load time.
    const QList<Rec> merged = seq.merge(current, QList<Rec>{{"C", "2"}, {"A", "2"}}, load, key);
    // The load is number 2. B's stamp 1 is older, so its absence from the answer drops it; N's
    // stamp 3 is newer, so it is kept and placed after the server's rows.
    EXPECT_EQ(show(merged), "C=2 A=2 N=new");
    EXPECT_EQ(show(current), "A=1 B=1 C=1 N=new"); // inputs untouched
}

TEST(Sequencer, AppendNeverDuplicatesNorUpdatesListedObjects)
{
    Sequencer seq;
    const QList<Rec> first = seq.merge(QList<Rec>{}, QList<Rec>{{"A", "1"}}, seq.begin(), key);
    const qint64 next = seq.begin();
    const qint64 refresh = seq.begin();
    ASSERT_TRUE(seq.accept("X", refresh)); // a newer refresh removed X meanwhile

    const QList<Rec> appended =
        seq.append(first, QList<Rec>{{"A", "2"}, {"B", "2"}, {"X", "2"}, {"B", "dup"}}, next, key);
    // A keeps its row and its stamp 1 although the page, number 2, is newer. X is refused by stamp
    // 3, and only the first B of the page is taken.
    EXPECT_EQ(show(appended), "A=1 B=2");
    EXPECT_EQ(seq.stampOf("B"), next);
    EXPECT_EQ(seq.stampOf("A"), 1);
}
