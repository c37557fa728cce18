#include "app/state/workspace.h"

#include "app/state/age_clock.h"
#include "wendrel_async/src/coro.h"

#include <QSet>
#include <qcoro/qcorotimer.h>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

void releaseFreedHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

Workspace::Workspace(std::unique_ptr<TenantApi> api, std::function<void()> onExpired,
                     std::chrono::milliseconds batchDelay, WatchTimings watchTimings,
                     QObject *parent)
    : QObject(parent), _api(std::move(api)), _tenants(*_api), _edge(*_api),
      _watcher(
          *_api, [this](const Change &change) { _collect(change); }, [this] { _ready(); },
          std::move(onExpired), std::move(watchTimings)),
      _batchDelay(batchDelay)
{
    _flushTimer.setSingleShot(true);
    // A coarse timer may fire 5 % late: 10 ms more between a change and its row.
    _flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&_flushTimer, &QTimer::timeout, this, [this] { _flushNow(); });
    // Connected before any screen: the moment is known when a screen hears of the pause.
    connect(&_watcher, &WatchController::pausedChanged, this, [this](bool paused) {
        if (!paused)
            _pausedSince.reset();
        else if (!_pausedSince)
            _pausedSince = AgeClock::now();
    });
    // A whole list weighs on the heap like as many refreshes: its answer is parsed, moved into
    // the store and freed, and what it leaves is handed back once things are calm.
    const auto landed = [this](qsizetype objects) {
        _refreshesSinceCalm += int(std::min<qsizetype>(objects, kCalmAfterRefreshes));
        if (_underWay == 0)
            _maybeCalm();
    };
    _tenants.setOnLanded(landed);
    _edge.setOnLanded(landed);
    _calmTimer.setSingleShot(true);
    _calmTimer.setInterval(kCalmDelay);
    _onCalm = releaseFreedHeap;
    connect(&_calmTimer, &QTimer::timeout, this, [this] {
        if (_disposed || _underWay > 0)
            return;
        _refreshesSinceCalm = 0;
        _onCalm();
    });
}

void Workspace::setOnCalm(std::function<void()> onCalm, std::chrono::milliseconds after)
{
    _onCalm = std::move(onCalm);
    _calmTimer.setInterval(after);
}

void Workspace::_maybeCalm()
{
    if (!_disposed && _refreshesSinceCalm >= kCalmAfterRefreshes)
        _calmTimer.start();
}

Workspace::~Workspace()
{
    // The client goes last and may finish its pending calls as it goes: everything resumed
    // then must find this workspace and its stores disposed.
    _disposed = true;
    _flushTimer.stop();
    _calmTimer.stop();
    _unstarted.clear();
    if (_history)
        _history->dispose();
    _tenants.dispose();
    _edge.dispose();
}

void Workspace::start()
{
    _watcher.start();
}

void Workspace::loadTenantsWhenReady()
{
    if (_tenantsHeld || _disposed || _tenants.loaded() || _tenants.loading())
        return;
    _tenantsHeld = true;
    _tenants.holdLoads();
    _tenants.ensureLoaded(); // shows as loading; sent at the release
    QTimer::singleShot(kFirstListWait, this, [this] { _releaseTenants(); });
    connect(&_watcher, &WatchController::statusChanged, this, [this](WatchStatus status) {
        if (status == WatchStatus::reconnecting || status == WatchStatus::stopped)
            _releaseTenants();
    });
}

void Workspace::_releaseTenants()
{
    if (std::exchange(_tenantsHeld, false))
        _tenants.releaseLoads();
}

QCoro::Task<> Workspace::dispose()
{
    if (_disposed)
        co_return;
    QPointer<Workspace> self(this);
    _disposed = true;
    _flushTimer.stop();
    _calmTimer.stop();
    _pending.clear();
    _pendingIndex.clear();
    _unstarted.clear();
    co_await _watcher.stop();
    if (!self)
        co_return;
    _watcher.disposeValues();
    if (_history)
        _history->dispose();
    _tenants.dispose();
    _edge.dispose();
    _api->close();
}

HistoryStore &Workspace::openHistory(const QString &tenantId)
{
    if (_history && _history->tenantId() == tenantId)
        return *_history;
    closeHistory();
    _history = new HistoryStore(*_api, tenantId, this);
    return *_history;
}

void Workspace::closeHistory()
{
    if (!_history)
        return;
    _history->dispose();
    // Later, not now: the caller may be inside one of its signals.
    _history->deleteLater();
    _history = nullptr;
}

// The latest kind wins; one ordinary event makes the entry an ordinary one.
void Workspace::_join(Pending &pending, ChangeKind kind, bool live)
{
    pending = {kind, live && pending.liveOnly};
}

void Workspace::_collect(const Change &change)
{
    if (_disposed)
        return;
    ObjectKey key{change.type, change.id};
    if (auto it = _unstarted.constFind(key); it != _unstarted.constEnd()) {
        _join(**it, change.kind, change.liveOnly);
        return;
    }
    if (auto it = _pendingIndex.constFind(key); it != _pendingIndex.constEnd()) {
        _join(_pending[*it].second, change.kind, change.liveOnly); // keeps its place in the batch
    } else {
        _pendingIndex.insert(key, _pending.size());
        _pending.emplace_back(std::move(key), Pending{change.kind, change.liveOnly});
    }
    if (!_flushTimer.isActive()) {
        // The window opens when the event reached the process, not when this thread got to
        // it: a busy moment here would otherwise push every later window back a little more.
        std::chrono::milliseconds waited{0};
        if (change.received != std::chrono::steady_clock::time_point{})
            waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - change.received);
        _flushTimer.start(
            std::clamp(_batchDelay - waited, std::chrono::milliseconds{0}, _batchDelay));
    }
}

