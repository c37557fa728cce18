#pragma once

#include "app/api/errors.h"
#include "app/state/seq.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// One answer of a list request: the objects, and for paged lists the server's count of matches
// and the token of the next page (none on the last page).
template <class T> struct ListPage
{
    QList<T> items;
    int total = 0;
    std::optional<QString> nextPageToken;
};

// Coroutines parked until a list has no request left; woken all at once. Destroying it wakes
// them too, so that no caller stays suspended for ever.
class ListWaiters
{
public:
    ListWaiters() = default;
    ListWaiters(const ListWaiters &) = delete;
    ListWaiters &operator=(const ListWaiters &) = delete;
    ~ListWaiters() { wakeAll(); }

    // Not an aggregate: g++ 12 may destroy an aggregate co_await operand twice.
    class Awaiter
    {
    public:
        explicit Awaiter(ListWaiters &waiters) : _waiters(waiters) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { _waiters._handles.push_back(handle); }
        void await_resume() const noexcept {}

    private:
        ListWaiters &_waiters;
    };

    Awaiter wait() { return Awaiter(*this); }

    void wakeAll()
    {
        // A woken coroutine may park again: only those parked now are woken.
        for (std::coroutine_handle<> handle : std::exchange(_handles, {}))
            handle.resume();
    }

private:
    std::vector<std::coroutine_handle<>> _handles;
};

// How a single-object answer is written into a list.
template <class T> struct RefreshRules
{
    // Not an aggregate: g++ 12 may destroy an aggregate coroutine argument twice.
    RefreshRules() {}

    // An object the list does not hold is appended (else the answer is dropped).
    bool appendUnknown = true;
    // Removing an object lowers total by one (paged lists).
    bool countsTotal = false;
    // Notify even when the answer changed nothing.
    bool notifyUnchanged = true;
    // False when the answer no longer belongs here (the filter changed meanwhile): dropped,
    // nobody told. Empty: always belongs.
    std::function<bool()> stillValid;
    // False when the refreshed object has left the list's filter: it is removed.
    std::function<bool(const T &)> keeps;
    // Makes an answer ready to be held, before anything else looks at it. A plain function:
    // a storm's refreshes allocate nothing for it.
    void (*adopt)(T &) = nullptr;
    // Writes an answer over the object held in its place, as a copy would; it may use the
    // answer's storage meanwhile. A plain copy when none.
    void (*assign)(T &held, T &answer) = nullptr;
};

// Frees replaced long lists a slice per turn of the event loop: ten thousand objects freed in
// one go would hold the window up for several frames.
template <class T> class ListGraveyard
{
public:
    static constexpr qsizetype kSlice = 1000;

    ListGraveyard()
    {
        _timer.setInterval(0);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] { _step(); });
    }
    ListGraveyard(const ListGraveyard &) = delete;
    ListGraveyard &operator=(const ListGraveyard &) = delete;

    void bury(QList<T> list)
    {
        if (list.size() <= kSlice || !list.isDetached())
            return; // freed here at once, or later by whoever else holds it
        _graves.push_back(std::move(list));
        if (!_timer.isActive())
            _timer.start();
    }
    bool empty() const { return _graves.empty(); }

private:
    void _step()
    {
        QList<T> &grave = _graves.back();
        grave.resize(std::max<qsizetype>(0, grave.size() - kSlice));
        if (grave.isEmpty())
            _graves.pop_back();
        if (_graves.empty())
            _timer.stop();
    }

    std::vector<QList<T>> _graves;
    QTimer _timer;
};

// Where a reader of a list got to: lets it ask which rows were replaced in place since, instead
// of comparing every row of a long list after each change.
struct ListCursor
{
    quint64 layout = 0; // 0: never read
    size_t replaced = 0;
};

