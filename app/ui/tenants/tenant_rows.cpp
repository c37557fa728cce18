/*
 * Turns the store's tenants into compact rows with lower-cased search text and sort keys, and
 * answers the table's questions about filtering, order and health from them. update() brings in a
 * new list, patching rows in place when the tenants kept their positions and otherwise rebuilding
 * while reusing unchanged rows. setQuery() only decides which rows are shown; the sorted orders
 * cover the hidden rows too, so order() can filter a kept order instead of sorting again. Row
 * indexes tie the parallel vectors together, so the tenants, entries, shown flags and cached
 * orders have to change in step. Orders and health texts are made on first use, inside const
 * methods, through mutable members.
 */
#include "app/ui/tenants/tenant_rows.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// Separates the fields in an entry's search text. It is one UTF-16 unit, which is why the offsets
// in Entry::text() add 1 per field.
constexpr QChar kFieldBreak = QLatin1Char('\n');

// Appends the text lower-cased; returns how many UTF-16 units that added. Most ids and names
// are ASCII: lowered byte by byte, without Unicode's case tables.
qsizetype appendLower(QString &out, const std::string &text)
{
    const qsizetype before = out.size();
    for (const char c : text) {
        // This loop only scans, so nothing has been appended yet when a non-ASCII byte sends the
        // whole text through Qt's lower-casing. The length is then measured, since UTF-8 bytes and
        // UTF-16 units differ in number.
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.append(QString::fromStdString(text).toLower());
            return out.size() - before;
        }
    }
    out.resize(before + qsizetype(text.size()));
    // The pointer is taken after resize(), which may move the buffer.
    QChar *to = out.data() + before;
    for (const char c : text)
        *to++ = QChar(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return qsizetype(text.size());
}

QString lower(const std::string &text)
{
    QString out;
    appendLower(out, text);
    return out;
}

// As std::u16string_view::compare (UTF-16 code units, a prefix first), four units at a time
// until they differ: ids and names of one family share long beginnings, and a sort of 100,000
// spends its time there.
int compareUnits(std::u16string_view a, std::u16string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Copied with memcpy because the text is only guaranteed the alignment of a 16-bit unit,
        // not of a 64-bit integer.
        quint64 x = 0;
        quint64 y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        // Only equality is taken from the blocks: which integer is larger would depend on the
        // machine's byte order. Leaving with i at the start of the differing block lets the loop
        // below find the exact unit, as it does for the last one to three units.
        if (x != y)
            break;
    }
    for (; i < n; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// An unset stamp becomes all zeros, so two unset stamps compare equal.
TenantRows::Live::Stamp stampOf(bool set, const google::protobuf::Timestamp &t)
{
    return set ? TenantRows::Live::Stamp{true, t.seconds(), t.nanos()} : TenantRows::Live::Stamp{};
}

// Sets the stamp's field only when the stamp is set: asking for the field creates it.
void writeStamp(const TenantRows::Live::Stamp &stamp, cv1::TenantLive &live,
                google::protobuf::Timestamp *(cv1::TenantLive::*field)())
{
    if (!stamp.set)
        return;
    google::protobuf::Timestamp *t = (live.*field)();
    t->set_seconds(stamp.seconds);
    t->set_nanos(stamp.nanos);
}

} // namespace

TenantRows::Live TenantRows::Live::of(const cv1::TenantLive &l)
{
    Live v;
    v.stale = l.stale();
    v.off = l.off();
    v.relay = int(l.relay());
    v.receiversReporting = l.receivers_reporting();
    v.refusals = l.refusals();
    v.hubReceiversKnown = l.hub_receivers_known();
    v.hubReceiversUp = l.hub_receivers_up();
    v.gatewaysRegistered = l.gateways_registered();
    v.gatewaysStopped = l.gateways_stopped();
    v.staleSince = stampOf(l.has_stale_since(), l.stale_since());
    v.lastSeen = stampOf(l.has_last_seen(), l.last_seen());
    v.asOf = stampOf(l.has_as_of(), l.as_of());
    return v;
}

