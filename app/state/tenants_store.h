#pragma once

#include "app/api/tenant_api.h"
#include "app/state/live_list.h"

#include <QList>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <optional>

// Every tenant the signed-in user may see, loaded on demand and patched by live events.
// One per workspace (and a spare one over the signed-out API). GUI thread only.
class TenantsStore final : public QObject
{
    Q_OBJECT
public:
    explicit TenantsStore(TenantApi &api, QObject *parent = nullptr);

    // A copy taken of this list never changes: every change builds or detaches a new one.
    // The tenants' detail fields are packed (tenant_details.h): byId gives a tenant whole.
    const QList<cv1::Tenant> &tenants() const { return _list.items(); }
    // The tenants replaced in place since `cursor`; none when the whole list must be compared.
    std::optional<std::vector<qsizetype>> replacedSince(ListCursor &cursor) const
    {
        return _list.replacedSince(cursor);
    }
    bool loaded() const { return _list.loaded(); }
    bool loading() const { return _list.loading(); }
    const std::optional<ApiError> &error() const { return _list.error(); }
    // The last reported list failure was PERMISSION_DENIED.
    bool denied() const { return _list.denied(); }

    // These never throw: failures land in error().
    // Loads the whole list; a quiet reload of a loaded list shows no loading state. Asked for
    // while a load is in flight, it runs once more after that one lands.
    QCoro::Task<> reload(bool quiet = false);
    // Loads only if the list neither loaded nor is loading.
    QCoro::Task<> ensureLoaded();
    // Re-reads one tenant. During the first load it makes the list load once more after it
    // lands; with no load at all it does nothing.
    QCoro::Task<> refreshOne(QString id);

    std::optional<cv1::Tenant> byId(const QString &id) const;

    // While held, the loads asked for are sent once, at the last release.
    void holdLoads() { _list.hold(); }
    void releaseLoads() { _list.release(); }
    // Told how many tenants each whole list brought, once it is in the store.
    void setOnLanded(std::function<void(qsizetype)> onLanded)
    {
        _list.setOnLanded(std::move(onLanded));
    }
    // Final: listeners are released and late answers dropped.
    void dispose();
    bool disposed() const { return _list.disposed(); }

signals:
    void changed();

private:
    QCoro::Task<ListPage<cv1::Tenant>> _fetchAll();

    TenantApi &_api;
    LiveList<cv1::Tenant> _list;
};
