#pragma once

#include "app/api/change.h"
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
// The three streams are read page by page at their own pace, so an entry is shown only once
// every stream that still has pages has been read down to it: what is shown is always the
// newest part of the history, without gaps; the rest waits for "load more". GUI thread only.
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
    // Reads the next page of each stream that still stands between the entries shown and the
    // older ones already fetched (of every stream with a page left when nothing is held back).
    QCoro::Task<> loadMore();

    bool hasMore() const;
    // Whether a change to that object can show up in this history.
    bool concerns(ObjectType type, const QString &objectId) const;
    // Whether the entry's JSON has a member "tenant" whose value is exactly this tenant's id.
    bool namesTenant(const cv1::AuditEntry &entry) const;

    void dispose();
    bool disposed() const { return _disposed; }

    // The entries shown: sorted by seq, highest first, and complete down to the last one.
    // A copy taken of this list never changes.
    const QList<cv1::AuditEntry> &entries() const { return _entries; }
    // Entries fetched but older than what every stream has been read down to.
    qsizetype heldBack() const { return _fetched.size() - _entries.size(); }
    bool loaded() const { return _loaded; }
    bool loading() const { return _loading; }
    const std::optional<ApiError> &error() const { return _error; }
    const QString &tenantId() const { return _tenantId; }

signals:
    void changed();

private:
    // One page of a stream: its entries, the next token (none at the end) and the lowest seq
    // the server answered with, matching or not: the stream's later pages are all below it.
    struct Page
    {
        QList<cv1::AuditEntry> entries;
        std::optional<QString> token;
        std::optional<qint64> floor;
    };
    // One stream (the tenant's own entries, its relays', its gateways'), its next token and how
    // far down it has been read; kept in insertion order.
    struct Stream
    {
        ObjectType type;
        std::optional<QString> token;
        std::optional<qint64> floor;
    };
    using Tokens = std::vector<Stream>;

    QCoro::Task<Page> _tenantPage(QString tenantId, QString token);
    QCoro::Task<Page> _filteredPage(ObjectType type, QString token, QSet<QString> ids);
    QCoro::Task<QSet<QString>> _collectGatewayIds();
    QCoro::Task<> _reloadOnce();
    void _notify();
    // How many of `sorted` (highest seq first) no stream with pages left can add to.
    static qsizetype shownCount(const Tokens &streams, const QList<cv1::AuditEntry> &sorted);
    // Sorts what was fetched and shows the part no stream with pages left can add to.
    void _setFetched(QList<cv1::AuditEntry> fetched);

    TenantApi &_api;
    QString _tenantId;
    QRegularExpression _tenantMember;
    QList<cv1::AuditEntry> _entries;
    QList<cv1::AuditEntry> _fetched; // every entry read, highest seq first
    bool _loaded = false;
    bool _loading = false;
    bool _disposed = false;
    bool _reloadAgain = false;
    std::optional<ApiError> _error;
    Tokens _tokens;
    QSet<QString> _relayIds;
    QSet<QString> _knownGatewayIds;
};
