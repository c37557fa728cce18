/*
 * Keeps one live list of relays and a set of gateway pagers, one for all gateways and one per
 * tenant asked for, and passes each refresh, hold and disposal on to them. Fan-out methods start a
 * task per list and then await them together, so the requests overlap. The relay list's disposed
 * flag serves as the store's own, and `_held` records open holds so that pagers made later can
 * catch up.
 */
#include "app/state/edge_store.h"

#include "wendrel_async/src/coro.h"

#include <QPointer>

#include <vector>

namespace {

// Waits for every task, which were all started before; returns the union of their sets.
QCoro::Task<QSet<QString>> unite(std::vector<QCoro::Task<QSet<QString>>> tasks)
{
    const std::vector<QSet<QString>> sets = co_await coro::whenAll(std::move(tasks));
    QSet<QString> all;
    for (const QSet<QString> &set : sets)
        all.unite(set);
    co_return all;
}

// Loaded, or on its way: live changes must reach it.
bool active(const GatewayPager &pager)
{
    return pager.loaded() || pager.busy();
}

} // namespace

// The store keeps a reference to `api`, which must outlive it.
EdgeStore::EdgeStore(TenantApi &api, QObject *parent)
    : QObject(parent), _api(api), _relays([this] { emit changed(); }),
      _allGateways(std::make_unique<GatewayPager>(api))
{
}

EdgeStore::~EdgeStore() = default;

// A new pager is brought to the state of the others before anyone sees it: disposed if the store
// is, held, and given the landed callback. The map owns it by pointer, so the returned reference
// survives later insertions.
GatewayPager &EdgeStore::tenantPager(const QString &tenantId)
{
    auto &pager = _tenantPagers[tenantId];
    if (!pager) {
        pager = std::make_unique<GatewayPager>(_api, tenantId);
        if (_relays.disposed())
            pager->dispose();
        // One hold per open hold of the store: with `_held` at 2 the pager is held twice, and the
        // two releases to come balance out.
        for (int i = 0; i < _held; ++i)
            pager->holdReloads();
        pager->setOnLanded(_onLanded);
    }
    return *pager;
}

void EdgeStore::setOnLanded(std::function<void(qsizetype)> onLanded)
{
    _onLanded = std::move(onLanded);
    _relays.setOnLanded(_onLanded);
    _allGateways->setOnLanded(_onLanded);
    for (auto &[tenantId, pager] : _tenantPagers)
        pager->setOnLanded(_onLanded);
}

QCoro::Task<ListPage<cv1::Relay>> EdgeStore::_fetchRelays()
{
    cv1::ListRelaysResponse response = co_await _api.listRelays(QString());
    ListPage<cv1::Relay> page;
    page.items.reserve(response.relays_size());
    for (cv1::Relay &relay : *response.mutable_relays())
        page.items.append(std::move(relay));
    // The answer is taken as the whole list: no next page token is set and the total is the count
    // received.
    page.total = int(page.items.size());
    co_return page;
}

QCoro::Task<> EdgeStore::reloadRelays(bool quiet)
{
    // Named, not temporaries: g++ 12 may destroy a temporary coroutine argument twice.
    LiveList<cv1::Relay>::Fetch fetch = [this] { return _fetchRelays(); };
    co_await _relays.reload(QString(), quiet, std::move(fetch));
}

// Returns at once while a load is in flight, without waiting for it to land.
QCoro::Task<> EdgeStore::ensureRelays()
{
    if (!_relays.loaded() && !_relays.loading())
        co_await reloadRelays();
}

