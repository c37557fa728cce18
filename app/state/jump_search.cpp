/*
 * Folds each entry's id and name once, then scores typed queries against those copies. find()
 * drops the remembered levels the query does not extend, then returns a level's stored hits or
 * scores the candidates, ranks them and pushes a new level. Each level's query begins the next
 * one's, so the last level is the narrowest set that can still hold a match.
 */
#include "app/state/jump_search.h"

#include <algorithm>
#include <tuple>

JumpIndex::JumpIndex(std::vector<JumpEntry> entries) : _entries(std::move(entries))
{
    // Row i of _folded belongs to row i of _entries, and find() hands out that index as
    // Hit::entry.
    _folded.reserve(_entries.size());
    for (const JumpEntry &e : _entries)
        _folded.push_back({e.id.toCaseFolded(), e.name.toCaseFolded()});
}

std::optional<JumpIndex::Score> JumpIndex::score(QStringView query, QStringView text)
{
    // Both texts must already be folded, as the comparisons are case-sensitive. An empty id fails
    // the length test, so a command matches by name alone.
    if (query.isEmpty() || query.size() > text.size())
        return std::nullopt;
    if (text.startsWith(query))
        return Score{query.size() == text.size() ? JumpMatch::exact : JumpMatch::prefix};
    // The prefix test ruled out position 0, so pos is at least 1 and text[pos - 1] exists.
    qsizetype at = text.indexOf(query, 1);
    if (at >= 0) {
        for (qsizetype pos = at; pos >= 0; pos = text.indexOf(query, pos + 1)) {
            if (!text[pos - 1].isLetterOrNumber())
                return Score{JumpMatch::wordStart};
        }
        return Score{JumpMatch::substring};
    }
    // In order with gaps: the leftmost run that takes every letter, then tightened from its end
    // back to the latest start, so that "ab" in "a-x-ab" spans 2 and not 5.
    qsizetype q = 0;
    qsizetype end = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == query[q] && ++q == query.size()) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return std::nullopt;
    // For "ab" in "a-a-b" the run ends at 4; walking back finds b at 4 and a at 2, a span of 3 and
    // not 5.
    qsizetype start = end;
    q = query.size() - 1;
    for (qsizetype i = end; i >= 0; --i) {
        if (text[i] == query[q]) {
            start = i;
            if (--q < 0)
                break;
        }
    }
    return Score{JumpMatch::subsequence, int(end - start + 1)};
}

std::vector<JumpIndex::Hit> JumpIndex::find(QStringView query, size_t limit) const
{
    const QString q = query.trimmed().toString().toCaseFolded();
    if (q.isEmpty()) {
        _levels.clear();
        return {};
    }
    // Whatever matches a longer query matched each of its beginnings as a subsequence at least.
    while (!_levels.empty() && !q.startsWith(_levels.back().query))
        _levels.pop_back();
    if (!_levels.empty() && _levels.back().query == q) {
        if (_levels.back().limit == limit)
            return _levels.back().hits;
        _levels.pop_back(); // asked again for another number of hits
    }
    struct Ranked
    {
        JumpMatch match;
        int span;
        int entry;
        bool operator<(const Ranked &o) const
        {
            // The entry index settles the last ties, so the result does not depend on the order of
            // the candidates, which partial_sort leaves unspecified past the first n.
            return std::tie(match, span, entry) < std::tie(o.match, o.span, o.entry);
        }
    };
    std::vector<Ranked> ranked;
    const auto consider = [&](int i) {
        const Folded &f = _folded[size_t(i)];
        std::optional<Score> best = score(q, f.id);
        if (const auto byName = score(q, f.name)) {
            if (!best || std::tie(byName->match, byName->span) < std::tie(best->match, best->span))
                best = byName;
        }
        if (best)
            ranked.push_back({best->match, best->span, i});
    };
    if (!_levels.empty()) {
        for (const int i : _levels.back().matches)
            consider(i);
    } else {
        for (int i = 0; i < int(_folded.size()); ++i)
            consider(i);
    }

    const size_t n = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + ptrdiff_t(n), ranked.end());
    Level level{q, limit, {}, {}};
    level.hits.reserve(n);
    for (size_t i = 0; i < n; ++i)
        level.hits.push_back({ranked[i].entry, ranked[i].match});
    // Every match is kept, not just the first n: an entry cut off by the limit may rank first once
    // the query grows.
    level.matches.reserve(ranked.size());
    for (const Ranked &r : ranked)
        level.matches.push_back(r.entry);
    _levels.push_back(std::move(level));
    return _levels.back().hits;
}
