#include "app/state/workspace.h"

#include <QSet>

namespace {

const QChar kKeySeparator(u'\0');

bool isLiveStateUpdate(const cv1::ChangeEvent &event)
{
    return event.object_type() == "tenant" && event.user() == "live" &&
           event.kind() == cv1::CHANGE_EVENT_KIND_UPDATED;
}

} // namespace

Workspace::Workspace(std::unique_ptr<TenantApi> api, std::function<void()> onExpired,
                     std::chrono::milliseconds batchDelay, WatchTimings watchTimings,
                     QObject *parent)
    : QObject(parent), _api(std::move(api)), _tenants(*_api), _edge(*_api),
      _watcher(
          *_api, [this](const cv1::ChangeEvent &event) { _collect(event); }, [this] { _ready(); },
          std::move(onExpired), std::move(watchTimings))
{
    _flushTimer.setSingleShot(true);
    _flushTimer.setInterval(batchDelay);
    connect(&_flushTimer, &QTimer::timeout, this, [this] { _flushNow(); });
}

Workspace::~Workspace()
{
    // The client goes last and may finish its pending calls as it goes: everything resumed
    // then must find this workspace and its stores disposed.
    _disposed = true;
    _flushTimer.stop();
    if (_history)
        _history->dispose();
    _tenants.dispose();
    _edge.dispose();
}

void Workspace::start()
{
    _watcher.start();
}

QCoro::Task<> Workspace::dispose()
{
    if (_disposed)
        co_return;
    QPointer<Workspace> self(this);
    _disposed = true;
    _flushTimer.stop();
    _pending.clear();
    _pendingIndex.clear();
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

void Workspace::_collect(const cv1::ChangeEvent &event)
{
    if (_disposed)
        return;
    const QString key = QString::fromStdString(event.object_type()) + kKeySeparator +
                        QString::fromStdString(event.object_id());
    const bool live = isLiveStateUpdate(event);
    if (auto it = _pendingIndex.constFind(key); it != _pendingIndex.constEnd()) {
        Pending &pending = _pending[*it].second; // keeps its place in the batch
        pending = {event.kind(), live && pending.liveOnly};
    } else {
        _pendingIndex.insert(key, _pending.size());
        _pending.emplace_back(key, Pending{event.kind(), live});
    }
    if (!_flushTimer.isActive())
        _flushTimer.start();
}

QCoro::Task<> Workspace::_flushNow()
{
    QPointer<Workspace> self(this);
    // New events start a new batch, even while this one is still being handled.
    std::vector<std::pair<QString, Pending>> batch = std::move(_pending);
    _pending.clear();
    _pendingIndex.clear();

    std::vector<QCoro::Task<bool>> handlers;
    handlers.reserve(batch.size());
    for (const auto &[key, pending] : batch) {
        const qsizetype split = key.indexOf(kKeySeparator);
        const QString type = key.left(split);
        const QString id = key.mid(split + 1);
        if (type == QLatin1String("tenant"))
            handlers.push_back(_tenantHandler(id, pending));
        else if (type == QLatin1String("relay") || type == QLatin1String("gateway"))
            handlers.push_back(_ownedHandler(type, id, pending.kind));
        // Other object types are not shown anywhere.
    }
    bool historyMayHaveChanged = false;
    for (auto &handler : handlers) {
        if (co_await handler)
            historyMayHaveChanged = true;
    }
    if (!self || _disposed)
        co_return;
    if (historyMayHaveChanged && _history && _history->loaded())
        co_await _history->reload();
}

QCoro::Task<bool> Workspace::_tenantHandler(QString id, Pending pending)
{
    QPointer<Workspace> self(this);
    co_await _tenants.refreshOne(id);
    if (!self || _disposed)
        co_return false;
    if (pending.liveOnly) {
        // Live state shows in the open tenant's gateways and on the gateways screen only.
        if (_view.tenantId == id || _view.gatewaysVisible)
            co_await _edge.refreshLive(id, _view.gatewaysVisible);
        co_return false; // a live-state change never touches the history
    }
    co_return _history && _history->tenantId() == id;
}

QCoro::Task<bool> Workspace::_ownedHandler(QString objectType, QString id,
                                           cv1::ChangeEventKind kind)
{
    QPointer<Workspace> self(this);
    const bool isRelay = objectType == QLatin1String("relay");
    QSet<QString> owners;
    if (isRelay)
        owners = co_await _edge.refreshRelay(id);
    else
        owners = co_await _edge.refreshGateway(id, kind == cv1::CHANGE_EVENT_KIND_CREATED);
    if (!self || _disposed)
        co_return false;

    if (owners.isEmpty()) {
        if (kind == cv1::CHANGE_EVENT_KIND_DELETED) {
            // The owner is unknown and its counts may have changed.
            if (_tenants.loaded())
                co_await _tenants.reload(true);
        } else {
            try {
                if (isRelay)
                    owners.insert(QString::fromStdString((co_await _api->getRelay(id)).tenant()));
                else
                    owners.insert(QString::fromStdString((co_await _api->getGateway(id)).tenant()));
            } catch (...) {
                // Owner unknown: no tenant row to refresh.
            }
        }
        if (!self || _disposed)
            co_return false;
    }

    std::vector<QCoro::Task<>> refreshes;
    for (const QString &owner : owners)
        refreshes.push_back(_tenants.refreshOne(owner));
    for (auto &refresh : refreshes)
        co_await refresh;
    if (!self || _disposed)
        co_return false;
    co_return _history &&
        (_history->concerns(objectType, id) || owners.contains(_history->tenantId()));
}

QCoro::Task<> Workspace::_ready()
{
    if (_disposed)
        co_return;
    // Events may have been missed while the stream was down: reload what has loaded. A batch
    // already collected is still flushed.
    std::vector<QCoro::Task<>> reloads;
    if (_tenants.loaded())
        reloads.push_back(_tenants.reload(true));
    reloads.push_back(_edge.reloadAll());
    if (_history && _history->loaded())
        reloads.push_back(_history->reload());
    for (auto &reload : reloads)
        co_await reload;
}
