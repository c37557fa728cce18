#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// Decides per object which of several overlapping answers is the newest, so that a slow page
// load never overwrites a fresher single refresh and the other way round. One per list-holding
// store; every request that may write into the list takes its number from begin() first.
class Sequencer
{
public:
    // Next sequence number; the first is 1.
    qint64 begin() { return ++_counter; }

    // False when a newer request already wrote `key`; otherwise stamps it with `seq`.
    // An equal number is accepted.
    bool accept(const QString &key, qint64 seq) { return _accept(key.toStdString(), seq); }

    std::optional<qint64> stampOf(const QString &key) const;

    // The list after a whole-list load started with `seq`: the server's order, then the objects
    // the server no longer lists but a newer refresh created or changed. Neither input changes.
    // `keyOf` gives an object's key as a QString, or as UTF-8 text that lives as long as the
    // object (the message's own id: no copy per object of a long list).
    template <class T, class KeyOf>
    QList<T> merge(const QList<T> &current, QList<T> fresh, qint64 seq, KeyOf keyOf);

    // The list after a next-page load started with `seq`: `current` followed by the page's
    // objects that are not listed yet. Objects already listed are never replaced.
    // `current` is taken over: moved in while nobody else holds it, it grows where it is
    // instead of being copied whole for every page.
    template <class T, class KeyOf>
    QList<T> append(QList<T> current, QList<T> fresh, qint64 seq, KeyOf keyOf);

private:
    bool _accept(std::string_view key, qint64 seq);

    struct TextHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view text) const
        {
            return std::hash<std::string_view>{}(text);
        }
    };
    // The key as UTF-8: a view of the object's own text when it has one, else a converted copy.
    template <class K> static auto _text(K &&key)
    {
        if constexpr (std::is_convertible_v<K, std::string_view>)
            return std::string_view(key);
        else
            return QString(std::forward<K>(key)).toStdString();
    }

    qint64 _counter = 0;
    // Never pruned: a removed object keeps its stamp so that an older answer cannot revive it.
    std::unordered_map<std::string, qint64, TextHash, std::equal_to<>> _stamps;
};

// The key every store uses: the message's `id`.
template <class Message> const std::string &idOf(const Message &message)
{
    return message.id();
}

template <class T, class KeyOf>
QList<T> Sequencer::merge(const QList<T> &current, QList<T> fresh, qint64 seq, KeyOf keyOf)
{
    using Text = decltype(_text(keyOf(std::declval<const T &>())));
    // Per key of the current list: whether the load lists it, and which copy a newer refresh
    // kept (a later duplicate wins).
    struct Slot
    {
        qsizetype index = 0;
        bool listed = false;
    };
    std::vector<Text> currentKeys;
    currentKeys.reserve(size_t(current.size()));
    for (const T &object : current)
        currentKeys.push_back(_text(keyOf(object)));
    std::unordered_map<std::string_view, Slot> places;
    places.reserve(currentKeys.size());
    for (size_t i = 0; i < currentKeys.size(); ++i)
        places[std::string_view(currentKeys[i])].index = qsizetype(i);

    // The result is built in the load's own list: objects move only to close the gaps of those
    // it drops, and no second list of every object is made.
    T *items = fresh.data();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        const Text key = _text(keyOf(items[i]));
        const auto place = places.find(std::string_view(key));
        if (place != places.end())
            place->second.listed = true;
        if (_accept(std::string_view(key), seq)) {
            if (kept != i)
                items[kept] = std::move(items[i]); // `key` is not read after this
            ++kept;
        } else if (place != places.end()) {
            // A newer refresh wrote this object after the load began: keep its version.
            items[kept++] = current[place->second.index];
        }
    }
    fresh.resize(kept);
    for (qsizetype i = 0; i < current.size(); ++i) {
        const std::string_view key(currentKeys[size_t(i)]);
        if (places.find(key)->second.listed)
            continue;
        // Not listed by the server: survives only if a refresh newer than the load wrote it.
        // Otherwise it is dropped and keeps the load's stamp, so that an older answer that
        // still lists it cannot bring it back.
        const auto stamp = _stamps.find(key);
        if (stamp != _stamps.end() && stamp->second > seq)
            fresh.append(current[i]);
        else if (stamp != _stamps.end())
            stamp->second = seq;
        else
            _stamps.emplace(std::string(key), seq);
    }
    return fresh;
}

template <class T, class KeyOf>
QList<T> Sequencer::append(QList<T> current, QList<T> fresh, qint64 seq, KeyOf keyOf)
{
    // Owned copies: the list may move its objects as it grows.
    std::unordered_map<std::string, char, TextHash, std::equal_to<>> listed;
    listed.reserve(size_t(current.size() + fresh.size()));
    for (const T &object : std::as_const(current))
        listed.emplace(_text(keyOf(object)), 0);
    QList<T> out = std::move(current);
    out.reserve(out.size() + fresh.size());
    for (T &object : fresh) {
        std::string key(_text(keyOf(object)));
        if (listed.find(std::string_view(key)) != listed.end() ||
            !_accept(std::string_view(key), seq))
            continue;
        listed.emplace(std::move(key), 0);
        out.append(std::move(object));
    }
    return out;
}
