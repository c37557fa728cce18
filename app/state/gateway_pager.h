#pragma once

#include "app/api/tenant_api.h"
#include "app/state/live_list.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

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
    // when the filter is unchanged. A reload for another filter supersedes everything in
    // flight; one for the same filter while a request is in flight runs once after it.
    QCoro::Task<> reload(bool quiet = false, bool keepExtent = false);
    // Appends the next page; while a reload is in flight it waits for it and then uses the
    // fresh token. A call while a page load is on its way joins that one.
    QCoro::Task<> loadMore();
    QCoro::Task<> ensureLoaded();
    // Patches one held gateway; returns the tenants it belonged to before and after.
    QCoro::Task<QSet<QString>> refreshOne(QString id, bool created);

    // While held, reloads and page loads asked for are sent once, at the last release.
    void holdReloads() { _list.hold(); }
    void releaseReloads() { _list.release(); }

    // Told how many gateways each whole list or page brought, once it is in the list.
    void setOnLanded(std::function<void(qsizetype)> onLanded)
    {
        _list.setOnLanded(std::move(onLanded));
    }
    void dispose();
    bool disposed() const { return _list.disposed(); }

    // A copy taken of this list never changes.
    const QList<cv1::Gateway> &items() const { return _list.items(); }
    int total() const { return _list.total(); }
    // More pages exist while this is set.
    const std::optional<QString> &nextPageToken() const { return _list.nextPageToken(); }
    bool loaded() const { return _list.loaded(); }
    bool loading() const { return _list.loading(); }
    // Any list request in flight or queued, quiet ones included.
    bool busy() const { return _list.busy(); }
    const std::optional<ApiError> &error() const { return _list.error(); }
    const QString &tenantId() const { return _tenantId; }
    const QString &relayId() const { return _relayId; }
    const QString &text() const { return _text; }

signals:
    void changed();

private:
    QString _filterKey() const;
    cv1::ListGatewaysRequest _request(int size, const QString &pageToken) const;
    QCoro::Task<ListPage<cv1::Gateway>> _fetch(cv1::ListGatewaysRequest request);
    int _extent(bool keepExtent) const;

    TenantApi &_api;
    QString _tenantId;
    QString _relayId;
    QString _text;
    LiveList<cv1::Gateway> _list;
};
