#include "app/state/seq.h"

bool Sequencer::accept(const QString &key, qint64 seq)
{
    auto it = _stamps.find(key);
    if (it == _stamps.end()) {
        _stamps.insert(key, seq);
        return true;
    }
    if (seq < *it)
        return false;
    *it = seq;
    return true;
}

std::optional<qint64> Sequencer::stampOf(const QString &key) const
{
    auto it = _stamps.constFind(key);
    if (it == _stamps.constEnd())
        return std::nullopt;
    return *it;
}
