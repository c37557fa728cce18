/*
 * Keeps the filter of one gateway list and turns it into list requests, while LiveList holds the
 * items and decides when a request goes out. The reload and page methods hand it callables, not
 * finished requests, so page size and filter are read at the moment of sending. The joined filter
 * key names the scope of a load and is compared again later to tell whether an answer still fits
 * the filter.
 */
#include "app/state/gateway_pager.h"

#include <QPointer>

#include <algorithm>

GatewayPager::GatewayPager(TenantApi &api, QString tenantId, QObject *parent)
    : QObject(parent), _api(api), _tenantId(std::move(tenantId)), _list([this] { emit changed(); })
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
    // The null separators keep different filters apart: tenant "a" with relay "bc" and tenant "ab"
    // with relay "c" would otherwise give one key. The text is trimmed as in the request, so an
    // added blank is no new filter.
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

QCoro::Task<ListPage<cv1::Gateway>> GatewayPager::_fetch(cv1::ListGatewaysRequest request)
{
    cv1::ListGatewaysResponse response = co_await _api.listGateways(std::move(request));
    ListPage<cv1::Gateway> page;
    page.items.reserve(response.gateways_size());
    for (cv1::Gateway &gateway : *response.mutable_gateways())
        page.items.append(std::move(gateway));
    page.total = response.total();
    // An empty token leaves nextPageToken unset, which readers take as the end of the list.
    if (!response.next_page_token().empty())
        page.nextPageToken = QString::fromStdString(response.next_page_token());
    co_return page;
}

// With the filter unchanged, 40 held items ask for 100, 250 ask for 250 and 900 ask for 500.
int GatewayPager::_extent(bool keepExtent) const
{
    // A quiet refresh of a list the user scrolled through keeps its length.
    if (keepExtent && _filterKey() == _list.loadedScope())
        return int(std::clamp<qsizetype>(_list.items().size(), kPageSize, kMaxExtent));
    return kPageSize;
}

QCoro::Task<> GatewayPager::reload(bool quiet, bool keepExtent)
{
    // The request is built when it is sent, so a reload that waited its turn asks for the
    // extent held by then. Named, not temporaries: g++ 12 may destroy a temporary coroutine
    // argument twice.
    LiveList<cv1::Gateway>::Fetch fetch = [this, keepExtent] {
        return _fetch(_request(_extent(keepExtent), QString()));
    };
    QString scope = _filterKey();
    co_await _list.reload(std::move(scope), quiet, std::move(fetch));
}

QCoro::Task<> GatewayPager::loadMore()
{
    LiveList<cv1::Gateway>::FetchPage fetch = [this](QString token) {
        return _fetch(_request(kPageSize, token));
    };
    co_await _list.loadMore(std::move(fetch));
}

QCoro::Task<> GatewayPager::ensureLoaded()
{
    if (!_list.loaded() && !_list.loading())
        co_await reload();
}

QCoro::Task<QSet<QString>> GatewayPager::refreshOne(QString id, bool created)
{
    if (_list.disposed() || !_list.active())
        co_return {};
    // The pager can be destroyed while the request is under way; the pointer then turns null.
    QPointer<GatewayPager> self(this);
    const qsizetype held = _list.loaded() ? _list.indexOf(id) : -1;
    if (held < 0) {
        // Not held: a new gateway may belong on the page, and a change during the first load
        // may be missing from it. Either way the list loads once more.
        if (created || !_list.loaded())
            co_await reload(true, true);
        co_return {};
    }
    // The former owner is read before the request, because the answer may replace the held item.
    QSet<QString> owners;
    if (const std::string &tenant = _list.items()[held].tenant(); !tenant.empty())
        owners.insert(QString::fromStdString(tenant));
    const QString key = _filterKey();

    RefreshRules<cv1::Gateway> rules;
    rules.appendUnknown = false;
    rules.countsTotal = true;
    rules.notifyUnchanged = false;
    rules.stillValid = [this, key] { return _filterKey() == key; };
    // An empty tenant or relay filter accepts any gateway. The search text is not tested here.
    rules.keeps = [this](const cv1::Gateway &gateway) {
        return (_tenantId.isEmpty() || QString::fromStdString(gateway.tenant()) == _tenantId) &&
               (_relayId.isEmpty() || QString::fromStdString(gateway.relay()) == _relayId);
    };
    LiveList<cv1::Gateway>::FetchOne fetch = [this, id] { return _api.getGateway(id); };
    std::optional<cv1::Gateway> answer = co_await _list.refreshOne(id, std::move(fetch), rules);
    // self comes first, since _filterKey() reads members of the pager.
    if (self && answer && !answer->tenant().empty() && key == _filterKey())
        owners.insert(QString::fromStdString(answer->tenant()));
    co_return owners;
}

void GatewayPager::dispose()
{
    if (_list.disposed())
        return;
    _list.dispose();
    disconnect(this, &GatewayPager::changed, nullptr, nullptr);
}
