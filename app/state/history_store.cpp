/*
 * Merges three paged audit streams, for the tenant, its relays and its gateways, into one list
 * with the highest seq first. A reload collects the ids the tenant owns and reads the start of
 * each stream; loadMore goes on from the stored tokens. What was read stays in _fetched, while
 * _entries shows only the upper part into which no stream can still insert an entry. One _loading
 * flag covers both operations, and a reload asked for meanwhile runs afterwards. Coroutines that
 * resume check that the store still exists and is not disposed before they use its members.
 */
#include "app/state/history_store.h"

#include <QPointer>

#include <algorithm>

namespace {

// An empty token from the server means the stream has ended, which is kept as no value. This
// differs from the empty token that asks for a first page.
std::optional<QString> tokenOf(const std::string &next)
{
    if (next.empty())
        return std::nullopt;
    return QString::fromStdString(next);
}

void sortNewestFirst(QList<cv1::AuditEntry> &entries)
{
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const cv1::AuditEntry &a, const cv1::AuditEntry &b) { return a.seq() > b.seq(); });
}

} // namespace

// The pattern reads the member _tenantId, because the parameter has been moved from by then. So
// _tenantId must be declared before _tenantMember. Escaping makes characters such as a dot in the
// id match only themselves.
HistoryStore::HistoryStore(TenantApi &api, QString tenantId, QObject *parent)
    : QObject(parent), _api(api), _tenantId(std::move(tenantId)),
      // A JSON member "tenant" whose value is exactly the id, with any space around the colon.
      _tenantMember(
          QStringLiteral("\"tenant\"\\s*:\\s*\"%1\"").arg(QRegularExpression::escape(_tenantId)),
          QRegularExpression::CaseInsensitiveOption)
{
}

bool HistoryStore::hasMore() const
{
    return std::any_of(_tokens.begin(), _tokens.end(),
                       [](const Stream &stream) { return stream.token.has_value(); });
}

// Expects the entries sorted newest first. The highest floor among the unfinished streams decides:
// with the tenant read down to 40, the relays down to 70 and the gateways finished, entries 90,
// 75, 60 and 45 give 2, since a relay entry between 60 and 70 may still come. Finished streams set
// no limit.
qsizetype HistoryStore::shownCount(const Tokens &streams, const QList<cv1::AuditEntry> &sorted)
{
    // A stream with pages left can still add anything below the lowest seq it answered with;
    // a stream that answered nothing yet can add anything at all.
    std::optional<qint64> floor;
    for (const Stream &stream : streams) {
        if (!stream.token)
            continue;
        if (!stream.floor)
            return 0;
        if (!floor || *stream.floor > *floor)
            floor = stream.floor;
    }
    if (!floor)
        return sorted.size();
    return std::partition_point(sorted.cbegin(), sorted.cend(),
                                [&](const cv1::AuditEntry &e) { return e.seq() >= *floor; }) -
           sorted.cbegin();
}

// Reads _tokens to find the part to show, so callers store the new tokens first. With old tokens
// the cut would be made at outdated floors.
void HistoryStore::_setFetched(QList<cv1::AuditEntry> fetched)
{
    sortNewestFirst(fetched);
    const qsizetype shown = shownCount(_tokens, fetched);
    _entries = shown == fetched.size() ? fetched : fetched.first(shown);
    _fetched = std::move(fetched);
}

// The relay and gateway ids date from the last reload that succeeded, and loadMore does not add to
// them. An object created since then is not recognised until the next reload.
bool HistoryStore::concerns(ObjectType type, const QString &objectId) const
{
    switch (type) {
    case ObjectType::tenant:
        return objectId == _tenantId;
    case ObjectType::relay:
        return _relayIds.contains(objectId);
    case ObjectType::gateway:
        return _knownGatewayIds.contains(objectId);
    }
    return false;
}

// Either side is enough, so an entry that moves an object between tenants matches for the old
// owner and for the new one.
bool HistoryStore::namesTenant(const cv1::AuditEntry &entry) const
{
    return _tenantMember.match(QString::fromStdString(entry.before_json())).hasMatch() ||
           _tenantMember.match(QString::fromStdString(entry.after_json())).hasMatch();
}

QCoro::Task<> HistoryStore::reload()
{
    if (_disposed)
        co_return;
    if (_loading) {
        // A flag and not a counter: several calls during one load lead to a single further reload.
        // These callers return at once, before that reload has run.
        _reloadAgain = true;
        co_return;
    }
    QPointer<HistoryStore> self(this);
    co_await _reloadOnce();
    if (!self || _disposed || !_reloadAgain)
        co_return;
    // Cleared before the next run, so that a call arriving during that run can set it again.
    _reloadAgain = false;
    co_await reload();
}

