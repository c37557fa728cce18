/*
 * Loads tenants through the api into a live list that keeps their detail fields packed, and
 * unpacks them only for a single lookup. Whole loads and single refreshes both pack what arrives
 * unpacked, so the entries have one form. The list's change callback becomes the changed signal.
 */
#include "app/state/tenants_store.h"

#include "app/api/tenant_details.h"

TenantsStore::TenantsStore(TenantApi &api, QObject *parent)
    : QObject(parent), _api(api), _list([this] { emit changed(); })
{
}

QCoro::Task<ListPage<cv1::Tenant>> TenantsStore::_fetchAll()
{
    TenantList list = co_await _api.tenantList();
    // What the api packed already stays as it came.
    for (cv1::Tenant &tenant : list.tenants) {
        if (!hasPackedDetails(tenant))
            packDetails(tenant);
    }
    ListPage<cv1::Tenant> page;
    page.items = std::move(list.tenants);
    // The api answers with the whole list at once, so this one page is also the total.
    page.total = int(page.items.size());
    co_return page;
}

std::optional<cv1::Tenant> TenantsStore::byId(const QString &id) const
{
    std::optional<cv1::Tenant> tenant = _list.byId(id);
    // Unpacks the local copy; the entry in the list stays packed.
    if (tenant)
        unpackDetails(*tenant);
    return tenant;
}

QCoro::Task<> TenantsStore::reload(bool quiet)
{
    // Named, not temporaries: g++ 12 may destroy a temporary coroutine argument twice.
    LiveList<cv1::Tenant>::Fetch fetch = [this] { return _fetchAll(); };
    co_await _list.reload(QString(), quiet, std::move(fetch));
}

QCoro::Task<> TenantsStore::ensureLoaded()
{
    // A caller that comes during a load returns at once and does not wait for it to land.
    if (!_list.loaded() && !_list.loading())
        co_await reload();
}

QCoro::Task<> TenantsStore::refreshOne(QString id)
{
    RefreshRules<cv1::Tenant> rules;
    rules.adopt = [](cv1::Tenant &tenant) {
        if (!hasPackedDetails(tenant)) // what the api packed already stays as it came
            packDetails(tenant);
    };
    rules.assign = copyTenantInto;
    LiveList<cv1::Tenant>::FetchOne fetch = [this, id] { return _api.getTenant(id); };
    co_await _list.refreshOne(id, std::move(fetch), rules);
}

void TenantsStore::dispose()
{
    if (_list.disposed())
        return;
    _list.dispose();
    disconnect(this, &TenantsStore::changed, nullptr, nullptr);
}
