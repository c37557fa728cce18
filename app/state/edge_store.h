#pragma once

#include "app/api/tenant_api.h"
#include "app/state/gateway_pager.h"
#include "app/state/live_list.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

// The relays of all tenants and the gateway pagers. One per workspace. GUI thread only.
class EdgeStore final : public QObject
{
    Q_OBJECT
public:
    explicit EdgeStore(TenantApi &api, QObject *parent = nullptr);
    ~EdgeStore() override;

    // A copy taken of this list never changes.
    const QList<cv1::Relay> &relays() const { return _relays.items(); }
    bool relaysLoaded() const { return _relays.loaded(); }
    bool relaysLoading() const { return _relays.loading(); }
    const std::optional<ApiError> &relaysError() const { return _relays.error(); }

    GatewayPager &allGateways() { return *_allGateways; }
    // The tenant's own pager, made on first use and kept until dispose.
    GatewayPager &tenantPager(const QString &tenantId);

    // These never throw: failures land in the error fields.
    // Asked for while a relay load is in flight, it runs once more after that one lands.
    QCoro::Task<> reloadRelays(bool quiet = false);
    QCoro::Task<> ensureRelays();
    // Re-reads one relay; returns the tenants it belonged to before and after (never an
    // empty id). During the first relay load it makes the list load once more instead.
    QCoro::Task<QSet<QString>> refreshRelay(QString id);
    // Asks every pager to patch one gateway; returns the union of their owners.
    QCoro::Task<QSet<QString>> refreshGateway(QString id, bool created);
    // Quietly reloads the gateway lists that show the live state of the tenant.
    QCoro::Task<> refreshLive(QString tenantId, bool gatewaysVisible);
    // One gateway by id, outside every list (a screen that must show one no page holds).
    // Fails with ApiError.
    QCoro::Task<cv1::Gateway> fetchGateway(QString id);
    // Quietly reloads everything that has loaded or is loading.
    QCoro::Task<> reloadAll();

    // While held, the reloads asked of the relay list and of every pager are sent once, at
    // the last release: a batch of live changes costs one request per list.
    void holdReloads();
    void releaseReloads();

    QList<cv1::Relay> relaysOf(const QString &tenantId) const;
    std::optional<cv1::Relay> relayById(const QString &id) const { return _relays.byId(id); }

    // Told how many objects each whole list or page of relays or gateways brought, once it is
    // held; applies to the pagers made later too.
    void setOnLanded(std::function<void(qsizetype)> onLanded);

    // Disposes every pager, then the store itself. Final.
    void dispose();
    bool disposed() const { return _relays.disposed(); }

signals:
    // The relay list changed; pagers have their own signal.
    void changed();

private:
    QCoro::Task<ListPage<cv1::Relay>> _fetchRelays();

    TenantApi &_api;
    LiveList<cv1::Relay> _relays;
    std::unique_ptr<GatewayPager> _allGateways;
    std::map<QString, std::unique_ptr<GatewayPager>> _tenantPagers;
    int _held = 0;
    std::function<void(qsizetype)> _onLanded;
};