QCoro::Task<QSet<QString>> EdgeStore::refreshRelay(QString id)
{
    if (_relays.disposed() || !_relays.active())
        co_return {};
    QSet<QString> owners;
    // Read before the request, because the refresh may replace the held relay. One that moved from
    // t1 to t2 yields both ids; without an answer only the earlier owner is returned.
    if (auto held = _relays.byId(id); held && !held->tenant().empty())
        owners.insert(QString::fromStdString(held->tenant()));
    RefreshRules<cv1::Relay> rules;
    LiveList<cv1::Relay>::FetchOne fetch = [this, id] { return _api.getRelay(id); };
    std::optional<cv1::Relay> answer = co_await _relays.refreshOne(id, std::move(fetch), rules);
    if (answer && !answer->tenant().empty())
        owners.insert(QString::fromStdString(answer->tenant()));
    co_return owners;
}

QCoro::Task<QSet<QString>> EdgeStore::refreshGateway(QString id, bool created)
{
    std::vector<QCoro::Task<QSet<QString>>> tasks;
    tasks.push_back(_allGateways->refreshOne(id, created));
    // The loop finishes before the first co_await, so a pager made while the answers are on their
    // way is not asked.
    for (auto &[tenantId, pager] : _tenantPagers)
        tasks.push_back(pager->refreshOne(id, created));
    co_return co_await unite(std::move(tasks));
}

QCoro::Task<> EdgeStore::refreshLive(QString tenantId, bool gatewaysVisible)
{
    std::vector<QCoro::Task<>> tasks;
    // Looks the pager up with find(), as tenantPager() would create one for a tenant nobody has
    // opened.
    if (auto it = _tenantPagers.find(tenantId); it != _tenantPagers.end() && active(*it->second))
        tasks.push_back(it->second->reload(true, true));
    // The shared pager may be filtered: set to t2, it cannot show a change to t1 and is left
    // alone.
    if (gatewaysVisible && active(*_allGateways) &&
        (_allGateways->tenantId().isEmpty() || _allGateways->tenantId() == tenantId))
        tasks.push_back(_allGateways->reload(true, true));
    co_await coro::whenAll(std::move(tasks));
}

QCoro::Task<cv1::Gateway> EdgeStore::fetchGateway(QString id)
{
    co_return co_await _api.getGateway(std::move(id));
}

QCoro::Task<> EdgeStore::reloadAll()
{
    std::vector<QCoro::Task<>> tasks;
    if (_relays.active())
        tasks.push_back(reloadRelays(true));
    if (active(*_allGateways))
        tasks.push_back(_allGateways->reload(true, true));
    for (auto &[tenantId, pager] : _tenantPagers) {
        if (active(*pager))
            tasks.push_back(pager->reload(true, true));
    }
    co_await coro::whenAll(std::move(tasks));
}

void EdgeStore::holdReloads()
{
    // Holds nest: each one needs its own release, and the count is what tenantPager replays.
    ++_held;
    _relays.hold();
    _allGateways->holdReloads();
    for (auto &[tenantId, pager] : _tenantPagers)
        pager->holdReloads();
}

void EdgeStore::releaseReloads()
{
    // A release without a hold is ignored, which keeps the count from going negative and the
    // lists' own holds in step with it.
    if (_held == 0)
        return;
    --_held;
    _relays.release();
    _allGateways->releaseReloads();
    for (auto &[tenantId, pager] : _tenantPagers)
        pager->releaseReloads();
}

// The id is converted once, as the messages hold theirs as std::string. An empty id selects the
// relays without a tenant.
QList<cv1::Relay> EdgeStore::relaysOf(const QString &tenantId) const
{
    const std::string key = tenantId.toStdString();
    QList<cv1::Relay> owned;
    for (const cv1::Relay &relay : _relays.items()) {
        if (relay.tenant() == key)
            owned.append(relay);
    }
    return owned;
}

void EdgeStore::dispose()
{
    // Makes a second call do nothing. The pagers stay in the map, so references handed out earlier
    // remain valid until the store is destroyed.
    if (_relays.disposed())
        return;
    _allGateways->dispose();
    for (auto &[tenantId, pager] : _tenantPagers)
        pager->dispose();
    _relays.dispose();
    // Cuts off every receiver of the signal, so nothing hears from the store after this.
    disconnect(this, &EdgeStore::changed, nullptr, nullptr);
}