// The reverse of of(). A field added to Live has to be handled in both, or tenant() would hand out
// messages that lack it.
void TenantRows::Live::writeTo(cv1::TenantLive &l) const
{
    l.set_stale(stale);
    l.set_off(off);
    l.set_relay(cv1::RelayLiveState(relay));
    l.set_receivers_reporting(receiversReporting);
    l.set_refusals(refusals);
    l.set_hub_receivers_known(hubReceiversKnown);
    l.set_hub_receivers_up(hubReceiversUp);
    l.set_gateways_registered(gatewaysRegistered);
    l.set_gateways_stopped(gatewaysStopped);
    writeStamp(staleSince, l, &cv1::TenantLive::mutable_stale_since);
    writeStamp(lastSeen, l, &cv1::TenantLive::mutable_last_seen);
    writeStamp(asOf, l, &cv1::TenantLive::mutable_as_of);
}

QList<cv1::Tenant> filterTenants(const QList<cv1::Tenant> &tenants, const QString &query)
{
    // The fields are lower-cased the same way below, so the match ignores case. Each is searched
    // by itself, so a query cannot match across two of them.
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return tenants;
    QList<cv1::Tenant> result;
    for (const cv1::Tenant &t : tenants) {
        if (lower(t.id()).contains(q) || lower(t.name()).contains(q) ||
            lower(t.status()).contains(q) || lower(t.region()).contains(q) ||
            lower(t.cert_cn()).contains(q))
            result.append(t);
    }
    return result;
}

QString TenantRows::healthSortKey(const std::string &id, HealthKind kind)
{
    // The kind is padded to two digits so that the text sorts like the number: kind 5 gives "05",
    // which comes before "12".
    return QString::number(int(healthLevel(kind))) +
           QStringLiteral("%1").arg(int(kind), 2, 10, QLatin1Char('0')) +
           QString::fromStdString(id);
}

// The view points into the haystack, so it must not outlive the entry or a change of that string.
// With id "acme" and name "Beta" the haystack starts "acme\nbeta\n": the name begins at 4 + 1 = 5
// and the status at 5 + 4 + 1 = 10. The lengths are those of the lowered text, not of the
// original.
std::u16string_view TenantRows::Entry::text(int column) const
{
    const auto *all = reinterpret_cast<const char16_t *>(haystack.utf16());
    switch (column) {
    case idColumn:
        return {all, size_t(idLength)};
    case nameColumn:
        return {all + idLength + 1, size_t(nameLength)};
    case statusColumn:
        return {all + idLength + 1 + nameLength + 1, size_t(statusLength)};
    default:
        return {};
    }
}

// The reference points into the entry, so it must not be kept across update(), which may replace
// the entry.
const Health &TenantRows::health(int index) const
{
    const Entry &e = _entries[size_t(index)];
    if (!e.healthTexts) {
        // Made when first drawn: sorting by health needs only the kind.
        e.health = tenantHealth(tenant(index));
        e.healthTexts = true;
        // Remembers the tick of this label, so the check below does not make it a second time at
        // once.
        e.healthTick = AgeClock::ticks();
    }
    // Only a stale verdict with a known start has a label that ages. Within one tick, repeated
    // drawing reuses the label.
    if (e.staleSinceMs >= 0) {
        const quint64 tick = AgeClock::ticks();
        if (e.healthTick != tick) {
            e.health.label =
                staleSinceLabel(QDateTime::fromMSecsSinceEpoch(e.staleSinceMs, Qt::UTC));
            e.healthTick = tick;
        }
    }
    return e.health;
}

void TenantRows::_judge(const cv1::Tenant &tenant, Entry &e)
{
    // Replaces the whole verdict with the bare kind and clears the flag, so health() makes the
    // texts again for this version of the tenant. Without the reset, an entry copied by
    // _prepareAgain() would go on showing the old texts.
    e.health = {tenantHealthKind(tenant), {}, {}};
    e.healthTexts = false;
    // Rank 2 and kind 7 give 207, the same digits as in healthSortKey(). The rank stays decisive
    // as long as kinds are below 100.
    e.healthOrder = int(healthLevel(e.health.kind)) * 100 + int(e.health.kind);
    const cv1::TenantLive &live = tenant.live();
    // Milliseconds since the epoch: 12 s and 345,678,901 ns give 12,000 + 345 = 12,345.
    e.staleSinceMs =
        e.health.kind == HealthKind::stale && live.has_stale_since()
            ? live.stale_since().seconds() * 1000 + live.stale_since().nanos() / 1'000'000
            : -1;
}

