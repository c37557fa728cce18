/*
 * Keeps tenants, relays, gateways and an audit log in memory behind one reader/writer lock, with
 * side indexes that make filtered lists cheap. Readers take the lock shared and copy records out;
 * writers take it exclusively, change the record and its indexes together, raise the registry-wide
 * version and tell the listener before they let go. Edits by a user also write an audit entry with
 * the JSON before and after, whereas live figures change without one. Lists are paged with tokens
 * that hold a cursor and a fingerprint of the filters, so no state is kept between pages. The
 * private helpers that index, append, announce or recount take no lock themselves and rely on the
 * caller's.
 */
#include "devserver/registry.h"

#include "devserver/text.h"

#include <QByteArray>
#include <QJsonDocument>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace devserver {

namespace {

using grpc::Status;
using grpc::StatusCode;

// FNV-1a: stable across runs, so a token names the query it was made for.
uint64_t fingerprint(std::initializer_list<const std::string *> parts)
{
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::string *part : parts) {
        for (const unsigned char c : *part) {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
        // 0xff does not occur in valid UTF-8, so text cannot imitate the separator. It also keeps
        // empty parts apart: a tenant filter "x" with no relay hashes differently from a relay
        // filter "x" with no tenant.
        hash ^= 0xff; // separator, so that ("ab","c") differs from ("a","bc")
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Builds kind, query fingerprint in hex and cursor, joined by colons: 'g', 0x1f and "gw-7" give
// "g:1f:gw-7" before the Base64 step. The cursor comes last because it may contain colons itself;
// decodeToken splits at the first two and takes the rest as it is.
std::string encodeToken(char kind, uint64_t query, const std::string &cursor)
{
    const QByteArray raw = QByteArray(1, kind) + ':' + QByteArray::number(quint64(query), 16) +
                           ':' + QByteArray::fromStdString(cursor);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

// The cursor inside a token, or an INVALID_ARGUMENT status.
Status decodeToken(const std::string &token, char kind, uint64_t query, std::string *cursor)
{
    // Without AbortOnBase64DecodingErrors Qt skips characters that are not Base64 and returns what
    // is left, so a damaged token could decode to some other cursor.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(token),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray raw = decoded ? *decoded : QByteArray();
    const qsizetype first = raw.indexOf(':');
    const qsizetype second = first < 0 ? -1 : raw.indexOf(':', first + 1);
    // The shortest well-formed token is four bytes, such as "g:0:". The size test stands before
    // at(0) because raw is empty when decoding failed. The kind keeps a gateway token from being
    // used on the audit list and the other way round.
    if (!decoded || raw.size() < 4 || raw.at(0) != kind || first != 1 || second < 0)
        return Status(StatusCode::INVALID_ARGUMENT, "The page token is not valid.");
    bool ok = false;
    const quint64 tokenQuery = raw.mid(first + 1, second - first - 1).toULongLong(&ok, 16);
    // A cursor marks a place in one filtered list, so a token sent with other filters is refused.
    // The page size is not part of the fingerprint and may change from page to page.
    if (!ok || tokenQuery != query)
        return Status(StatusCode::INVALID_ARGUMENT, "The page token belongs to another query.");
    *cursor = raw.mid(second + 1).toStdString();
    return Status::OK;
}

// Zero, which is also what an unset protobuf field reads as, means the default size. Sizes above
// the maximum are cut to it without an error; a negative one is refused.
Status pageSizeOf(int32_t requested, int32_t *size)
{
    if (requested < 0)
        return Status(StatusCode::INVALID_ARGUMENT, "The page size must not be negative.");
    *size =
        requested == 0 ? Registry::kDefaultPageSize : std::min(requested, Registry::kMaxPageSize);
    return Status::OK;
}

// Keys sorted (protobuf prints maps in hash order), so that the same record always reads the
// same and a seed reproduces the audit log byte for byte.
std::string toJson(const google::protobuf::Message &message)
{
    // Parsing into a QJsonDocument and printing it again is what sorts the keys. 64-bit integers
    // survive the detour because protobuf writes them as JSON strings, which Qt does not turn into
    // doubles.
    std::string json;
    (void)google::protobuf::util::MessageToJsonString(message, &json);
    return QJsonDocument::fromJson(QByteArray::fromStdString(json))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// For "  gw-1 \n" begin is 2 and end is 5, so four characters are kept. Text made of blanks alone
// becomes empty, which listGateways treats as no text filter.
std::string trimmed(const std::string &text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

} // namespace

// Live figures are left out, so the before and after texts of an audit entry differ by what was
// edited and not by measurements that moved meanwhile. The copy is needed because clear_live would
// otherwise wipe the stored record.
std::string auditJson(const cv1::Tenant &tenant)
{
    cv1::Tenant copy = tenant;
    copy.clear_live();
    return toJson(copy);
}

std::string auditJson(const cv1::Relay &relay)
{
    return toJson(relay);
}

std::string auditJson(const cv1::Gateway &gateway)
{
    cv1::Gateway copy = gateway;
    copy.clear_live();
    return toJson(copy);
}

Registry::Registry(Clock clock) : _clock(std::move(clock)) {}

std::string Registry::haystackOf(const cv1::Gateway &gateway)
{
    return lower(gateway.id() + '\n' + gateway.rx_host() + '\n' + gateway.relay_addr());
}

// Stores pointers to the entry, so pass the one that lives in _gateways and never a local copy.
// Tenant and relay must already have their final values, because they are the keys here.
void Registry::indexGateway(const GatewayEntry &entry)
{
    _textIndex.dirty = true; // writers hold the registry exclusively: no search is running
    // The position list belongs to gatewayAt(). Indexing again after an edit or a move finds the
    // id present, so the gateway keeps its position.
    if (_gatewayPositions.emplace(entry.gateway.id(), _gatewayIds.size()).second)
        _gatewayIds.push_back(entry.gateway.id());
    _gatewaysByTenant[entry.gateway.tenant()][entry.gateway.id()] = &entry;
    _gatewaysByRelay[entry.gateway.relay()][entry.gateway.id()] = &entry;
}

// Call this while the entry still has its old tenant and relay, since they say where to erase. The
// position list is left alone because most callers index the entry again; deletion also needs
// forgetGateway(). An index that becomes empty stays in the outer map, so a found key does not
// prove that there are gateways.
void Registry::unindexGateway(const GatewayEntry &entry)
{
    _textIndex.dirty = true;
    _gatewaysByTenant[entry.gateway.tenant()].erase(entry.gateway.id());
    _gatewaysByRelay[entry.gateway.relay()].erase(entry.gateway.id());
}

void Registry::forgetGateway(const std::string &id)
{
    const auto it = _gatewayPositions.find(id);
    if (it == _gatewayPositions.end())
        return;
    const size_t position = it->second;
    _gatewayPositions.erase(it);
    // The last id fills the gap, so removal needs no shifting: taking b out of [a, b, c, d] gives
    // [a, d, c]. If the id is itself the last one, this step must be skipped, or it would put the
    // position just erased back into the map.
    if (position + 1 != _gatewayIds.size()) {
        _gatewayIds[position] = std::move(_gatewayIds.back());
        _gatewayPositions[_gatewayIds[position]] = position;
    }
    _gatewayIds.pop_back();
}

// Replaces the whole content under one exclusive lock, so readers see either the old data or the
// new. No change events or audit entries are made for the loaded records, and the listener stays
// in place.
void Registry::load(RegistryData data)
{
    std::unique_lock lock(_mutex);
    _tenants.clear();
    _relays.clear();
    _gateways.clear();
    _relaysByTenant.clear();
    _gatewaysByTenant.clear();
    _gatewaysByRelay.clear();
    _gatewayIds.clear();
    _gatewayPositions.clear();
    _audit.clear();
    _auditByObjectId.clear();
    _auditByType.clear();
    // Ends up as the highest version among the loaded records: with 3, 7 and 5 it is 7, and the
    // next change gets 8. New versions are therefore above those a client may have seen in the
    // loaded data.
    _version = 0;

    for (auto &tenant : data.tenants) {
        _version = std::max(_version, tenant.version());
        // Copied first, because the record is moved from in the next statement and its id could no
        // longer be read.
        const std::string id = tenant.id();
        _tenants.emplace(id, std::move(tenant));
    }
    for (auto &relay : data.relays) {
        _version = std::max(_version, relay.version());
        _relaysByTenant[relay.tenant()].insert(relay.id());
        const std::string id = relay.id();
        _relays.emplace(id, std::move(relay));
    }
    for (auto &gateway : data.gateways) {
        _version = std::max(_version, gateway.version());
        const std::string id = gateway.id();
        GatewayEntry entry{std::move(gateway), {}};
        entry.haystack = haystackOf(entry.gateway);
        // With a duplicate id the first gateway wins and the later one is not indexed. The index
        // is given it->second, the entry inside the map, as the local one goes away at the end of
        // the loop body.
        const auto [it, inserted] = _gateways.emplace(id, std::move(entry));
        if (inserted)
            indexGateway(it->second);
    }
    _audit.reserve(data.audit.size());
    for (auto &entry : data.audit) {
        // Numbers are given out afresh from 1 without gaps, whatever the data held. listAudit
        // depends on this: the entry with number seq sits at _audit[seq - 1], and the number lists
        // per object and type are ascending.
        const int64_t seq = int64_t(_audit.size()) + 1;
        entry.set_seq(seq);
        _auditByObjectId[entry.object_id()].push_back(seq);
        _auditByType[entry.object_type()].push_back(seq);
        _audit.push_back(std::move(entry));
    }
}

void Registry::setListener(Listener listener)
{
    std::unique_lock lock(_mutex);
    _listener = std::move(listener);
}

int64_t Registry::version() const
{
    std::shared_lock lock(_mutex);
    return _version;
}

void Registry::listTenants(cv1::ListTenantsResponse *out) const
{
    // The records and the version are read under the same lock, so the version matches the list.
    // The other list calls do the same.
    std::shared_lock lock(_mutex);
    out->mutable_tenants()->Reserve(int(_tenants.size()));
    for (const auto &[id, tenant] : _tenants)
        *out->add_tenants() = tenant;
    out->set_version(_version);
}

Status Registry::getTenant(const std::string &id, cv1::Tenant *out) const
{
    std::shared_lock lock(_mutex);
    const auto it = _tenants.find(id);
    if (it == _tenants.end())
        return Status(StatusCode::NOT_FOUND, "No tenant has the id " + id + ".");
    *out = it->second;
    return Status::OK;
}

void Registry::listRelays(const std::string &tenantId, cv1::ListRelaysResponse *out) const
{
    std::shared_lock lock(_mutex);
    // An empty tenant id lists the relays of all tenants. An unknown tenant gives an empty list,
    // not an error.
    if (tenantId.empty()) {
        for (const auto &[id, relay] : _relays)
            *out->add_relays() = relay;
    } else if (const auto it = _relaysByTenant.find(tenantId); it != _relaysByTenant.end()) {
        // at() relies on the per-tenant index naming relays that exist; createRelay and
        // deleteRelay change both under one lock to keep that true.
        for (const auto &id : it->second)
            *out->add_relays() = _relays.at(id);
    }
    out->set_version(_version);
}

Status Registry::getRelay(const std::string &id, cv1::Relay *out) const
{
    std::shared_lock lock(_mutex);
    const auto it = _relays.find(id);
    if (it == _relays.end())
        return Status(StatusCode::NOT_FOUND, "No relay has the id " + id + ".");
    *out = it->second;
    return Status::OK;
}

// Picks the narrowest source it has: the relay's gateways, the tenant's, the text index, or the
// whole map. These all run in id order, so one cursor rule, "ids greater than the last one
// returned", serves every path. The total counts the matches on all pages.
Status Registry::listGateways(const GatewayQuery &query, cv1::ListGatewaysResponse *out) const
{
    int32_t pageSize = 0;
    if (Status status = pageSizeOf(query.pageSize, &pageSize); !status.ok())
        return status;
    // Normalised before the fingerprint is taken, so " GW-1 " and "gw-1" are the same query and a
    // token from one continues the other.
    const std::string text = lower(trimmed(query.text));
    const uint64_t queryKey = fingerprint({&query.tenantId, &query.relayId, &text});
    std::string after;
    if (!query.pageToken.empty()) {
        if (Status status = decodeToken(query.pageToken, 'g', queryKey, &after); !status.ok())
            return status;
    }

    std::shared_lock lock(_mutex);
    out->set_version(_version);

    const auto matches = [&](const GatewayEntry &entry) {
        if (!query.tenantId.empty() && entry.gateway.tenant() != query.tenantId)
            return false;
        if (!query.relayId.empty() && entry.gateway.relay() != query.relayId)
            return false;
        return text.empty() || entry.haystack.find(text) != std::string::npos;
    };
    // Walks one id-ordered collection: counts every match, keeps one page after the cursor.
    std::string lastId;
    bool more = false;
    int32_t total = 0;
    const auto walk = [&](auto begin, auto end, auto entryOf, bool countAll) {
        for (auto it = begin; it != end; ++it) {
            const GatewayEntry &entry = entryOf(*it);
            if (!matches(entry))
                continue;
            // Counted before the cursor test, so matches on earlier pages are part of the total as
            // well.
            ++total;
            if (!after.empty() && entry.gateway.id() <= after)
                continue;
            if (out->gateways_size() < pageSize) {
                *out->add_gateways() = entry.gateway;
                lastId = entry.gateway.id();
            } else {
                // Set by a match that no longer fits, which proves there is another page. With
                // four matches and a page size of 2, the second page is full but gets no token.
                more = true;
                if (!countAll)
                    return;
            }
        }
    };

    // Stands in for the index of an unknown relay or tenant. A null index means no id filter, so
    // leaving it null would list the whole registry instead of nothing.
    static const GatewayIndex kEmpty;
    const GatewayIndex *index = nullptr;
    if (!query.relayId.empty()) {
        const auto it = _gatewaysByRelay.find(query.relayId);
        index = it == _gatewaysByRelay.end() ? &kEmpty : &it->second;
    } else if (!query.tenantId.empty()) {
        const auto it = _gatewaysByTenant.find(query.tenantId);
        index = it == _gatewaysByTenant.end() ? &kEmpty : &it->second;
    }
    // With both ids given, the relay's index is walked and the tenant still has to be compared, so
    // its size is not yet the total.
    const bool onlyIndexFilter = text.empty() && (query.relayId.empty() || query.tenantId.empty());
    if (index) {
        const auto entryOf = [](const auto &item) -> const GatewayEntry & { return *item.second; };
        if (onlyIndexFilter) {
            // Every member of the index matches: the total is its size, the page a range.
            total = int32_t(index->size());
            const auto start = after.empty() ? index->begin() : index->upper_bound(after);
            // walk() raises total as it goes, so the size is saved and put back. Out of 100
            // gateways a first page of 10 makes 11 steps, the last one to set more, and would
            // report 111.
            const int32_t counted = total;
            walk(start, index->end(), entryOf, false);
            total = counted;
        } else {
            walk(index->begin(), index->end(), entryOf, true);
        }
    } else {
        const auto entryOf = [](const auto &item) -> const GatewayEntry & { return item.second; };
        if (text.empty()) {
            total = int32_t(_gateways.size());
            const auto start = after.empty() ? _gateways.begin() : _gateways.upper_bound(after);
            const int32_t counted = total;
            walk(start, _gateways.end(), entryOf, false);
            total = counted;
        } else if (text.find('\0') == std::string::npos) {
            // Hits come in id order and match by construction: count them, keep one page.
            bool pastCursor = after.empty();
            // Once a hit lies past the cursor, the later ones do too, so the id comparison stops
            // there. Hits go on being counted after the page is full, because the total needs
            // them.
            searchAll(text, [&](const GatewayEntry &entry) {
                ++total;
                if (more)
                    return; // only counting now; the entry itself is not touched
                if (!pastCursor) {
                    if (entry.gateway.id() <= after)
                        return;
                    pastCursor = true;
                }
                if (out->gateways_size() < pageSize) {
                    *out->add_gateways() = entry.gateway;
                    lastId = entry.gateway.id();
                } else {
                    more = true;
                }
            });
        } else {
            // Reached when the text holds a zero byte. Such a text could match across the zero
            // bytes that searchAll puts between entries, so each haystack is searched by itself.
            walk(_gateways.begin(), _gateways.end(), entryOf, true);
        }
    }
    out->set_total(total);
    // Carries the last id returned. The next page starts at the first greater id, so it works even
    // if that gateway has been deleted in the meantime.
    if (more)
        out->set_next_page_token(encodeToken('g', queryKey, lastId));
    return Status::OK;
}

// Caller holds the registry's lock (shared is enough).
void Registry::searchAll(const std::string &needle,
                         const std::function<void(const GatewayEntry &)> &visit) const
{
    // Callers share the registry's lock, so two searches could otherwise rebuild the index at
    // once. The mutex is held during the visits too, so a visitor must not start another search.
    std::lock_guard lock(_textMutex);
    TextIndex &index = _textIndex;
    // Writers just mark the index dirty; the next search pays for the rebuild, so a burst of edits
    // costs one. Rebuilding also replaces pointers to entries that were deleted since.
    if (index.dirty) {
        index.text.clear();
        index.offsets.clear();
        index.entries.clear();
        for (const auto &[id, entry] : _gateways) {
            // Each offset is where a haystack starts. Two of 5 and 7 bytes, each followed by a
            // zero byte, give the offsets 0 and 6 and a text of 14 bytes. The zero byte keeps a
            // hit within one entry.
            index.offsets.push_back(index.text.size());
            index.entries.push_back(&entry);
            index.text += entry.haystack;
            index.text += '\0';
        }
        index.dirty = false;
    }
    const char *begin = index.text.data();
    const char *end = begin + index.text.size();
    const char *at = begin;
    while (at < end) {
        const void *hit = memmem(at, size_t(end - at), needle.data(), needle.size());
        if (!hit)
            break;
        const size_t offset = size_t(static_cast<const char *>(hit) - begin);
        // The entry is the last one that starts at or before the hit. With offsets 0 and 6, a hit
        // at 8 makes upper_bound return position 2, and minus 1 that is entry 1.
        const size_t i =
            size_t(std::upper_bound(index.offsets.begin(), index.offsets.end(), offset) -
                   index.offsets.begin()) -
            1;
        visit(*index.entries[i]);
        // Goes on at the next haystack, so an entry that contains the text several times is
        // visited and counted once.
        at = i + 1 < index.offsets.size() ? begin + index.offsets[i + 1] : end;
    }
}

Status Registry::getGateway(const std::string &id, cv1::Gateway *out) const
{
    std::shared_lock lock(_mutex);
    const auto it = _gateways.find(id);
    if (it == _gateways.end())
        return Status(StatusCode::NOT_FOUND, "No gateway has the id " + id + ".");
    *out = it->second.gateway;
    return Status::OK;
}

// Returns the newest entries first. The cursor is the number of the last entry returned, and the
// next page takes smaller ones. With entries 1 to 5 and a page size of 2 the pages are 5 4, then 3
// 2, then 1. New entries get higher numbers, so they do not shift pages that are being read.
Status Registry::listAudit(const AuditQuery &query, cv1::ListAuditResponse *out) const
{
    int32_t pageSize = 0;
    if (Status status = pageSizeOf(query.pageSize, &pageSize); !status.ok())
        return status;
    const uint64_t queryKey = fingerprint({&query.user, &query.objectType, &query.objectId});
    // The bound is exclusive. Without a token it lies above every number in the log, so reading
    // starts at the newest entry.
    int64_t before = INT64_MAX;
    if (!query.pageToken.empty()) {
        std::string cursor;
        if (Status status = decodeToken(query.pageToken, 'a', queryKey, &cursor); !status.ok())
            return status;
        try {
            // stoll stops at the first character that is no digit and would read "12x" as 12, so
            // the used length is compared as well. That case, text without a number and a number
            // out of range all end in the same INVALID_ARGUMENT.
            size_t used = 0;
            before = std::stoll(cursor, &used);
            if (used != cursor.size())
                throw std::invalid_argument(cursor);
        } catch (const std::exception &) {
            return Status(StatusCode::INVALID_ARGUMENT, "The page token is not valid.");
        }
    }

    std::shared_lock lock(_mutex);
    const auto matches = [&](const cv1::AuditEntry &entry) {
        return (query.user.empty() || entry.user() == query.user) &&
               (query.objectType.empty() || entry.object_type() == query.objectType) &&
               (query.objectId.empty() || entry.object_id() == query.objectId);
    };
    // Newest first: walk the candidate seqs backwards from the cursor.
    const auto walk = [&](auto seqAt, size_t count) {
        // The index is unsigned, so it is tested before it is lowered: the last round runs with i
        // at 0, and a count of 0 runs none.
        for (size_t i = count; i-- > 0;) {
            const int64_t seq = seqAt(i);
            if (seq >= before)
                continue;
            const cv1::AuditEntry &entry = _audit[size_t(seq - 1)];
            if (!matches(entry))
                continue;
            // Checked after a further match is found, so a token is given only when the next page
            // has at least one entry.
            if (out->entries_size() == pageSize) {
                out->set_next_page_token(
                    encodeToken('a', queryKey, std::to_string(out->entries().rbegin()->seq())));
                return;
            }
            *out->add_entries() = entry;
        }
    };
    const std::vector<int64_t> *seqs = nullptr;
    static const std::vector<int64_t> kNone;
    // The object id is tried first because it usually leaves fewer candidates than the type.
    // matches() still tests the other filters, so a type given together with an id counts. A
    // filter by user alone has no index and walks the whole log.
    if (!query.objectId.empty()) {
        const auto it = _auditByObjectId.find(query.objectId);
        seqs = it == _auditByObjectId.end() ? &kNone : &it->second;
    } else if (!query.objectType.empty()) {
        const auto it = _auditByType.find(query.objectType);
        seqs = it == _auditByType.end() ? &kNone : &it->second;
    }
    if (seqs) {
        // Skip straight to the cursor: seqs are ascending.
        const size_t count =
            size_t(std::lower_bound(seqs->begin(), seqs->end(), before) - seqs->begin());
        // For the numbers 2, 5, 9 and a bound of 5 the count is 1, so the walk starts at entry 2.
        walk([seqs](size_t i) { return (*seqs)[i]; }, count);
    } else {
        // Entry numbers are positions plus 1: a bound of 4 leaves the three entries 1 to 3. The
        // clamp covers the start without a token, where the bound is far above the log's size.
        const size_t count = size_t(std::clamp<int64_t>(before - 1, 0, int64_t(_audit.size())));
        walk([](size_t i) { return int64_t(i) + 1; }, count);
    }
    return Status::OK;
}

std::vector<std::string> Registry::tenantIds() const
{
    std::shared_lock lock(_mutex);
    std::vector<std::string> ids;
    ids.reserve(_tenants.size());
    for (const auto &[id, tenant] : _tenants)
        ids.push_back(id);
    return ids;
}

std::vector<std::string> Registry::relayIdsOf(const std::string &tenantId) const
{
    std::shared_lock lock(_mutex);
    const auto it = _relaysByTenant.find(tenantId);
    if (it == _relaysByTenant.end())
        return {};
    return {it->second.begin(), it->second.end()};
}

std::vector<std::string> Registry::gatewayIdsOf(const std::string &tenantId) const
{
    std::shared_lock lock(_mutex);
    std::vector<std::string> ids;
    if (const auto it = _gatewaysByTenant.find(tenantId); it != _gatewaysByTenant.end()) {
        for (const auto &[id, entry] : it->second)
            ids.push_back(id);
    }
    return ids;
}

// Makes it cheap to pick a gateway by number. Positions follow no sort order and change when a
// gateway is deleted. An index taken from gatewayCount() may be too high by the time of this call,
// since each takes the lock on its own; the answer is then nullopt.
std::optional<Registry::GatewayRef> Registry::gatewayAt(size_t index) const
{
    std::shared_lock lock(_mutex);
    if (index >= _gatewayIds.size())
        return std::nullopt;
    const auto it = _gateways.find(_gatewayIds[index]);
    if (it == _gateways.end())
        return std::nullopt;
    return GatewayRef{it->first, it->second.gateway.tenant()};
}

size_t Registry::gatewayCount() const
{
    std::shared_lock lock(_mutex);
    return _gateways.size();
}

size_t Registry::auditSize() const
{
    std::shared_lock lock(_mutex);
    return _audit.size();
}

// Takes the time from the clock given to the constructor, so whoever supplies the clock controls
// the times that changes and events carry.
void Registry::stamp(google::protobuf::Timestamp *at) const
{
    *at = google::protobuf::util::TimeUtil::NanosecondsToTimestamp(
        std::chrono::duration_cast<std::chrono::nanoseconds>(_clock().time_since_epoch()).count());
}

// Needs the exclusive lock. The next number is the log's size plus 1, and it goes to the end of
// both number lists, which keeps them ascending for the binary search in listAudit. An empty
// before or after text marks a creation or a deletion.
void Registry::appendAudit(const std::string &user, const std::string &action,
                           const std::string &objectType, const std::string &objectId,
                           const std::string &beforeJson, const std::string &afterJson)
{
    cv1::AuditEntry entry;
    const int64_t seq = int64_t(_audit.size()) + 1;
    entry.set_seq(seq);
    stamp(entry.mutable_time());
    entry.set_user(user);
    entry.set_action(action);
    entry.set_object_type(objectType);
    entry.set_object_id(objectId);
    entry.set_before_json(beforeJson);
    entry.set_after_json(afterJson);
    _auditByObjectId[objectId].push_back(seq);
    _auditByType[objectType].push_back(seq);
    _audit.push_back(std::move(entry));
}

void Registry::announce(cv1::ChangeEventKind kind, const std::string &objectType,
                        const std::string &objectId, int64_t version, const std::string &user)
{
    // The listener runs while the caller holds the registry exclusively, so events arrive in the
    // order of the changes. It must not call back into a method that takes the lock, as that would
    // wait for its own thread, and it should return quickly because readers are held up too.
    if (!_listener)
        return;
    cv1::ChangeEvent event;
    event.set_kind(kind);
    event.set_object_type(objectType);
    event.set_object_id(objectId);
    event.set_version(version);
    event.set_user(user);
    stamp(event.mutable_time());
    _listener(event);
}

// Whether a gateway counts in receivers_reporting. One that has never had live data does not
// count, and neither does a stopped one, whatever its live data says.
bool Registry::isReporting(const cv1::Gateway &gateway)
{
    return !gateway.stopped() && gateway.has_live() && gateway.live().connected() &&
           !gateway.live().off() && !gateway.live().stale();
}

// Derives the tenant's counts from the indexes, so call it after they are up to date. It needs the
// exclusive lock and does nothing for an unknown tenant.
void Registry::recountTenant(const std::string &tenantId)
{
    const auto it = _tenants.find(tenantId);
    if (it == _tenants.end())
        return;
    cv1::Tenant &tenant = it->second;
    const auto relays = _relaysByTenant.find(tenantId);
    const auto gateways = _gatewaysByTenant.find(tenantId);
    tenant.set_relay_count(relays == _relaysByTenant.end() ? 0 : int32_t(relays->second.size()));
    int32_t registered = 0, stopped = 0, reporting = 0;
    if (gateways != _gatewaysByTenant.end()) {
        for (const auto &[id, entry] : gateways->second) {
            ++registered;
            if (entry->gateway.stopped())
                ++stopped;
            else if (isReporting(entry->gateway))
                ++reporting;
        }
    }
    tenant.set_gateway_count(registered);
    cv1::TenantLive *live = tenant.mutable_live();
    live->set_gateways_registered(registered);
    live->set_gateways_stopped(stopped);
    live->set_receivers_reporting(reporting);
    stamp(live->mutable_as_of());
    // Raises the registry's version but not the tenant's own, since no user edited the record. The
    // event therefore carries the tenant's unchanged version and "live" as its user.
    ++_version;
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", tenantId, tenant.version(), "live");
}

// The callback runs under the exclusive lock and must not call the registry. The time is set after
// it, so it cannot leave an old one behind. An unknown tenant returns false and changes nothing.
bool Registry::updateTenantLive(const std::string &tenantId,
                                const std::function<void(cv1::TenantLive &)> &change)
{
    std::unique_lock lock(_mutex);
    const auto it = _tenants.find(tenantId);
    if (it == _tenants.end())
        return false;
    cv1::TenantLive *live = it->second.mutable_live();
    change(*live);
    stamp(live->mutable_as_of());
    ++_version;
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", tenantId, it->second.version(), "live");
    return true;
}

// Changes one gateway's live data but announces its tenant, whose figures watchers see move.
// Neither the indexes nor the haystack use live data, so they need no update.
bool Registry::updateGatewayLive(const std::string &gatewayId,
                                 const std::function<void(cv1::GatewayLive &)> &change)
{
    std::unique_lock lock(_mutex);
    const auto it = _gateways.find(gatewayId);
    if (it == _gateways.end())
        return false;
    cv1::Gateway &gateway = it->second.gateway;
    // Read before the change so that the difference can be applied: with 40 reporting, a gateway
    // that drops out gives 40 + 0 - 1 = 39, and one that stays in gives 40 + 1 - 1.
    const bool wasReporting = isReporting(gateway);
    change(*gateway.mutable_live());
    stamp(gateway.mutable_live()->mutable_as_of());
    // A live change moves only the reporting figure, by at most one: recounting would walk
    // every gateway of the tenant, thousands for the biggest, at storm rates.
    const auto tenant = _tenants.find(gateway.tenant());
    if (tenant == _tenants.end())
        return true;
    cv1::TenantLive *live = tenant->second.mutable_live();
    live->set_receivers_reporting(live->receivers_reporting() + int(isReporting(gateway)) -
                                  int(wasReporting));
    stamp(live->mutable_as_of());
    ++_version;
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", tenant->first, tenant->second.version(),
             "live");
    return true;
}

bool Registry::editTenant(const std::string &id, const std::string &user,
                          const std::function<void(cv1::Tenant &)> &change)
{
    std::unique_lock lock(_mutex);
    const auto it = _tenants.find(id);
    if (it == _tenants.end())
        return false;
    cv1::Tenant &tenant = it->second;
    // Taken before the callback runs, because the record is changed in place and the old values
    // are gone afterwards.
    const std::string before = auditJson(tenant);
    change(tenant);
    // The callback gets the whole message and may overwrite any field. The id is put back because
    // it is the key in _tenants, and version, time and user are set after the callback so that
    // they describe this edit.
    tenant.set_id(id);
    tenant.set_version(++_version);
    stamp(tenant.mutable_updated_at());
    tenant.set_updated_by(user);
    appendAudit(user, "update", "tenant", id, before, auditJson(tenant));
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "tenant", id, tenant.version(), user);
    return true;
}

bool Registry::editRelay(const std::string &id, const std::string &user,
                         const std::function<void(cv1::Relay &)> &change)
{
    std::unique_lock lock(_mutex);
    const auto it = _relays.find(id);
    if (it == _relays.end())
        return false;
    cv1::Relay &relay = it->second;
    const std::string before = auditJson(relay);
    // Kept in order to be put back: _relaysByTenant files the relay under this tenant, and an edit
    // does not touch that index.
    const std::string tenant = relay.tenant();
    change(relay);
    relay.set_id(id);
    relay.set_tenant(tenant); // moving a relay is not an edit
    relay.set_version(++_version);
    stamp(relay.mutable_updated_at());
    relay.set_updated_by(user);
    appendAudit(user, "update", "relay", id, before, auditJson(relay));
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "relay", id, relay.version(), user);
    return true;
}

bool Registry::editGateway(const std::string &id, const std::string &user,
                           const std::function<void(cv1::Gateway &)> &change)
{
    std::unique_lock lock(_mutex);
    const auto it = _gateways.find(id);
    if (it == _gateways.end())
        return false;
    GatewayEntry &entry = it->second;
    const std::string before = auditJson(entry.gateway);
    const bool wasStopped = entry.gateway.stopped();
    // Taken out of the indexes first and put back once the callback is done and tenant and relay
    // are restored, so the entry is filed under keys that match it.
    unindexGateway(entry);
    const std::string tenant = entry.gateway.tenant();
    const std::string relay = entry.gateway.relay();
    change(entry.gateway);
    entry.gateway.set_id(id);
    entry.gateway.set_tenant(tenant); // ownership changes go through moveGateway
    entry.gateway.set_relay(relay);
    entry.gateway.set_version(++_version);
    stamp(entry.gateway.mutable_updated_at());
    entry.gateway.set_updated_by(user);
    // An edit may change the host or relay address that searches look at, so the haystack is built
    // again before the text index is.
    entry.haystack = haystackOf(entry.gateway);
    indexGateway(entry);
    appendAudit(user, "update", "gateway", id, before, auditJson(entry.gateway));
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "gateway", id, entry.gateway.version(), user);
    // Flipping stopped alters the tenant's stopped and reporting counts; other edits skip the walk
    // over its gateways. The recount raises the version once more: from 10 the gateway gets 11 and
    // the registry ends at 12.
    if (wasStopped != entry.gateway.stopped())
        recountTenant(tenant);
    return true;
}

bool Registry::createRelay(cv1::Relay relay, const std::string &user)
{
    std::unique_lock lock(_mutex);
    // An empty or used id or an unknown tenant is refused before anything changes, so a failed
    // call leaves no gap in the versions and no audit entry.
    if (relay.id().empty() || _relays.count(relay.id()) || !_tenants.count(relay.tenant()))
        return false;
    relay.set_version(++_version);
    stamp(relay.mutable_updated_at());
    relay.set_updated_by(user);
    // Both are copied because the relay is moved into the map below and they are needed after
    // that.
    const std::string id = relay.id();
    const std::string tenant = relay.tenant();
    _relaysByTenant[tenant].insert(id);
    const cv1::Relay &stored = _relays.emplace(id, std::move(relay)).first->second;
    appendAudit(user, "create", "relay", id, "", auditJson(stored));
    announce(cv1::CHANGE_EVENT_KIND_CREATED, "relay", id, stored.version(), user);
    recountTenant(tenant);
    return true;
}

bool Registry::deleteRelay(const std::string &id, const std::string &user)
{
    std::unique_lock lock(_mutex);
    const auto it = _relays.find(id);
    if (it == _relays.end())
        return false;
    // A relay with gateways stays, or they would name a relay that is gone. The inner map may
    // remain, empty, after its last gateway left, so finding the key is not enough.
    if (const auto gateways = _gatewaysByRelay.find(id);
        gateways != _gatewaysByRelay.end() && !gateways->second.empty())
        return false;
    const std::string tenant = it->second.tenant();
    const std::string before = auditJson(it->second);
    _relaysByTenant[tenant].erase(id);
    _relays.erase(it);
    // The record and its version are gone, so the deletion gets a number of its own for the event.
    const int64_t version = ++_version;
    appendAudit(user, "delete", "relay", id, before, "");
    announce(cv1::CHANGE_EVENT_KIND_DELETED, "relay", id, version, user);
    recountTenant(tenant);
    return true;
}

bool Registry::createGateway(cv1::Gateway gateway, const std::string &user)
{
    std::unique_lock lock(_mutex);
    const auto relay = _relays.find(gateway.relay());
    if (gateway.id().empty() || _gateways.count(gateway.id()) || relay == _relays.end())
        return false;
    // The tenant comes from the relay, whatever the caller set, so a gateway and its relay belong
    // to the same tenant.
    gateway.set_tenant(relay->second.tenant());
    gateway.set_version(++_version);
    stamp(gateway.mutable_updated_at());
    gateway.set_updated_by(user);
    const std::string id = gateway.id();
    GatewayEntry entry{std::move(gateway), {}};
    entry.haystack = haystackOf(entry.gateway);
    // Stored first and indexed second, because the indexes keep the address of the entry in the
    // map.
    const GatewayEntry &stored = _gateways.emplace(id, std::move(entry)).first->second;
    indexGateway(stored);
    appendAudit(user, "create", "gateway", id, "", auditJson(stored.gateway));
    announce(cv1::CHANGE_EVENT_KIND_CREATED, "gateway", id, stored.gateway.version(), user);
    recountTenant(stored.gateway.tenant());
    return true;
}

bool Registry::deleteGateway(const std::string &id, const std::string &user)
{
    std::unique_lock lock(_mutex);
    const auto it = _gateways.find(id);
    if (it == _gateways.end())
        return false;
    const std::string tenant = it->second.gateway.tenant();
    const std::string before = auditJson(it->second.gateway);
    // Has to run before the erase: it reads tenant and relay from the entry, and the indexes must
    // not keep pointers to a destroyed one. It also marks the text index dirty, so the next search
    // drops its pointer.
    unindexGateway(it->second);
    forgetGateway(id);
    _gateways.erase(it);
    const int64_t version = ++_version;
    appendAudit(user, "delete", "gateway", id, before, "");
    announce(cv1::CHANGE_EVENT_KIND_DELETED, "gateway", id, version, user);
    recountTenant(tenant);
    return true;
}

bool Registry::moveGateway(const std::string &id, const std::string &relayId,
                           const std::string &user)
{
    std::unique_lock lock(_mutex);
    const auto it = _gateways.find(id);
    const auto relay = _relays.find(relayId);
    if (it == _gateways.end() || relay == _relays.end())
        return false;
    GatewayEntry &entry = it->second;
    const std::string before = auditJson(entry.gateway);
    const std::string oldTenant = entry.gateway.tenant();
    unindexGateway(entry);
    // Relay, tenant and address change together, while the entry is out of the indexes. A relay
    // with host "r2" and downstream port 7000 gives the address "r2:7000", which is also
    // searchable text, so the haystack is renewed below.
    entry.gateway.set_relay(relayId);
    entry.gateway.set_tenant(relay->second.tenant());
    entry.gateway.set_relay_addr(relay->second.host() + ":" +
                                 std::to_string(relay->second.downstream_port()));
    entry.gateway.set_version(++_version);
    stamp(entry.gateway.mutable_updated_at());
    entry.gateway.set_updated_by(user);
    entry.haystack = haystackOf(entry.gateway);
    indexGateway(entry);
    // The audit log calls this "move", while watchers get an ordinary UPDATED event. A move to the
    // relay the gateway already has is logged and versioned as well.
    appendAudit(user, "move", "gateway", id, before, auditJson(entry.gateway));
    announce(cv1::CHANGE_EVENT_KIND_UPDATED, "gateway", id, entry.gateway.version(), user);
    // Both tenants' counts change when the gateway crosses over. A move within one tenant recounts
    // it once.
    recountTenant(oldTenant);
    if (oldTenant != entry.gateway.tenant())
        recountTenant(entry.gateway.tenant());
    return true;
}

} // namespace devserver
