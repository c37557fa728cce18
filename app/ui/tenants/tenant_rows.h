#pragma once

#include "app/api/tenant_api.h"
#include "app/state/health.h"

#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The tenants list prepared for the table. Holds, per tenant, a compact copy of what the list
// shows and what the table needs again and again: its health verdict, the lower-cased text a
// search looks in and the prepared sort keys.
// A store change recomputes them only for the tenants that changed; the sorted order of each
// column already asked for is patched for those tenants instead of sorted again.
class TenantRows
{
public:
    // The columns, in table order.
    enum Column
    {
        healthColumn,
        idColumn,
        nameColumn,
        statusColumn,
        relaysColumn,
        gatewaysColumn,
        columnCount
    };

    // What update() did: how many tenants were prepared again, whether the list was rebuilt
    // from scratch (tenants added, removed or moved) or the search now shows other tenants,
    // and otherwise which tenants changed in place.
    struct Change
    {
        int prepared = 0;
        bool rebuilt = false;
        bool visibleChanged = false;
        std::vector<int> changed; // indexes of tenants replaced in place
        bool any() const { return prepared > 0 || rebuilt || visibleChanged; }
    };

    // Takes the store's current list. Cheap when it is the list already held. `replaced`, when
    // given, names the only rows that may have changed since the last update (the list kept its
    // places): the others are not compared.
    Change update(const QList<cv1::Tenant> &tenants,
                  const std::vector<qsizetype> *replaced = nullptr);
    // Sets the search (trimmed, lower-cased here); returns whether the visible rows changed.
    bool setQuery(const QString &query);

    int size() const { return int(_entries.size()); }
    // Indexes of the tenants that match the search, in the store's order.
    const std::vector<int> &visible() const { return _visible; }
    // The tenant's position in visible(), or -1 when the search hides it.
    int visiblePosition(int index) const;
    // Sorts by the next column not sorted by yet, so that a later header click only walks the
    // kept order; returns false when every column has its order.
    bool prepareNextOrder();
    // The visible tenants in the order of a column's sort: indexes into visible().
    std::vector<int> order(int column, bool ascending) const;

    // The fields of a tenant that the list shows, searches and sorts by. Far smaller than the
    // whole message, most of which the list never shows.
    // The live state as plain values: a copy costs no allocation.
    struct Live
    {
        struct Stamp
        {
            bool set = false;
            qint64 seconds = 0;
            qint32 nanos = 0;
            bool operator==(const Stamp &) const = default;
        };
        bool stale = false;
        bool off = false;
        int relay = 0;
        qint32 receiversReporting = 0;
        quint64 refusals = 0;
        qint32 hubReceiversKnown = 0;
        qint32 hubReceiversUp = 0;
        qint32 gatewaysRegistered = 0;
        qint32 gatewaysStopped = 0;
        Stamp staleSince;
        Stamp lastSeen;
        Stamp asOf;
        bool operator==(const Live &) const = default;

        static Live of(const cv1::TenantLive &live);
        void writeTo(cv1::TenantLive &live) const;
    };
    struct Listed
    {
        std::string id;
        std::string name;
        std::string status;
        std::string region;
        std::string certCn;
        int relays = 0;
        int gateways = 0;
        bool hasLive = false;
        Live live;
    };

    const Listed &row(int index) const { return _tenants[size_t(index)]; }
    // The row's tenant as a message with only those fields.
    cv1::Tenant tenant(int index) const;
    const QString &id(int index) const { return _entries[size_t(index)].id; }
    // Its verdict: the kind made when the tenant is prepared, the texts when first asked for.
    // A stale verdict's label tells an age ("stale since … (3 min ago)"): it is made again when
    // drawn after a tick of the age clock.
    const Health &health(int index) const;
    HealthKind healthKind(int index) const { return _entries[size_t(index)].health.kind; }

    // The health column's sort key: rank, two-digit kind position, id ("005acme").
    static QString healthSortKey(const std::string &id, HealthKind kind);
    // Whether two versions of a tenant look the same in the list (cells, search, sort).
    static bool sameInList(const cv1::Tenant &a, const cv1::Tenant &b);

private:
    struct Entry
    {
        QString id;
        // Id, name, status, region and certificate name, lower-cased, one per line: what a
        // search looks in, and the text columns' sort keys (views of it).
        QString haystack;
        mutable Health health{HealthKind::unknown, {}, {}};
        mutable bool healthTexts = false; // the label and detail are made when first drawn
        qint64 staleSinceMs = -1;         // a stale verdict's start, for its label; -1: none
        mutable quint64 healthTick = 0;   // the age clock's tick when the label was made
        int idLength = 0;                 // the id starts the haystack; the name follows it
        int nameLength = 0;
        int statusLength = 0; // after the name
        int relays = 0;
        int gateways = 0;
        // The health column's key: the rank and kind digits of healthSortKey() as one number
        // (made with the verdict), then the id.
        int healthOrder = 0;
        // The lower-cased key of a text column (the id, name or status).
        std::u16string_view text(int column) const;
    };
    static Listed _listedOf(const cv1::Tenant &tenant);
    static bool _same(const Listed &a, const cv1::Tenant &b);
    static Entry _prepare(const cv1::Tenant &tenant);
    // Its verdict's kind and sort key, once per version of the tenant.
    static void _judge(const cv1::Tenant &tenant, Entry &entry);
    // The same, reusing the texts of `before` (prepared from `was`) when they did not change.
    static Entry _prepareAgain(const cv1::Tenant &tenant, const Listed &was, const Entry &before);
    static bool _sameKey(int column, const Entry &a, const Entry &b);
    bool _less(int column, int a, int b) const;
    bool _matches(const Entry &entry) const;
    void _filterAll();
    const std::vector<int> &_sorted(int column) const;

    std::vector<Listed> _tenants; // in the store's order
    std::vector<Entry> _entries;
    QString _query;
    std::vector<int> _visible;
    std::vector<char> _shown; // per tenant: in _visible
    // Per column: every tenant's index in ascending order, made when first asked for.
    mutable std::array<std::optional<std::vector<int>>, columnCount> _order;
};

// The tenants whose id, name, status, region or certificate name contains the query (trimmed,
// any case), in the given order; the list itself when the query is blank.
QList<cv1::Tenant> filterTenants(const QList<cv1::Tenant> &tenants, const QString &query);
