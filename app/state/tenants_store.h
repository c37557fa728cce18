#pragma once

#include "app/api/tenant_api.h"
#include "app/state/seq.h"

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
    const QList<cv1::Tenant> &tenants() const { return _tenants; }
    bool loaded() const { return _loaded; }
    bool loading() const { return _loading; }
    const std::optional<ApiError> &error() const { return _error; }
    // The last reported list failure was PERMISSION_DENIED.
    bool denied() const { return _denied; }

    // These never throw: failures land in error().
    // Loads the whole list; a quiet reload of a loaded list shows no loading state.
    QCoro::Task<> reload(bool quiet = false);
    // Loads only if the list neither loaded nor is loading.
    QCoro::Task<> ensureLoaded();
    // Re-reads one tenant; does nothing before the first successful load.
    QCoro::Task<> refreshOne(QString id);

    std::optional<cv1::Tenant> byId(const QString &id) const;

    // Final: listeners are released and late answers dropped.
    void dispose();
    bool disposed() const { return _disposed; }

signals:
    void changed();

private:
    void _notify();

    TenantApi &_api;
    QList<cv1::Tenant> _tenants;
    bool _loaded = false;
    bool _loading = false;
    bool _denied = false;
    bool _disposed = false;
    std::optional<ApiError> _error;
    Sequencer _sequencer;
    quint64 _generation = 0; // only the latest reload reports errors and ends loading
};
