/*
 * Keeps the highest sequence number accepted per key.
 */
#include "app/state/seq.h"

bool Sequencer::_accept(std::string_view key, qint64 seq)
{
    const auto it = _stamps.find(key);
    if (it == _stamps.end()) {
        _stamps.emplace(std::string(key), seq);
        return true;
    }
    // With 5 stamped, 4 is refused while 5 and 6 pass, so one request may write a key twice.
    if (seq < it->second)
        return false;
    it->second = seq;
    return true;
}

std::optional<qint64> Sequencer::stampOf(const QString &key) const
{
    const auto it = _stamps.find(std::string_view(key.toStdString()));
    if (it == _stamps.end())
        return std::nullopt;
    return it->second;
}
