#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>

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
    bool accept(const QString &key, qint64 seq);

    std::optional<qint64> stampOf(const QString &key) const;

    // The list after a whole-list load started with `seq`: the server's order, then the objects
    // the server no longer lists but a newer refresh created or changed. Neither input changes.
    template <class T, class KeyOf>
    QList<T> merge(const QList<T> &current, QList<T> fresh, qint64 seq, KeyOf keyOf);

    // The list after a next-page load started with `seq`: `current` followed by the page's
    // objects that are not listed yet. Objects already listed are never replaced.
    // `current` is taken over: moved in while nobody else holds it, it grows where it is
    // instead of being copied whole for every page.
    template <class T, class KeyOf>
    QList<T> append(QList<T> current, QList<T> fresh, qint64 seq, KeyOf keyOf);

private:
    qint64 _counter = 0;
    // Never pruned: a removed object keeps its stamp so that an older answer cannot revive it.
    QHash<QString, qint64> _stamps;
};

// The key every store uses: the message's `id`.
template <class Message> QString idOf(const Message &message)
{
    return QString::fromStdString(message.id());
}

template <class T, class KeyOf>
QList<T> Sequencer::merge(const QList<T> &current, QList<T> fresh, qint64 seq, KeyOf keyOf)
{
    QList<QString> currentKeys;
    currentKeys.reserve(current.size());
    QHash<QString, qsizetype> currentIndex;
    currentIndex.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i) {
        currentKeys.append(keyOf(current[i]));
        currentIndex.insert(currentKeys.back(), i); // a later duplicate wins
    }

    QSet<QString> seen;
    seen.reserve(fresh.size());
    QList<T> out;
    out.reserve(fresh.size());
    for (T &object : fresh) {
        QString key = keyOf(object);
        seen.insert(key);
        if (accept(key, seq)) {
            out.append(std::move(object));
        } else if (auto it = currentIndex.constFind(key); it != currentIndex.constEnd()) {
            // A newer refresh wrote this object after the load began: keep its version.
            out.append(current[*it]);
        }
    }
    for (qsizetype i = 0; i < current.size(); ++i) {
        if (seen.contains(currentKeys[i]))
            continue;
        // Not listed by the server: survives only if a refresh newer than the load wrote it.
        // Otherwise it is dropped and keeps the load's stamp, so that an older answer that
        // still lists it cannot bring it back.
        if (_stamps.value(currentKeys[i], 0) > seq)
            out.append(current[i]);
        else
            _stamps.insert(currentKeys[i], seq);
    }
    return out;
}

template <class T, class KeyOf>
QList<T> Sequencer::append(QList<T> current, QList<T> fresh, qint64 seq, KeyOf keyOf)
{
    QSet<QString> listed;
    listed.reserve(current.size() + fresh.size());
    for (const T &object : std::as_const(current))
        listed.insert(keyOf(object));
    QList<T> out = std::move(current);
    out.reserve(out.size() + fresh.size());
    for (T &object : fresh) {
        QString key = keyOf(object);
        if (listed.contains(key) || !accept(key, seq))
            continue;
        listed.insert(std::move(key));
        out.append(std::move(object));
    }
    return out;
}