// The building block of every store that shows a list of server objects, keyed by `id`:
// the list, its flags, its error and its sequencer, with whole reloads, page loads and
// single-object refreshes. List requests run one at a time per list: a reload asked for while
// one is in flight for the same scope runs once more after it lands (however often it was
// asked), a page load asked for meanwhile waits its turn, and a reload for another scope (a
// new filter) supersedes everything in flight. Changes that arrive during the first load end
// up applied by such a follow-up reload. GUI thread only; the owner gives a notify callback.
template <class T> class LiveList
{
public:
    using Fetch = std::function<QCoro::Task<ListPage<T>>()>;
    using FetchPage = std::function<QCoro::Task<ListPage<T>>(QString pageToken)>;
    using FetchOne = std::function<QCoro::Task<T>()>;

    explicit LiveList(std::function<void()> notify) : _notifyOwner(std::move(notify)) {}
    LiveList(const LiveList &) = delete;
    LiveList &operator=(const LiveList &) = delete;
    ~LiveList()
    {
        *_alive = false;
        _waiters.wakeAll();
    }

    // A copy taken of this list never changes: every change builds or detaches a new one.
    const QList<T> &items() const { return _items; }
    // The rows replaced in place since `cursor` (possibly repeated), and the cursor moved to
    // now; none when rows may have been added, removed or moved meanwhile (or the cursor was
    // never set): the reader then compares the whole list.
    std::optional<std::vector<qsizetype>> replacedSince(ListCursor &cursor) const
    {
        const ListCursor was = cursor;
        cursor = {_layout, _replaced.size()};
        if (was.layout != _layout || was.replaced > _replaced.size())
            return std::nullopt;
        return std::vector<qsizetype>(_replaced.begin() + qsizetype(was.replaced), _replaced.end());
    }
    bool loaded() const { return _loaded; }
    // A non-quiet or first load, or a page load, is in flight.
    bool loading() const { return _loading; }
    // Any list request is in flight or queued, quiet ones included.
    bool busy() const { return _busy; }
    // Loaded, or a load is on its way: live changes must reach it.
    bool active() const { return _loaded || _busy; }
    const std::optional<ApiError> &error() const { return _error; }
    // The last reported list failure was PERMISSION_DENIED.
    bool denied() const { return _denied; }
    int total() const { return _total; }
    const std::optional<QString> &nextPageToken() const { return _nextPageToken; }
    // The scope the items were loaded for.
    const QString &loadedScope() const { return _loadedScope; }
    bool disposed() const { return _disposed; }

    // The row of the first object with this id, or -1. Looked up in an index by id, so that a
    // burst of single-object changes costs no scan of a long list per change.
    qsizetype indexOf(const QString &key) const
    {
        if (!_indexValid) {
            _index.clear();
            _index.reserve(size_t(_items.size()));
            for (qsizetype i = 0; i < _items.size(); ++i)
                _index.try_emplace(_items[i].id(), i); // a later duplicate does not win
            _indexValid = true;
        }
        const auto found = _index.find(key.toStdString());
        return found == _index.end() ? -1 : found->second;
    }
    std::optional<T> byId(const QString &key) const
    {
        const qsizetype index = indexOf(key);
        return index < 0 ? std::nullopt : std::optional<T>(_items[index]);
    }

    // Loads the list for `scope` (an empty scope for unfiltered lists). Quiet shows no loading
    // state once the list has loaded. Completes when no list request is left.
    QCoro::Task<> reload(QString scope, bool quiet, Fetch fetch)
    {
        if (_disposed)
            co_return;
        if (_running && scope != _runScope)
            _supersede();
        _wantReload = true;
        _wantFetch = std::move(fetch);
        _wantScope = std::move(scope);
        _busy = true;
        if (!(quiet && _loaded))
            _loading = true;
        _error.reset();
        if (!_notify())
            co_return;
        _startIfIdle();
        co_await _untilIdle();
    }

    // Appends the next page; waits for a reload in flight and then uses its token. Joins a
    // page load already on its way rather than asking for a second page.
    QCoro::Task<> loadMore(FetchPage fetch)
    {
        if (_disposed || (!_busy && !_nextPageToken))
            co_return;
        if (!_wantMore && !_pageInFlight) {
            _wantMore = true;
            _moreFetch = std::move(fetch);
            _busy = true;
            _startIfIdle();
        }
        co_await _untilIdle();
    }

    // Re-reads one object. Before the first load lands it asks for one more reload instead
    // (the load may have been computed before the change); with no load at all it does
    // nothing. Returns the answer when the call succeeded, whether or not it was written.
    QCoro::Task<std::optional<T>> refreshOne(QString key, FetchOne fetch, RefreshRules<T> rules)
    {
        if (_disposed || key.isEmpty())
            co_return std::nullopt;
        if (!_loaded) {
            if (_busy) {
                if (!_wantReload && _lastFetch) {
                    _wantReload = true;
                    _wantFetch = _lastFetch;
                    _wantScope = _lastScope;
                }
                co_await _untilIdle();
            }
            co_return std::nullopt;
        }
        std::shared_ptr<bool> alive = _alive;
        const qint64 seq = _sequencer.begin();
        std::optional<T> answer;
        std::optional<ApiError> failure;
        try {
            answer = co_await fetch();
        } catch (...) {
            failure = ApiError::from(std::current_exception());
        }
        if (answer && rules.adopt)
            rules.adopt(*answer);
        if (!*alive || _disposed || (rules.stillValid && !rules.stillValid()))
            co_return answer;

        bool changed = false;
        if (answer) {
            // Stamped even when not held, so that an older list answer cannot add it back.
            const bool accepted = _sequencer.accept(key, seq);
            const qsizetype index = indexOf(key);
            if (accepted && index >= 0) {
                if (rules.keeps && !rules.keeps(*answer)) {
                    _removeAt(index, rules);
                } else {
                    if (_items[index].id() != answer->id()) {
                        _indexValid = false; // the server answered with another id
                        _newLayout();
                    } else {
                        _noteReplaced(index);
                    }
                    // Copied, not moved: the answer was parsed on a gRPC thread among its
                    // passing buffers, and held objects moved in from there kept pages of the
                    // heap pinned over a long storm. The copy reuses the held one's strings.
                    if (rules.assign)
                        rules.assign(_items[index], *answer);
                    else
                        _items[index] = *answer;
                }
                changed = true;
            } else if (accepted && rules.appendUnknown && (!rules.keeps || rules.keeps(*answer))) {
                _items.append(*answer);
                if (_indexValid)
                    _index.try_emplace(_items.constLast().id(), _items.size() - 1);
                _newLayout();
                changed = true;
            }
        } else if (failure->isNotFound()) {
            // The stamp stays with the removed object: an older answer cannot bring it back.
            if (_sequencer.accept(key, seq)) {
                if (const qsizetype index = indexOf(key); index >= 0) {
                    _removeAt(index, rules);
                    changed = true;
                }
            }
        } else {
            _error = failure;
            changed = true;
        }
        if (changed || rules.notifyUnchanged)
            _notify();
        co_return answer;
    }

    // Told how many objects each whole list or page brought, once it is in the list.
    void setOnLanded(std::function<void(qsizetype)> onLanded) { _onLanded = std::move(onLanded); }

    // While held, reloads and page loads are queued and not sent; the last release sends what
    // was asked for once. Lets a batch of events cost one request per list.
    void hold() { ++_held; }
    void release()
    {
        if (_held > 0 && --_held == 0)
            _startIfIdle();
    }

    // Final: nobody is told of anything after this, late answers are dropped, waiting callers
    // return.
    void dispose()
    {
        if (_disposed)
            return;
        _disposed = true;
        _supersede();
        _waiters.wakeAll();
    }

private:
    // Tells the owner; false when a listener destroyed the list meanwhile.
    bool _notify()
    {
        if (_disposed || !_notifyOwner)
            return true;
        std::shared_ptr<bool> alive = _alive;
        _notifyOwner();
        return *alive;
    }

    void _removeAt(qsizetype index, const RefreshRules<T> &rules)
    {
        _items.removeAt(index);
        _indexValid = false; // every later row moved up; rebuilt on the next look-up
        _newLayout();
        if (rules.countsTotal)
            _total = std::max(0, _total - 1);
    }

    void _noteReplaced(qsizetype index)
    {
        // A long run of replacements costs readers more to walk than the list: start over.
        if (_replaced.size() >= std::max<size_t>(4096, 2 * size_t(_items.size())))
            _newLayout();
        else
            _replaced.push_back(index);
    }
    void _newLayout()
    {
        ++_layout;
        _replaced.clear();
    }

    // Whatever is in flight will be dropped when it lands; queued work is forgotten.
    void _supersede()
    {
        ++_epoch;
        _running = false;
        _pageInFlight = false;
        _wantReload = false;
        _wantMore = false;
    }

    void _startIfIdle()
    {
        if (_running || _held > 0 || _disposed || !(_wantReload || _wantMore))
            return;
        _running = true;
        _runScope = _wantScope;
        _run(_epoch); // runs until it waits for its first answer
    }

    QCoro::Task<> _untilIdle()
    {
        std::shared_ptr<bool> alive = _alive;
        while (*alive && !_disposed && _busy) {
            auto parked = _waiters.wait(); // named: see Awaiter
            co_await parked;
        }
    }

    // The one runner of a scope: sends queued requests one after the other.
    QCoro::Task<> _run(quint64 epoch)
    {
        std::shared_ptr<bool> alive = _alive;
        while (true) {
            qsizetype landed = -1;
            if (_wantMore) {
                _wantMore = false;
                if (!_loaded || !_nextPageToken)
                    continue;
                _pageInFlight = true;
                const qint64 seq = _sequencer.begin();
                _loading = true;
                if (!_notify())
                    co_return;
                std::optional<ListPage<T>> page;
                std::optional<ApiError> failure;
                try {
                    page = co_await _moreFetch(*_nextPageToken);
                } catch (...) {
                    failure = ApiError::from(std::current_exception());
                }
                if (!*alive || epoch != _epoch || _disposed)
                    co_return; // superseded: the newer runner owns the list and the flags
                _pageInFlight = false;
                if (page) {
                    landed = page->items.size();
                    _items =
                        _sequencer.append(std::move(_items), std::move(page->items), seq, idOf<T>);
                    _indexValid = false;
                    _newLayout();
                    _total = page->total;
                    _nextPageToken = std::move(page->nextPageToken);
                } else {
                    _error = failure;
                }
            } else if (_wantReload) {
                _wantReload = false;
                Fetch fetch = _wantFetch;
                const QString scope = _wantScope;
                _lastFetch = fetch;
                _lastScope = scope;
                const qint64 seq = _sequencer.begin();
                std::optional<ListPage<T>> page;
                std::optional<ApiError> failure;
                try {
                    page = co_await fetch();
                } catch (...) {
                    failure = ApiError::from(std::current_exception());
                }
                if (!*alive || epoch != _epoch || _disposed)
                    co_return;
                if (page) {
                    landed = page->items.size();
                    // Another scope's objects do not belong here: replaced, not merged.
                    QList<T> fresh =
                        scope == _loadedScope
                            ? _sequencer.merge(_items, std::move(page->items), seq, idOf<T>)
                            : std::move(page->items);
                    _graveyard.bury(std::exchange(_items, std::move(fresh)));
                    _indexValid = false;
                    _newLayout();
                    _loadedScope = scope;
                    _total = page->total;
                    _nextPageToken = std::move(page->nextPageToken);
                    _loaded = true;
                    _denied = false;
                } else if (!_wantReload) {
                    // A reload queued meanwhile reports instead.
                    _error = failure;
                    _denied = failure->isPermissionDenied();
                }
            } else {
                break;
            }
            if (landed >= 0 && _onLanded)
                _onLanded(landed);
            if ((_wantReload || _wantMore) && !_notify()) // an intermediate state worth showing
                co_return;
        }
        _running = false;
        _busy = false;
        _loading = false;
        if (_notify())
            _waiters.wakeAll(); // else the destructor woke them
    }

    std::function<void()> _notifyOwner;
    std::function<void(qsizetype)> _onLanded;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    QList<T> _items;
    // id → row of _items; valid only while _indexValid.
    mutable std::unordered_map<std::string, qsizetype> _index;
    ListGraveyard<T> _graveyard;
    // Rows replaced in place since the layout last changed, for replacedSince().
    quint64 _layout = 1;
    std::vector<qsizetype> _replaced;
    mutable bool _indexValid = false;
    bool _loaded = false;
    bool _loading = false;
    bool _busy = false;
    bool _denied = false;
    bool _disposed = false;
    std::optional<ApiError> _error;
    int _total = 0;
    std::optional<QString> _nextPageToken;
    QString _loadedScope;
    Sequencer _sequencer;

    // The request queue of the current scope.
    quint64 _epoch = 0; // a new scope or dispose starts a new epoch; older answers are dropped
    bool _running = false;
    QString _runScope;
    int _held = 0;
    bool _wantReload = false;
    Fetch _wantFetch;
    QString _wantScope;
    bool _wantMore = false;
    bool _pageInFlight = false;
    FetchPage _moreFetch;
    Fetch _lastFetch; // of the last reload sent: what a change during the first load repeats
    QString _lastScope;
    ListWaiters _waiters;
};