int TenantRows::visiblePosition(int index) const
{
    if (index < 0 || index >= size() || !_shown[size_t(index)])
        return -1;
    // With nothing hidden, _visible holds 0, 1, 2 and so on, so the index is its own position.
    if (_visible.size() == _entries.size())
        return index;
    // _visible is in ascending order, and the check of _shown above ensures that the index is in
    // it. With {2, 5, 9}, index 5 is at position 1.
    return int(std::lower_bound(_visible.begin(), _visible.end(), index) - _visible.begin());
}

TenantRows::Listed TenantRows::_listedOf(const cv1::Tenant &tenant)
{
    Listed l;
    l.id = tenant.id();
    l.name = tenant.name();
    l.status = tenant.status();
    l.region = tenant.region();
    l.certCn = tenant.cert_cn();
    l.relays = tenant.relay_count();
    l.gateways = tenant.gateway_count();
    l.hasLive = tenant.has_live();
    if (l.hasLive)
        l.live = Live::of(tenant.live());
    return l;
}

cv1::Tenant TenantRows::tenant(int index) const
{
    const Listed &l = _tenants[size_t(index)];
    cv1::Tenant t;
    t.set_id(l.id);
    t.set_name(l.name);
    t.set_status(l.status);
    t.set_region(l.region);
    t.set_cert_cn(l.certCn);
    t.set_relay_count(l.relays);
    t.set_gateway_count(l.gateways);
    // mutable_live() creates the field, so calling it for a tenant without live state would make
    // has_live() true.
    if (l.hasLive)
        l.live.writeTo(*t.mutable_live());
    return t;
}

// Decides whether update() may keep a row untouched. A field that the list starts to show, search
// or sort by must be compared here, or its changes would be missed.
bool TenantRows::_same(const Listed &a, const cv1::Tenant &b)
{
    return a.id == b.id() && a.name == b.name() && a.status == b.status() &&
           a.region == b.region() && a.certCn == b.cert_cn() && a.relays == b.relay_count() &&
           a.gateways == b.gateway_count() && a.hasLive == b.has_live() &&
           a.live == Live::of(b.live());
}

bool TenantRows::sameInList(const cv1::Tenant &a, const cv1::Tenant &b)
{
    return _same(_listedOf(a), b);
}

TenantRows::Entry TenantRows::_prepare(const cv1::Tenant &tenant)
{
    Entry e;
    e.id = QString::fromStdString(tenant.id());
    _judge(tenant, e);
    // One string for all five fields: no string of its own for each.
    e.haystack.reserve(qsizetype(tenant.id().size() + tenant.name().size() +
                                 tenant.status().size() + tenant.region().size() +
                                 tenant.cert_cn().size() + 4));
    // The order of these appends is the layout that Entry::text() relies on. The lengths of region
    // and certificate name are not kept, since they are searched but never serve as a column's
    // key.
    e.idLength = int(appendLower(e.haystack, tenant.id()));
    e.haystack.append(kFieldBreak);
    e.nameLength = int(appendLower(e.haystack, tenant.name()));
    e.haystack.append(kFieldBreak);
    e.statusLength = int(appendLower(e.haystack, tenant.status()));
    e.haystack.append(kFieldBreak);
    appendLower(e.haystack, tenant.region());
    e.haystack.append(kFieldBreak);
    appendLower(e.haystack, tenant.cert_cn());
    e.relays = tenant.relay_count();
    e.gateways = tenant.gateway_count();
    return e;
}

// A strict order in which no two different rows are equal, thanks to the index at the end. It must
// agree with the sort in _sorted() and with _sameKey(), because update() merges into orders made
// there.
bool TenantRows::_less(int column, int a, int b) const
{
    const Entry &x = _entries[size_t(a)];
    const Entry &y = _entries[size_t(b)];
    int c = 0;
    if (column == relaysColumn)
        c = x.relays < y.relays ? -1 : (x.relays > y.relays ? 1 : 0);
    else if (column == gatewaysColumn)
        c = x.gateways < y.gateways ? -1 : (x.gateways > y.gateways ? 1 : 0);
    else if (column == healthColumn)
        c = x.healthOrder != y.healthOrder ? (x.healthOrder < y.healthOrder ? -1 : 1)
                                           : compareUnits(x.text(idColumn), y.text(idColumn));
    else
        c = compareUnits(x.text(column), y.text(column));
    return c != 0 ? c < 0 : a < b; // equal keys keep the store's order
}

