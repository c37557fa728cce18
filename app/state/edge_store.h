#pragma once

#include "app/api/tenant_api.h"
#include "app/state/seq.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>

// One filtered, paged list of gateways, patched by live events. Owned by the edge store: one
// unfiltered for the gateways screen, one per tenant for the tenant detail. GUI thread only.
class GatewayPager final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;
    // Most gateways a keep-extent reload asks for.
    static constexpr int kMaxExtent = 500;

    explicit GatewayPager(TenantApi &api, QString tenantId = {}, QObject *parent = nullptr);

    // Stores the filter; tenant and relay change only when given. Loads nothing.
    void setFilter(QString text, std::optional<QString> tenantId = std::nullopt,
                   std::optional<QString> relayId = std::nullopt);

    // These never throw: failures land in error().
    // The first page for the current filter; keepExtent keeps a scrolled length (up to 500)
    // when the filter is unchanged. Supersedes every earlier reload and page load.
    QCoro::Task<> reload(bool quiet = false, bool keepExtent = false);
    // Appends the next page; refused while any load is running.
    QCoro::Task<> loadMore();
    QCoro::Task<> ensureLoaded();
    // Patches one held gateway; returns the tenants it belonged to before and after.
    QCoro::Task<QSet<QString>> refreshOne(QString id, bool created);

    void dispose();
    bool disposed() const { return _disposed; }

    // A copy taken of this list never changes.
    const QList<cv1::Gateway> &items() const { return _items; }
    int total() const { return _total; }
    // More pages exist while this is set.
    const std::optional<QString> &nextPageToken() const { return _nextPageToken; }
    bool loaded() const { return _loaded; }
    bool loading() const { return _loading; }
    // Any reload in flight, quiet ones included.
    bool busy() const { return _busy; }
    const std::optional<ApiError> &error() const { return _error; }
    const QString &tenantId() const { return _tenantId; }
    const QString &relayId() const { return _relayId; }
    const QString &text() const { return _text; }

signals:
    void changed();

private:
    QString _filterKey() const;
    cv1::ListGatewaysRequest _request(int size, const QString &pageToken) const;
    qsizetype _indexOf(const std::string &id) const;
    void _notify();

    TenantApi &_api;
    QString _tenantId;
    QString _relayId;
    QString _text;
    QList<cv1::Gateway> _items;
    int _total = 0;
    std::optional<QString> _nextPageToken;
    bool _loaded = false;
    bool _loading = false;
    bool _busy = false;
    bool _disposed = false;
    std::optional<ApiError> _error;
    Sequencer _sequencer;
    quint64 _generation = 0;
    QString _loadedKey; // the filter the items were loaded for
};

// The relays of all tenants and the gateway pagers. One per workspace. GUI thread only.
class EdgeStore final : public QObject
{
    Q_OBJECT
public:
    explicit EdgeStore(TenantApi &api, QObject *parent = nullptr);
    ~EdgeStore() override;

    // A copy taken of this list never changes.
    const QList<cv1::Relay> &relays() const { return _relays; }
    bool relaysLoaded() const { return _relaysLoaded; }
    bool relaysLoading() const { return _relaysLoading; }
    const std::optional<ApiError> &relaysError() const { return _relaysError; }

    GatewayPager &allGateways() { return *_allGateways; }
    // The tenant's own pager, made on first use and kept until dispose.
    GatewayPager &tenantPager(const QString &tenantId);

    // These never throw: failures land in the error fields.
    QCoro::Task<> reloadRelays(bool quiet = false);
    QCoro::Task<> ensureRelays();
    // Re-reads one relay; returns the tenants it belonged to before and after.
    QCoro::Task<QSet<QString>> refreshRelay(QString id);
    // Asks every pager to patch one gateway; returns the union of their owners.
    QCoro::Task<QSet<QString>> refreshGateway(QString id, bool created);
    // Quietly reloads the gateway lists that show the live state of the tenant.
    QCoro::Task<> refreshLive(QString tenantId, bool gatewaysVisible);
    // Quietly reloads everything that has loaded.
    QCoro::Task<> reloadAll();

    QList<cv1::Relay> relaysOf(const QString &tenantId) const;
    std::optional<cv1::Relay> relayById(const QString &id) const;

    // Disposes every pager, then the store itself. Final.
    void dispose();
    bool disposed() const { return _disposed; }

signals:
    // The relay list changed; pagers have their own signal.
    void changed();

private:
    void _notify();

    TenantApi &_api;
    QList<cv1::Relay> _relays;
    bool _relaysLoaded = false;
    bool _relaysLoading = false;
    bool _disposed = false;
    std::optional<ApiError> _relaysError;
    std::unique_ptr<GatewayPager> _allGateways;
    std::map<QString, std::unique_ptr<GatewayPager>> _tenantPagers;
    Sequencer _sequencer;
    quint64 _generation = 0;
};
