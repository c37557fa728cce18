#include "app/state/jump_search.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

std::vector<JumpEntry> entries()
{
    return {
        {JumpKind::tenant, "acme-media", "Acme Media", {}},
        {JumpKind::tenant, "acme", "Acme Corp", {}},
        {JumpKind::relay, "r-acme-1", "edge.acme.example", "acme"},
        {JumpKind::tenant, "blueacme", "Blue", {}},
        {JumpKind::gateway, "gw-a-c-m-e", {}, {}},
        {JumpKind::command, {}, "Refresh", "Ctrl+R"},
        {JumpKind::tenant, "t1", "One", {}},
        {JumpKind::tenant, "t10", "Ten", {}},
        {JumpKind::tenant, "t100", "Hundred", {}},
        {JumpKind::tenant, "multimedia-x", {}, {}},
        {JumpKind::gateway, "g-x-y-z", {}, {}},
        {JumpKind::gateway, "gxyz", {}, {}},
    };
}

// What a hit shows first: the id, or a command's name.
QStringList found(const JumpIndex &index, const QString &query, size_t limit = 50)
{
    QStringList out;
    for (const JumpIndex::Hit &hit : index.find(query, limit)) {
        const JumpEntry &e = index.entries()[size_t(hit.entry)];
        out << (e.id.isEmpty() ? e.name : e.id);
    }
    return out;
}

} // namespace

TEST(JumpIndex, RanksExactThenPrefixThenWordStartThenSubstringThenSubsequence)
{
    struct Case
    {
        const char *query;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        // The exact id first though given later; then the id it begins, a word in an id, the
        // middle of one, and letters in order with gaps.
        {"acme", {"acme", "acme-media", "r-acme-1", "blueacme", "gw-a-c-m-e"}},
        {"ACME", {"acme", "acme-media", "r-acme-1", "blueacme", "gw-a-c-m-e"}},
        {"  acme ", {"acme", "acme-media", "r-acme-1", "blueacme", "gw-a-c-m-e"}},
        // Equal prefixes keep the order they were given in.
        {"t1", {"t1", "t10", "t100"}},
        // A word of the id or of the name beats the middle of a word.
        {"media", {"acme-media", "multimedia-x"}},
        // Names are searched too: a relay's host, a command's label.
        {"edge.acme", {"r-acme-1"}},
        {"refr", {"Refresh"}},
        {"hundred", {"t100"}},
        // Among subsequences the tighter one first, whatever the order given.
        {"gz", {"gxyz", "g-x-y-z"}},
        // The detail is never searched.
        {"ctrl", {}},
        {"", {}},
        {"   ", {}},
        {"zzzz", {}},
    };
    const JumpIndex index(entries());
    for (const Case &c : cases)
        EXPECT_EQ(found(index, c.query), c.expected) << "query \"" << c.query << '"';
}

TEST(JumpIndex, KeepsTheBestHitsUpToTheLimit)
{
    const JumpIndex index(entries());
    EXPECT_EQ(found(index, "acme", 2), QStringList({"acme", "acme-media"}));
    EXPECT_EQ(found(index, "acme", 0), QStringList());
}

TEST(JumpIndex, TypingAndErasingFindWhatAFreshSearchFinds)
{
    // The index narrows from its previous answer while the query grows; erasing, editing in
    // the middle or starting over must not leave it stuck with too few entries.
    const std::vector<QString> typed = {"a",  "ac", "acm", "acme", "acm", "ac",
                                        "a",  "am", "ame", "t",    "t1",  "t10",
                                        "t1", "gz", "g-z", "gxyz", "",    "acme"};
    JumpIndex index(entries());
    for (const QString &q : typed) {
        const JumpIndex fresh(entries());
        EXPECT_EQ(index.find(q), fresh.find(q)) << "after typing \"" << q.toStdString() << '"';
    }
}

TEST(JumpIndex, ScoresTheSpanOfTheTightestRunEndingAtTheFirstFullMatch)
{
    struct Case
    {
        const char *query;
        const char *text;
        std::optional<JumpMatch> match;
        int span;
    };
    const std::vector<Case> cases = {
        {"ab", "ab", JumpMatch::exact, 0},
        {"ab", "abc", JumpMatch::prefix, 0},
        {"ab", "x.ab", JumpMatch::wordStart, 0},
        {"ab", "xab", JumpMatch::substring, 0},
        {"ab", "xabab", JumpMatch::substring, 0},
        {"ab", "xab-ab", JumpMatch::wordStart, 0}, // a later occurrence starts a word
        {"ab", "a-x-ab", JumpMatch::wordStart, 0},
        {"ab", "a-x-b", JumpMatch::subsequence, 5},
        {"ab", "a-a-xb", JumpMatch::subsequence, 4},
        {"abc", "ab", std::nullopt, 0},
        {"ba", "ab", std::nullopt, 0},
    };
    for (const Case &c : cases) {
        const auto s = JumpIndex::score(QString(c.query), QString(c.text));
        ASSERT_EQ(s.has_value(), c.match.has_value()) << c.query << " in " << c.text;
        if (!s)
            continue;
        EXPECT_EQ(s->match, *c.match) << c.query << " in " << c.text;
        EXPECT_EQ(s->span, c.span) << c.query << " in " << c.text;
    }
}