bool TenantRows::_matches(const Entry &entry) const
{
    if (_query.isEmpty())
        return true;
    if (!_query.contains(kFieldBreak))
        return entry.haystack.contains(_query);
    // A query with a line break must not match across two fields.
    const auto fields = QStringView(entry.haystack).split(kFieldBreak);
    return std::any_of(fields.begin(), fields.end(),
                       [this](QStringView f) { return f.contains(_query); });
}

// Rebuilds _shown and _visible together. Going through the rows by index leaves _visible
// ascending, which visiblePosition() needs for its binary search.
void TenantRows::_filterAll()
{
    const int n = size();
    _shown.assign(size_t(n), 0);
    _visible.clear();
    _visible.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        if (_matches(_entries[size_t(i)])) {
            _shown[size_t(i)] = 1;
            _visible.push_back(i);
        }
    }
}

TenantRows::Entry TenantRows::_prepareAgain(const cv1::Tenant &tenant, const Listed &was,
                                            const Entry &before)
{
    // A live change, the common case, leaves every text but the health's as it was.
    if (tenant.id() != was.id || tenant.name() != was.name || tenant.status() != was.status ||
        tenant.region() != was.region || tenant.cert_cn() != was.certCn)
        return _prepare(tenant);
    // The copy brings along the id, haystack and lengths. What depends on the live state or the
    // counts is set again below.
    Entry e = before;
    _judge(tenant, e);
    e.relays = tenant.relay_count();
    e.gateways = tenant.gateway_count();
    return e;
}

// Tells whether a changed tenant may stay where it is in a column's order. Its index is the same
// too, so an equal key means an equal place.
bool TenantRows::_sameKey(int column, const Entry &a, const Entry &b)
{
    if (column == relaysColumn)
        return a.relays == b.relays;
    if (column == gatewaysColumn)
        return a.gateways == b.gateways;
    if (column == healthColumn)
        return a.healthOrder == b.healthOrder && a.text(idColumn) == b.text(idColumn);
    return a.text(column) == b.text(column);
}