QCoro::Task<> Workspace::_flushNow()
{
    QPointer<Workspace> self(this);
    // New events start a new batch, even while this one is still being handled.
    std::vector<std::pair<ObjectKey, Pending>> batch = std::move(_pending);
    _pending.clear();
    _pendingIndex.clear();

    for (auto &[key, pending] : batch)
        _unstarted.insert(key, &pending);

    std::vector<QCoro::Task<Outcome>> handlers;
    handlers.reserve(batch.size());
    // Every handler asks for its list reloads before it first waits: held, they cost one
    // request per list for the whole batch.
    _edge.holdReloads();
    for (const auto &[key, pending] : batch) {
        // A big batch (a storm of changes) starts its requests a slice per turn of the event
        // loop: starting thousands of calls at once would keep the window from drawing.
        // Past the limit of refreshes under way, it waits for some to finish.
        const bool sliceDone = !handlers.empty() && handlers.size() % kStartsPerTurn == 0;
        if (sliceDone || _underWay >= kMaxUnderWay) {
            do {
                // Named, not temporaries: see the README's trap.
                const std::chrono::milliseconds wait{_underWay >= kMaxUnderWay ? 1 : 0};
                co_await QCoro::sleepFor(wait);
                if (!self)
                    co_return;
            } while (!_disposed && _underWay >= kMaxUnderWay);
        }
        if (_disposed)
            break; // dispose() forgot the entries not started
        _unstarted.remove(key);
        if (key.type == ObjectType::tenant)
            handlers.push_back(_tenantHandler(key.id, pending));
        else
            handlers.push_back(_ownedHandler(key.type, key.id, pending.kind));
    }
    _edge.releaseReloads();

    bool historyMayHaveChanged = false;
    bool deletedOwnerUnknown = false;
    const std::vector<Outcome> outcomes = co_await coro::whenAll(std::move(handlers));
    for (const Outcome &outcome : outcomes) {
        historyMayHaveChanged = historyMayHaveChanged || outcome.historyMayHaveChanged;
        deletedOwnerUnknown = deletedOwnerUnknown || outcome.deletedOwnerUnknown;
    }
    if (!self || _disposed)
        co_return;
    std::vector<QCoro::Task<>> reloads;
    // Some tenant's counts changed and nobody knows which: one quiet reload for the batch.
    if (deletedOwnerUnknown && (_tenants.loaded() || _tenants.loading()))
        reloads.push_back(_tenants.reload(true));
    if (historyMayHaveChanged && _history && _history->loaded())
        reloads.push_back(_history->reload());
    co_await coro::whenAll(std::move(reloads));
}

QCoro::Task<Workspace::Outcome> Workspace::_tenantHandler(QString id, Pending pending)
{
    QPointer<Workspace> self(this);
    const UnderWay underWay(this);
    auto refresh = _tenants.refreshOne(id);
    if (pending.liveOnly) {
        // Live state shows in the open tenant's gateways and on the gateways screen only.
        std::optional<QCoro::Task<>> live;
        if (_view.tenantId == id || _view.gatewaysVisible)
            live.emplace(_edge.refreshLive(id, _view.gatewaysVisible));
        co_await refresh;
        if (live)
            co_await *live;
        Outcome outcome(false, false); // a live-state change never touches the history
        co_return outcome;
    }
    co_await refresh;
    Outcome outcome(self && !_disposed && _history && _history->tenantId() == id, false);
    co_return outcome;
}

QCoro::Task<Workspace::Outcome> Workspace::_ownedHandler(ObjectType type, QString id,
                                                         ChangeKind kind)
{
    QPointer<Workspace> self(this);
    const UnderWay underWay(this);
    const bool isRelay = type == ObjectType::relay;
    QSet<QString> owners;
    if (isRelay)
        owners = co_await _edge.refreshRelay(id);
    else
        owners = co_await _edge.refreshGateway(id, kind == ChangeKind::created);
    Outcome outcome(false, false);
    if (!self || _disposed)
        co_return outcome;

    if (owners.isEmpty()) {
        if (kind == ChangeKind::deleted) {
            // The owner is unknown and its counts may have changed: the batch reloads the
            // tenants once.
            outcome.deletedOwnerUnknown = true;
        } else {
            std::string owner;
            try {
                if (isRelay)
                    owner = (co_await _api->getRelay(id)).tenant();
                else
                    owner = (co_await _api->getGateway(id)).tenant();
            } catch (...) {
                // Owner unknown: no tenant row to refresh.
            }
            if (!self || _disposed)
                co_return outcome;
            if (!owner.empty())
                owners.insert(QString::fromStdString(owner));
        }
    }

    std::vector<QCoro::Task<>> refreshes;
    for (const QString &owner : owners)
        refreshes.push_back(_tenants.refreshOne(owner));
    co_await coro::whenAll(std::move(refreshes));
    if (!self || _disposed)
        co_return outcome;
    outcome.historyMayHaveChanged =
        _history && (_history->concerns(type, id) || owners.contains(_history->tenantId()));
    co_return outcome;
}

QCoro::Task<> Workspace::_ready()
{
    if (_disposed)
        co_return;
    // Events may have been missed while the stream was down: reload what has loaded or is
    // loading (a load in flight may predate the missed changes). A batch already collected is
    // still flushed.
    std::vector<QCoro::Task<>> reloads;
    // A first load held for this ready joins the reload and goes out once, now.
    if (_tenants.loaded() || _tenants.loading())
        reloads.push_back(_tenants.reload(true));
    _releaseTenants();
    reloads.push_back(_edge.reloadAll());
    if (_history && _history->loaded())
        reloads.push_back(_history->reload());
    co_await coro::whenAll(std::move(reloads));
}
