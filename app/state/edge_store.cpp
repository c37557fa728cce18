#include "app/state/edge_store.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

constexpr int kNotFound = 5;

// Waits for every task, which were all started before; returns the union of their sets.
QCoro::Task<QSet<QString>> unite(std::vector<QCoro::Task<QSet<QString>>> tasks)
{
    QSet<QString> all;
    for (auto &task : tasks)
        all.unite(co_await task);
    co_return all;
}

QCoro::Task<> all(std::vector<QCoro::Task<>> tasks)
{
    for (auto &task : tasks)
        co_await task;
}

} // namespace

// ---- GatewayPager

GatewayPager::GatewayPager(TenantApi &api, QString tenantId, QObject *parent)
    : QObject(parent), _api(api), _tenantId(std::move(tenantId))
{
}

void GatewayPager::setFilter(QString text, std::optional<QString> tenantId,
                             std::optional<QString> relayId)
{
    _text = std::move(text);
    if (tenantId)
        _tenantId = std::move(*tenantId);
    if (relayId)
        _relayId = std::move(*relayId);
}

QString GatewayPager::_filterKey() const
{
    return _tenantId + QChar(u'\0') + _relayId + QChar(u'\0') + _text.trimmed();
}

cv1::ListGatewaysRequest GatewayPager::_request(int size, const QString &pageToken) const
{
    cv1::ListGatewaysRequest request;
    request.set_page_size(size);
    request.set_page_token(pageToken.toStdString());
    request.set_tenant_id(_tenantId.toStdString());
    request.set_relay_id(_relayId.toStdString());
    request.set_text(_text.trimmed().toStdString());
    return request;
}

qsizetype GatewayPager::_indexOf(const std::string &id) const
{
    for (qsizetype i = 0; i < _items.size(); ++i) {
        if (_items[i].id() == id)
            return i;
    }
    return -1;
}

QCoro::Task<> GatewayPager::reload(bool quiet, bool keepExtent)
{
    if (_disposed)
        co_return;
    QPointer<GatewayPager> self(this);
    const quint64 generation = ++_generation;
    const qint64 seq = _sequencer.begin();
    const QString key = _filterKey();
    _busy = true;
    if (!(quiet && _loaded))
        _loading = true;
    _error.reset();
    _notify();

    // A quiet refresh of a list the user scrolled through keeps its length.
    const int size = keepExtent && key == _loadedKey
                         ? int(std::clamp<qsizetype>(_items.size(), kPageSize, kMaxExtent))
                         : kPageSize;
    std::optional<cv1::ListGatewaysResponse> response;
    std::optional<ApiError> failure;
    try {
        response = co_await _api.listGateways(_request(size, QString()));
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed || generation != _generation)
        co_return; // the newer reload finishes the flags

    if (response) {
        QList<cv1::Gateway> fresh;
        fresh.reserve(response->gateways_size());
        for (cv1::Gateway &gateway : *response->mutable_gateways())
            fresh.append(std::move(gateway));
        if (key == _loadedKey)
            _items = _sequencer.merge(_items, std::move(fresh), seq, idOf<cv1::Gateway>);
        else
            _items = std::move(fresh); // another filter: nothing of the old list belongs here
        _loadedKey = key;
        _total = response->total();
        _nextPageToken = response->next_page_token().empty()
                             ? std::nullopt
                             : std::optional(QString::fromStdString(response->next_page_token()));
        _loaded = true;
    } else {
        _error = failure;
    }
    _busy = false;
    _loading = false;
    _notify();
}