TenantRows::Change TenantRows::update(const QList<cv1::Tenant> &tenants,
                                      const std::vector<qsizetype> *replaced)
{
    // The rows keep their own copies of what they show rather than the store's list: a store
    // never changes a list it handed out, so holding it would make each of its next writes
    // copy every tenant.
    const qsizetype n = tenants.size();
    // In-place patching needs the same number of rows with the same id at each index. Without
    // `replaced` every id is compared; with it, only the range is checked here and the ids of the
    // named rows further down. An index out of range leads to the rebuild.
    bool samePlaces = n == qsizetype(_tenants.size()) && qsizetype(_entries.size()) == n;
    if (replaced) {
        for (const qsizetype i : *replaced)
            samePlaces = samePlaces && i >= 0 && i < n;
    } else {
        for (qsizetype i = 0; samePlaces && i < n; ++i)
            samePlaces = tenants[i].id() == _tenants[size_t(i)].id;
    }

    if (samePlaces) {
        // The common live case: some tenants were replaced where they stood.
        std::vector<int> changed;
        if (replaced) {
            // Duplicates are dropped because a row listed twice would also be merged twice into
            // the sorted orders.
            std::vector<qsizetype> rows = *replaced;
            std::sort(rows.begin(), rows.end());
            rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
            for (const qsizetype i : rows) {
                // A row replaced by another id means the places moved after all.
                if (tenants[i].id() != _tenants[size_t(i)].id)
                    return update(tenants);
                if (!_same(_tenants[size_t(i)], tenants[i]))
                    changed.push_back(int(i));
            }
        } else {
            for (qsizetype i = 0; i < n; ++i) {
                if (!_same(_tenants[size_t(i)], tenants[i]))
                    changed.push_back(int(i));
            }
        }
        if (changed.empty())
            return {};
        // The old entries, parallel to `changed`, are kept to compare sort keys before and after.
        std::vector<Entry> before;
        before.reserve(changed.size());
        for (const int i : changed) {
            // Has to run before the row is overwritten below, because it compares the tenant with
            // the old row to see whether the texts can be reused.
            Entry entry = _prepareAgain(tenants[i], _tenants[size_t(i)], _entries[size_t(i)]);
            before.push_back(std::exchange(_entries[size_t(i)], std::move(entry)));
            _tenants[size_t(i)] = _listedOf(tenants[i]);
        }
        // Per sorted column, only the tenants whose key changed move.
        std::vector<char> mark(size_t(n), 0);
        std::vector<int> moved;
        for (int c = 0; c < columnCount; ++c) {
            // A column that nobody has sorted by yet has nothing to patch; _sorted() will build it
            // from the new entries.
            if (!_order[size_t(c)])
                continue;
            moved.clear();
            for (size_t k = 0; k < changed.size(); ++k) {
                if (!_sameKey(c, before[k], _entries[size_t(changed[k])]))
                    moved.push_back(changed[k]);
            }
            if (moved.empty())
                continue;
            for (const int i : moved)
                mark[size_t(i)] = 1;
            std::vector<int> &all = *_order[size_t(c)];
            // Takes the moved rows out, sorts just those and merges them back. With order {3, 0,
            // 2, 1} and row 0 moved, the rest {3, 2, 1} is still sorted, and row 0 is put in at
            // its new place. The cost is one pass over the rows plus a small sort.
            std::vector<int> rest;
            rest.reserve(all.size());
            for (const int i : all) {
                if (!mark[size_t(i)])
                    rest.push_back(i);
            }
            // Cleared for the next column, which may have other moved rows.
            for (const int i : moved)
                mark[size_t(i)] = 0;
            // Compares through _entries, which already hold the new keys.
            const auto less = [this, c](int a, int b) { return _less(c, a, b); };
            std::sort(moved.begin(), moved.end(), less);
            all.clear();
            std::merge(rest.begin(), rest.end(), moved.begin(), moved.end(),
                       std::back_inserter(all), less);
        }
        bool visibleChanged = false;
        for (const int i : changed) {
            const char now = _matches(_entries[size_t(i)]) ? 1 : 0;
            // _shown still tells the state before the change, so a difference means that a tenant
            // has entered or left the search result.
            visibleChanged = visibleChanged || now != _shown[size_t(i)];
        }
        if (visibleChanged)
            _filterAll();
        const int prepared = int(changed.size());
        return {prepared, false, visibleChanged, std::move(changed)};
    }

    // Tenants were added, removed or moved: index the rows again, keeping what is prepared.
    std::unordered_map<std::string_view, int> before;
    before.reserve(_tenants.size());
    for (size_t i = 0; i < _tenants.size(); ++i)
        before.emplace(std::string_view(_tenants[i].id), int(i));
    // Which row each tenant takes over, decided before any row moves: the index is keyed by
    // views of the rows' own ids.
    std::vector<char> taken(_entries.size(), 0);
    std::vector<int> from(size_t(n), -1);
    for (qsizetype i = 0; i < n; ++i) {
        const auto it = before.find(std::string_view(tenants[i].id()));
        // A row can be handed over only once, since it is moved from below. A second tenant with
        // the same id, or one whose listed fields changed, is prepared afresh.
        if (it != before.end() && !taken[size_t(it->second)] &&
            _same(_tenants[size_t(it->second)], tenants[i])) {
            taken[size_t(it->second)] = 1;
            from[size_t(i)] = it->second;
        }
    }
    std::vector<Entry> entries;
    std::vector<Listed> kept;
    entries.reserve(size_t(n));
    kept.reserve(size_t(n));
    int prepared = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (const int k = from[size_t(i)]; k >= 0) {
            // From here on the keys of `before` may point at moved strings, so the map must not be
            // used again.
            entries.push_back(std::move(_entries[size_t(k)]));
            kept.push_back(std::move(_tenants[size_t(k)]));
        } else {
            kept.push_back(_listedOf(tenants[i]));
            entries.push_back(_prepare(tenants[i]));
            ++prepared;
        }
    }
    _tenants = std::move(kept);
    _entries = std::move(entries);
    // The cached orders hold row indexes, which now stand for other tenants.
    for (auto &o : _order)
        o.reset();
    _filterAll();
    // `changed` stays empty, as old indexes mean nothing after a rebuild.
    return {prepared, true, true, {}};
}

