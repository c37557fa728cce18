/*
 * Builds the protobuf messages that state tests work with, packs them into list answers, and
 * renders lists of them back to text. The version string given to a builder lands in an ordinary
 * field, name for a tenant, host for a relay and iface for a gateway. The matching renderer reads
 * that same field, so the two must change together.
 */
#pragma once

#include "app/api/tenant_api.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <string>

// Small message builders; `v` tells versions of one object apart.
inline cv1::ChangeEvent changeEvent(cv1::ChangeEventKind kind, const std::string &type,
                                    const std::string &id, const std::string &user = "alice")
{
    cv1::ChangeEvent e;
    e.set_kind(kind);
    e.set_object_type(type);
    e.set_object_id(id);
    e.set_user(user);
    return e;
}

inline cv1::Tenant tenantMsg(const std::string &id, const std::string &v = "")
{
    cv1::Tenant t;
    t.set_id(id);
    t.set_name(v);
    return t;
}

inline cv1::Relay relayMsg(const std::string &id, const std::string &tenant,
                           const std::string &v = "")
{
    cv1::Relay r;
    r.set_id(id);
    r.set_tenant(tenant);
    r.set_host(v);
    return r;
}

inline cv1::Gateway gatewayMsg(const std::string &id, const std::string &tenant,
                               const std::string &relay = "", const std::string &v = "")
{
    cv1::Gateway g;
    g.set_id(id);
    g.set_tenant(tenant);
    g.set_relay(relay);
    g.set_iface(v);
    return g;
}

inline cv1::ListTenantsResponse tenantsPage(const QList<cv1::Tenant> &tenants)
{
    cv1::ListTenantsResponse r;
    for (const auto &t : tenants)
        *r.add_tenants() = t;
    return r;
}

inline cv1::ListTenantsResponse tenantsPage(std::initializer_list<cv1::Tenant> tenants)
{
    // Naming QList picks the overload above; passing the bare list on would call this function
    // again without end.
    return tenantsPage(QList<cv1::Tenant>(tenants));
}

inline cv1::ListRelaysResponse relaysPage(std::initializer_list<cv1::Relay> relays)
{
    cv1::ListRelaysResponse r;
    for (const auto &x : relays)
        *r.add_relays() = x;
    return r;
}

// total is given apart from the rows, so one page can stand for part of a list: two gateways with
// a total of 5 and a next token.
inline cv1::ListGatewaysResponse gatewaysPage(const QList<cv1::Gateway> &gateways, int total,
                                              const std::string &next = "")
{
    cv1::ListGatewaysResponse r;
    for (const auto &g : gateways)
        *r.add_gateways() = g;
    r.set_total(total);
    r.set_next_page_token(next);
    return r;
}

// "id=v id=v …" of a list, for compact expectations.
template <class List, class Version> QString shown(const List &list, Version version)
{
    // Order is kept, so an expectation checks it too: t1 with version a and t2 with version b give
    // "t1=a t2=b". An empty list gives an empty string, and an empty version gives "t1=".
    QStringList parts;
    for (const auto &m : list)
        parts << QString::fromStdString(m.id() + "=" + version(m));
    return parts.join(QLatin1Char(' '));
}

inline QString shownTenants(const QList<cv1::Tenant> &list)
{
    return shown(list, [](const cv1::Tenant &t) { return t.name(); });
}
inline QString shownRelays(const QList<cv1::Relay> &list)
{
    return shown(list, [](const cv1::Relay &r) { return r.host(); });
}
inline QString shownGateways(const QList<cv1::Gateway> &list)
{
    return shown(list, [](const cv1::Gateway &g) { return g.iface(); });
}
