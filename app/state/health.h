#pragma once

#include "app/api/tenant_api.h"
#include "app/state/age_clock.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The verdict, in the order used for sorting.
enum class HealthKind
{
    off,
    noEdge,
    stale,
    unknown,
    degraded,
    relayDown,
    noReceiver,
    up,
    stoppedOnPurpose,
    connected,
    notConnected,
};

// Colour class of a verdict; declaration order is the rank (red first).
enum class HealthLevel
{
    red,
    amber,
    green,
    grey
};

// A health verdict of one tenant or gateway: kind, a short label and an explanation.
struct Health
{
    HealthKind kind;
    QString label;
    QString detail;

    HealthLevel level() const;
    int rank() const { return static_cast<int>(level()); }

    bool operator==(const Health &) const = default;
};

HealthLevel healthLevel(HealthKind kind);

// Pure functions of one message. `now` only feeds the ages in labels and details.
Health tenantHealth(const cv1::Tenant &tenant, const QDateTime &now = AgeClock::now());
// The label of a verdict that is stale since `since`: the only text that tells an age.
QString staleSinceLabel(const QDateTime &since, const QDateTime &now = AgeClock::now());
// tenantHealth(tenant).kind, without building the texts.
HealthKind tenantHealthKind(const cv1::Tenant &tenant);
Health gatewayHealth(const cv1::Gateway &gateway, const QDateTime &now = AgeClock::now());

// Sort position: not connected 0, stale 1, off 2, connected (and anything else) 3,
// stopped on purpose 4.
int gatewayOrder(const cv1::Gateway &gateway);

// A new list ordered by gatewayOrder, then by id in code-unit order.
QList<cv1::Gateway> sortedGateways(const QList<cv1::Gateway> &gateways);