QCoro::Task<> HistoryStore::_reloadOnce()
{
    QPointer<HistoryStore> self(this);
    _loading = true;
    _error.reset();
    _notify();

    // Everything is collected in locals and stored together at the end. A failure at the third
    // stream therefore cannot leave new ids beside old tokens.
    QSet<QString> relayIds;
    QSet<QString> gatewayIds;
    Tokens tokens;
    QList<cv1::AuditEntry> entries;
    std::optional<ApiError> failure;
    try {
        const cv1::ListRelaysResponse relays = co_await _api.listRelays(_tenantId);
        if (!self || _disposed)
            co_return;
        for (const cv1::Relay &relay : relays.relays())
            relayIds.insert(QString::fromStdString(relay.id()));
        // The ids must be complete before the filtered pages are read, because those pages are
        // matched against them.
        gatewayIds = co_await _collectGatewayIds();
        if (!self || _disposed)
            co_return;

        // One stream after the other, in this order.
        const Page tenantPage = co_await _tenantPage(_tenantId, QString());
        if (!self || _disposed)
            co_return;
        const Page relayPage = co_await _filteredPage(ObjectType::relay, QString(), relayIds);
        if (!self || _disposed)
            co_return;
        const Page gatewayPage = co_await _filteredPage(ObjectType::gateway, QString(), gatewayIds);
        if (!self || _disposed)
            co_return;

        tokens = {{ObjectType::tenant, tenantPage.token, tenantPage.floor},
                  {ObjectType::relay, relayPage.token, relayPage.floor},
                  {ObjectType::gateway, gatewayPage.token, gatewayPage.floor}};
        entries = tenantPage.entries + relayPage.entries + gatewayPage.entries;
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed)
        co_return;

    if (failure) {
        _error = failure; // entries, tokens and ids stay
    } else {
        _relayIds = std::move(relayIds);
        _knownGatewayIds = std::move(gatewayIds);
        _tokens = std::move(tokens);
        _setFetched(std::move(entries));
        _loaded = true;
    }
    // Cleared before the signal, so a listener that calls loadMore or reload from changed() is not
    // turned away as if a load were running.
    _loading = false;
    _notify();
}

QCoro::Task<> HistoryStore::loadMore()
{
    // A call during a load is dropped, not remembered as a reload would be.
    if (_disposed || _loading || !hasMore())
        co_return;
    QPointer<HistoryStore> self(this);
    _loading = true;
    _error.reset();
    _notify();

    // Starts from all that was fetched, not from what is shown. The tokens already point past the
    // entries held back, so those would not be read again.
    QList<cv1::AuditEntry> entries = _fetched;
    QSet<qint64> seqs;
    for (const cv1::AuditEntry &entry : entries)
        seqs.insert(entry.seq());
    Tokens tokens = _tokens;
    const qsizetype shownBefore = _entries.size();
    std::optional<ApiError> failure;
    try {
        // A round can end without a new entry to show (a filtered stream that found no match
        // in its scan): then the next round reads on, a few rounds at most.
        for (int round = 0; round < kScanPages; ++round) {
            const qsizetype shown = shownCount(tokens, entries);
            if (round > 0 && shown > shownBefore)
                break;
            // The newest entry held back, if any: only the streams not yet read down to it
            // keep it off the screen; reading the others further would only hold back more.
            const std::optional<qint64> heldTop =
                shown < entries.size() ? std::optional<qint64>(entries[shown].seq()) : std::nullopt;
            bool read = false;
            for (Stream &stream : tokens) {
                std::optional<QString> &token = stream.token;
                if (!token)
                    continue;
                // With entry 60 held back, a stream read down to 40 is skipped and one read only
                // down to 70 is read on. With nothing held back, each stream that has a token is
                // read.
                if (heldTop && stream.floor && *stream.floor <= *heldTop)
                    continue;
                Page page;
                switch (stream.type) {
                case ObjectType::tenant:
                    page = co_await _tenantPage(_tenantId, *token);
                    break;
                case ObjectType::relay:
                    page = co_await _filteredPage(stream.type, *token, _relayIds);
                    break;
                case ObjectType::gateway:
                    page = co_await _filteredPage(stream.type, *token, _knownGatewayIds);
                    break;
                }
                if (!self || _disposed)
                    co_return;
                read = true;
                token = page.token;
                // A page without entries tells no new floor, so the previous one still bounds the
                // stream.
                if (page.floor)
                    stream.floor = page.floor;
                for (cv1::AuditEntry &entry : page.entries) {
                    // Two streams can return the same entry.
                    if (seqs.contains(entry.seq()))
                        continue;
                    seqs.insert(entry.seq());
                    entries.append(std::move(entry));
                }
            }
            // The next round needs this order: shownCount searches by it, and entries[shown] must
            // be the newest entry held back.
            sortNewestFirst(entries);
            // Nothing is read only when no stream has a token left, as the stream that holds an
            // entry back is always read. More rounds would change nothing.
            if (!read)
                break;
        }
    } catch (...) {
        failure = ApiError::from(std::current_exception());
    }
    if (!self || _disposed)
        co_return;

    // The old tokens stay too, so pages read before the failure are dropped and the next call asks
    // for them again.
    if (failure) {
        _error = failure;
    } else {
        _tokens = std::move(tokens);
        _setFetched(std::move(entries));
    }
    _loading = false;
    _notify();
    // Runs a reload that was asked for while this load held _loading.
    if (_reloadAgain && !_disposed) {
        _reloadAgain = false;
        co_await reload();
    }
}

