#include "app/state/jump_search.h"

#include <algorithm>
#include <tuple>

JumpIndex::JumpIndex(std::vector<JumpEntry> entries) : _entries(std::move(entries))
{
    _folded.reserve(_entries.size());
    for (const JumpEntry &e : _entries)
        _folded.push_back({e.id.toCaseFolded(), e.name.toCaseFolded()});
}

std::optional<JumpIndex::Score> JumpIndex::score(QStringView query, QStringView text)
{
    if (query.isEmpty() || query.size() > text.size())
        return std::nullopt;
    if (text.startsWith(query))
        return Score{query.size() == text.size() ? JumpMatch::exact : JumpMatch::prefix};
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
        _lastQuery.clear();
        _lastMatches.clear();
        return {};
    }
    // Whatever matches the longer query matched the shorter one as a subsequence at least.
    const bool narrowing = !_lastQuery.isEmpty() && q.startsWith(_lastQuery);
    struct Ranked
    {
        JumpMatch match;
        int span;
        int entry;
        bool operator<(const Ranked &o) const
        {
            return std::tie(match, span, entry) < std::tie(o.match, o.span, o.entry);
        }
    };
    std::vector<Ranked> ranked;
    std::vector<int> matches;
    const auto consider = [&](int i) {
        const Folded &f = _folded[size_t(i)];
        std::optional<Score> best = score(q, f.id);
        if (const auto byName = score(q, f.name)) {
            if (!best || std::tie(byName->match, byName->span) < std::tie(best->match, best->span))
                best = byName;
        }
        if (!best)
            return;
        matches.push_back(i);
        ranked.push_back({best->match, best->span, i});
    };
    if (narrowing) {
        for (const int i : _lastMatches)
            consider(i);
    } else {
        for (int i = 0; i < int(_folded.size()); ++i)
            consider(i);
    }
    _lastQuery = q;
    _lastMatches = std::move(matches);

    const size_t n = std::min(limit, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + ptrdiff_t(n), ranked.end());
    std::vector<Hit> hits;
    hits.reserve(n);
    for (size_t i = 0; i < n; ++i)
        hits.push_back({ranked[i].entry, ranked[i].match});
    return hits;
}