QCoro::Task<> GatewayPager::loadMore()
{
    if (!_nextPageToken || _loading || _busy || _disposed)
        co_return;
    QPointer<GatewayPager> self(this);
    const quint64 generation = _generation;
    const qint64 seq = _sequencer.begin();
    _loading = true;
    _notify();

    std::optional<cv1::ListGatewaysResponse> response;
    std::optional<ApiError> failure;
    try {
        response = co_await _api.listGateways(_request(kPageSize, *_nextPageToken));
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed || generation != _generation)
        co_return; // a reload started meanwhile and owns the list and the flags

    if (response) {
        QList<cv1::Gateway> fresh;
        fresh.reserve(response->gateways_size());
        for (cv1::Gateway &gateway : *response->mutable_gateways())
            fresh.append(std::move(gateway));
        _items = _sequencer.append(_items, std::move(fresh), seq, idOf<cv1::Gateway>);
        _total = response->total();
        _nextPageToken = response->next_page_token().empty()
                             ? std::nullopt
                             : std::optional(QString::fromStdString(response->next_page_token()));
    } else {
        _error = failure;
    }
    _loading = false;
    _notify();
}

QCoro::Task<> GatewayPager::ensureLoaded()
{
    if (!_loaded && !_loading)
        co_await reload();
}

QCoro::Task<QSet<QString>> GatewayPager::refreshOne(QString id, bool created)
{
    if (!_loaded || _disposed)
        co_return {};
    QPointer<GatewayPager> self(this);
    const std::string gatewayId = id.toStdString();
    const qsizetype held = _indexOf(gatewayId);
    if (held < 0) {
        if (created)
            co_await reload(true, true);
        co_return {};
    }
    QSet<QString> owners{QString::fromStdString(_items[held].tenant())};
    const QString key = _filterKey();
    const qint64 seq = _sequencer.begin();

    std::optional<cv1::Gateway> gateway;
    std::optional<ApiError> failure;
    try {
        gateway = co_await _api.getGateway(id);
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed || _filterKey() != key)
        co_return owners;

    if (gateway) {
        owners.insert(QString::fromStdString(gateway->tenant()));
        const qsizetype index = _indexOf(gatewayId);
        if (!_sequencer.accept(id, seq) || index < 0)
            co_return owners;
        const bool leftFilter =
            (!_tenantId.isEmpty() && QString::fromStdString(gateway->tenant()) != _tenantId) ||
            (!_relayId.isEmpty() && QString::fromStdString(gateway->relay()) != _relayId);
        if (leftFilter) {
            _items.removeAt(index);
            _total = std::max(0, _total - 1);
        } else {
            _items[index] = std::move(*gateway);
        }
    } else if (failure->code() == kNotFound) {
        const qsizetype index = _indexOf(gatewayId);
        if (index >= 0 && _sequencer.accept(id, seq)) {
            _items.removeAt(index);
            _total = std::max(0, _total - 1);
        }
    } else {
        _error = failure;
    }
    _notify();
    co_return owners;
}

void GatewayPager::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    disconnect(this, &GatewayPager::changed, nullptr, nullptr);
}

void GatewayPager::_notify()
{
    if (!_disposed)
        emit changed();
}

// ---- EdgeStore

EdgeStore::EdgeStore(TenantApi &api, QObject *parent)
    : QObject(parent), _api(api), _allGateways(std::make_unique<GatewayPager>(api))
{
}

EdgeStore::~EdgeStore() = default;

GatewayPager &EdgeStore::tenantPager(const QString &tenantId)
{
    auto &pager = _tenantPagers[tenantId];
    if (!pager) {
        pager = std::make_unique<GatewayPager>(_api, tenantId);
        if (_disposed)
            pager->dispose();
    }
    return *pager;
}

QCoro::Task<> EdgeStore::reloadRelays(bool quiet)
{
    if (_disposed)
        co_return;
    QPointer<EdgeStore> self(this);
    const qint64 seq = _sequencer.begin();
    const quint64 generation = ++_generation;
    if (!(quiet && _relaysLoaded))
        _relaysLoading = true;
    _relaysError.reset();
    _notify();

    std::optional<cv1::ListRelaysResponse> response;
    std::optional<ApiError> failure;
    try {
        response = co_await _api.listRelays(QString());
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed)
        co_return;

    const bool latest = generation == _generation;
    if (response) {
        QList<cv1::Relay> fresh;
        fresh.reserve(response->relays_size());
        for (cv1::Relay &relay : *response->mutable_relays())
            fresh.append(std::move(relay));
        _relays = _sequencer.merge(_relays, std::move(fresh), seq, idOf<cv1::Relay>);
        _relaysLoaded = true;
    } else if (latest) {
        _relaysError = failure;
    }
    if (latest)
        _relaysLoading = false;
    _notify();
}