QCoro::Task<HistoryStore::Page> HistoryStore::_tenantPage(QString tenantId, QString token)
{
    cv1::ListAuditRequest request;
    request.set_page_size(kPageSize);
    request.set_page_token(token.toStdString());
    request.set_object_type(objectTypeName(ObjectType::tenant).toStdString());
    request.set_object_id(tenantId.toStdString());
    cv1::ListAuditResponse response = co_await _api.listAudit(std::move(request));
    Page page;
    for (cv1::AuditEntry &entry : *response.mutable_entries())
        page.entries.append(std::move(entry));
    // The lowest seq is searched for, so the floor does not depend on the order within the page.
    for (const cv1::AuditEntry &entry : std::as_const(page.entries)) {
        if (!page.floor || entry.seq() < *page.floor)
            page.floor = entry.seq();
    }
    page.token = tokenOf(response.next_page_token());
    co_return page;
}

QCoro::Task<HistoryStore::Page> HistoryStore::_filteredPage(ObjectType type, QString token,
                                                            QSet<QString> ids)
{
    // The audit log cannot be asked by owning tenant: scan the type's pages for the tenant's
    // objects, or for entries whose JSON names the tenant (objects deleted since).
    QPointer<HistoryStore> self(this);
    Page page;
    std::string next = token.toStdString();
    for (int request = 0; request < kScanPages; ++request) {
        cv1::ListAuditRequest ask;
        ask.set_page_size(kPageSize);
        ask.set_page_token(next);
        ask.set_object_type(objectTypeName(type).toStdString());
        cv1::ListAuditResponse response = co_await _api.listAudit(std::move(ask));
        if (!self || _disposed)
            co_return page; // the caller drops it
        for (cv1::AuditEntry &entry : *response.mutable_entries()) {
            // The floor counts entries that do not match as well, since the stream has been read
            // past them. If a page spans 90 to 41 and only 77 matches, the floor is 41 and not 77,
            // which lets the other streams show entries down to 41. It is taken before the entry
            // may be moved away.
            if (!page.floor || entry.seq() < *page.floor)
                page.floor = entry.seq();
            if (ids.contains(QString::fromStdString(entry.object_id())) || namesTenant(entry))
                page.entries.append(std::move(entry));
        }
        next = response.next_page_token();
        // Stops after the first page with a match, so a call costs few requests when matches are
        // frequent. After kScanPages pages without one, it returns no entries but a token from
        // which the next call goes on.
        if (!page.entries.isEmpty() || next.empty())
            break;
    }
    page.token = tokenOf(next);
    co_return page;
}

QCoro::Task<QSet<QString>> HistoryStore::_collectGatewayIds()
{
    QPointer<HistoryStore> self(this);
    QSet<QString> ids;
    std::string token;
    // The number of pages is bounded. Entries of gateways beyond it are found only if their JSON
    // names the tenant.
    for (int request = 0; request < kGatewayIdPages; ++request) {
        cv1::ListGatewaysRequest ask;
        ask.set_page_size(kGatewayIdPageSize);
        ask.set_page_token(token);
        ask.set_tenant_id(_tenantId.toStdString());
        const cv1::ListGatewaysResponse response = co_await _api.listGateways(std::move(ask));
        if (!self || _disposed)
            co_return ids;
        for (const cv1::Gateway &gateway : response.gateways())
            ids.insert(QString::fromStdString(gateway.id()));
        token = response.next_page_token();
        if (token.empty())
            break;
    }
    co_return ids;
}

void HistoryStore::dispose()
{
    if (_disposed)
        return;
    // A coroutine still waiting for an answer sees this flag when it resumes and ends without
    // storing anything.
    _disposed = true;
    disconnect(this, &HistoryStore::changed, nullptr, nullptr);
}

void HistoryStore::_notify()
{
    if (!_disposed)
        emit changed();
}