// Returns true for every query that differs from the last after trimming and lower-casing, even if
// the same rows stay shown.
bool TenantRows::setQuery(const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q == _query)
        return false;
    // A text that contains "acm" also contains "ac", so going from "ac" to "acm" can only hide
    // rows. After an empty query, or when letters are removed, every row is tested again.
    const bool narrower = !_query.isEmpty() && q.contains(_query);
    _query = q;
    if (!narrower) {
        _filterAll();
        return true;
    }
    // Typing on: only the rows still shown can match.
    std::vector<int> kept;
    kept.reserve(_visible.size());
    for (const int i : _visible) {
        if (_matches(_entries[size_t(i)]))
            kept.push_back(i);
        else
            _shown[size_t(i)] = 0;
    }
    _visible = std::move(kept);
    return true;
}

// Sorts every row, hidden ones included, so the result survives a change of the query. The
// reference is good until update() patches or drops the order.
const std::vector<int> &TenantRows::_sorted(int column) const
{
    auto &slot = _order[size_t(column)];
    if (slot)
        return *slot;
    const size_t n = _entries.size();
    std::vector<int> all(n);
    if (column == relaysColumn || column == gatewaysColumn) {
        // Pairs compare by count, then by index, so equal counts keep the store's order without a
        // stable sort.
        std::vector<std::pair<int, int>> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = {column == relaysColumn ? _entries[i].relays : _entries[i].gateways, int(i)};
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < n; ++i)
            all[i] = keys[i].second;
    } else {
        // The keys side by side, compared as UTF-16 code units: no detour through the entries.
        // The health column's key is its order digits, then the id.
        struct Key
        {
            int order;
            std::u16string_view text;
            int index;
        };
        const bool health = column == healthColumn;
        std::vector<Key> keys(n);
        for (size_t i = 0; i < n; ++i) {
            const Entry &e = _entries[i];
            // Text columns get the same order number 0 for each row, which leaves the decision to
            // the text. The views stay valid because no entry changes during the sort.
            keys[i] = {health ? e.healthOrder : 0, e.text(health ? int(idColumn) : column), int(i)};
        }
        std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
            if (a.order != b.order)
                return a.order < b.order;
            const int c = compareUnits(a.text, b.text);
            return c != 0 ? c < 0 : a.index < b.index;
        });
        for (size_t i = 0; i < n; ++i)
            all[i] = keys[i].index;
    }
    slot = std::move(all);
    return *slot;
}

// Does one column per call, so the work can be spread out. The call that makes the last order
// still returns true; the next one returns false.
bool TenantRows::prepareNextOrder()
{
    for (int c = 0; c < columnCount; ++c) {
        if (!_order[size_t(c)]) {
            (void)_sorted(c);
            return true;
        }
    }
    return false;
}

std::vector<int> TenantRows::order(int column, bool ascending) const
{
    const std::vector<int> &all = _sorted(column);
    const bool everyRow = _visible.size() == _entries.size();
    std::vector<int> position;
    if (!everyRow) {
        // Translates a row index into its position in _visible. With _visible {2, 5} and the
        // sorted rows {5, 0, 2}, row 5 gives 1, row 0 is skipped and row 2 gives 0, so the result
        // is {1, 0}.
        position.assign(_entries.size(), -1);
        for (size_t v = 0; v < _visible.size(); ++v)
            position[size_t(_visible[v])] = int(v);
    }
    std::vector<int> result;
    result.reserve(_visible.size());
    const auto take = [&](int i) {
        if (everyRow)
            result.push_back(i);
        else if (_shown[size_t(i)])
            result.push_back(position[size_t(i)]);
    };
    if (ascending) {
        for (const int i : all)
            take(i);
    } else {
        // Descending is the kept order read backwards, so rows with equal keys also come out in
        // reverse store order.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            take(*it);
    }
    return result;
}
