#pragma once

#include "app/api/tenant_api.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

// The audit history of one tenant: its own entries and those of its relays and gateways,
// newest first, page by page. Made and disposed by the workspace for the history tab.
// GUI thread only.
class HistoryStore final : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 100;
    // Gateway list pages read to learn the tenant's gateway ids, and their size.
    static constexpr int kGatewayIdPages = 20;
    static constexpr int kGatewayIdPageSize = 500;
    // Audit pages read per stream and step while looking for a matching entry.
    static constexpr int kScanPages = 5;

    HistoryStore(TenantApi &api, QString tenantId, QObject *parent = nullptr);

    // These never throw: failures land in error(). One load runs at a time: a reload asked for
    // meanwhile runs once afterwards, a loadMore meanwhile is ignored.
    QCoro::Task<> reload();
    QCoro::Task<> loadMore();

    bool hasMore() const;
    // Whether a change to that object can show up in this history.
    bool concerns(const QString &objectType, const QString &objectId) const;
    // Whether the entry's JSON has a member "tenant" whose value is exactly this tenant's id.
    bool namesTenant(const cv1::AuditEntry &entry) const;

    void dispose();
    bool disposed() const { return _disposed; }

    // Sorted by seq, highest first. A copy taken of this list never changes.
    const QList<cv1::AuditEntry> &entries() const { return _entries; }
    bool loaded() const { return _loaded; }
    bool loading() const { return _loading; }
    const std::optional<ApiError> &error() const { return _error; }
    const QString &tenantId() const { return _tenantId; }

signals:
    void changed();

private:
    // One page of a stream: its entries and the next token, none at the end.
    struct Page
    {
        QList<cv1::AuditEntry> entries;
        std::optional<QString> token;
    };
    // Stream key ("tenant:{id}", "relay:", "gateway:") with its next token, in insertion order.
    using Tokens = std::vector<std::pair<QString, std::optional<QString>>>;

    QCoro::Task<Page> _tenantPage(QString tenantId, QString token);
    QCoro::Task<Page> _filteredPage(QString objectType, QString token, QSet<QString> ids);
    QCoro::Task<QSet<QString>> _collectGatewayIds();
    QCoro::Task<> _reloadOnce();
    void _notify();

    TenantApi &_api;
    QString _tenantId;
    QRegularExpression _tenantMember;
    QList<cv1::AuditEntry> _entries;
    bool _loaded = false;
    bool _loading = false;
    bool _disposed = false;
    bool _reloadAgain = false;
    std::optional<ApiError> _error;
    Tokens _tokens;
    QSet<QString> _relayIds;
    QSet<QString> _knownGatewayIds;
};