QCoro::Task<> EdgeStore::ensureRelays()
{
    if (!_relaysLoaded && !_relaysLoading)
        co_await reloadRelays();
}

QCoro::Task<QSet<QString>> EdgeStore::refreshRelay(QString id)
{
    if (!_relaysLoaded || _disposed)
        co_return {};
    QPointer<EdgeStore> self(this);
    QSet<QString> owners;
    if (auto held = relayById(id); held && !held->tenant().empty())
        owners.insert(QString::fromStdString(held->tenant()));
    const qint64 seq = _sequencer.begin();

    std::optional<cv1::Relay> relay;
    std::optional<ApiError> failure;
    try {
        relay = co_await _api.getRelay(id);
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed)
        co_return owners;

    const std::string key = id.toStdString();
    auto sameId = [&key](const cv1::Relay &r) { return r.id() == key; };
    if (relay) {
        owners.insert(QString::fromStdString(relay->tenant()));
        if (_sequencer.accept(id, seq)) {
            auto it = std::find_if(_relays.begin(), _relays.end(), sameId);
            if (it != _relays.end())
                *it = std::move(*relay);
            else
                _relays.append(std::move(*relay));
        }
    } else if (failure->code() == kNotFound) {
        if (_sequencer.accept(id, seq))
            _relays.removeIf(sameId);
    } else {
        _relaysError = failure;
    }
    _notify();
    co_return owners;
}

QCoro::Task<QSet<QString>> EdgeStore::refreshGateway(QString id, bool created)
{
    std::vector<QCoro::Task<QSet<QString>>> tasks;
    tasks.push_back(_allGateways->refreshOne(id, created));
    for (auto &[tenantId, pager] : _tenantPagers)
        tasks.push_back(pager->refreshOne(id, created));
    co_return co_await unite(std::move(tasks));
}

QCoro::Task<> EdgeStore::refreshLive(QString tenantId, bool gatewaysVisible)
{
    std::vector<QCoro::Task<>> tasks;
    if (auto it = _tenantPagers.find(tenantId); it != _tenantPagers.end() && it->second->loaded())
        tasks.push_back(it->second->reload(true, true));
    if (gatewaysVisible && _allGateways->loaded() &&
        (_allGateways->tenantId().isEmpty() || _allGateways->tenantId() == tenantId))
        tasks.push_back(_allGateways->reload(true, true));
    co_await all(std::move(tasks));
}

QCoro::Task<> EdgeStore::reloadAll()
{
    std::vector<QCoro::Task<>> tasks;
    if (_relaysLoaded)
        tasks.push_back(reloadRelays(true));
    if (_allGateways->loaded())
        tasks.push_back(_allGateways->reload(true, true));
    for (auto &[tenantId, pager] : _tenantPagers) {
        if (pager->loaded())
            tasks.push_back(pager->reload(true, true));
    }
    co_await all(std::move(tasks));
}

QList<cv1::Relay> EdgeStore::relaysOf(const QString &tenantId) const
{
    const std::string key = tenantId.toStdString();
    QList<cv1::Relay> owned;
    for (const cv1::Relay &relay : _relays) {
        if (relay.tenant() == key)
            owned.append(relay);
    }
    return owned;
}

std::optional<cv1::Relay> EdgeStore::relayById(const QString &id) const
{
    const std::string key = id.toStdString();
    for (const cv1::Relay &relay : _relays) {
        if (relay.id() == key)
            return relay;
    }
    return std::nullopt;
}

void EdgeStore::dispose()
{
    if (_disposed)
        return;
    _allGateways->dispose();
    for (auto &[tenantId, pager] : _tenantPagers)
        pager->dispose();
    _disposed = true;
    disconnect(this, &EdgeStore::changed, nullptr, nullptr);
}

void EdgeStore::_notify()
{
    if (!_disposed)
        emit changed();
}
