/*
 * Judges the health of a tenant or gateway message in two stages. Ordered checks first pick the
 * kind, where the first match wins, and then a switch on that kind writes the label and the
 * detail. For a tenant the first stage also returns the counts it compared, so the texts quote the
 * same numbers that led to the verdict. Sorting and colour need only the kind and skip the texts.
 */
#include "app/state/health.h"

#include "app/state/time_format.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Digits below a millisecond are cut off: 12 seconds and 345,678,901 nanos give 12345 ms.
QDateTime toDateTime(const google::protobuf::Timestamp &stamp)
{
    return QDateTime::fromMSecsSinceEpoch(stamp.seconds() * 1000 + stamp.nanos() / 1'000'000,
                                          Qt::UTC);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// The gateway rules without their texts: sorting needs only the kind.
HealthKind gatewayKind(const cv1::Gateway &gateway)
{
    // This comes before any look at the live state, so a gateway stopped on purpose keeps that
    // verdict even when live data is absent or stale.
    if (gateway.stopped())
        return HealthKind::stoppedOnPurpose;
    if (!gateway.has_live() || gateway.live().off())
        return HealthKind::off;
    // Tested before connected(), because under a stale stream that flag only tells the last known
    // state.
    if (gateway.live().stale())
        return HealthKind::stale;
    return gateway.live().connected() ? HealthKind::connected : HealthKind::notConnected;
}

int orderOfKind(HealthKind kind)
{
    switch (kind) {
    case HealthKind::notConnected:
        return 0;
    case HealthKind::stale:
        return 1;
    case HealthKind::off:
        return 2;
    case HealthKind::stoppedOnPurpose:
        return 4;
    // Of the kinds gatewayKind returns, only connected lands here. The tenant kinds share the
    // position but do not come from a gateway.
    default:
        return 3;
    }
}

} // namespace

HealthLevel Health::level() const
{
    return healthLevel(kind);
}

HealthLevel healthLevel(HealthKind kind)
{
    switch (kind) {
    case HealthKind::off:
    case HealthKind::noEdge:
    case HealthKind::stoppedOnPurpose:
        return HealthLevel::grey;
    case HealthKind::stale:
    case HealthKind::unknown:
    case HealthKind::degraded:
        return HealthLevel::amber;
    case HealthKind::relayDown:
    case HealthKind::noReceiver:
    case HealthKind::notConnected:
        return HealthLevel::red;
    case HealthKind::up:
    case HealthKind::connected:
        return HealthLevel::green;
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind is not given a level.
    return HealthLevel::grey;
}

namespace {

// A tenant's verdict without its texts, and the counts the texts quote.
struct TenantFacts
{
    HealthKind kind = HealthKind::unknown;
    qint64 expected = 0;
    qint64 stopped = 0;
    qint64 reporting = 0;
    qint64 hubUp = 0;
    qint64 hubKnown = 0;
    bool byStatus = false; // no edge because of the tenant's status
};

// Each early return leaves the counts not yet computed at zero, so a text may quote only the
// counts that its own kind has reached. The order of the checks is the precedence of the verdicts;
// moving one changes what a tenant with several conditions shows.
TenantFacts tenantFacts(const cv1::Tenant &tenant)
{
    TenantFacts f;
    const cv1::TenantLive &live = tenant.live();
    if (live.off()) {
        f.kind = HealthKind::off;
        return f;
    }
    // A live count of zero or less falls back to the count on the tenant itself: live 0 with
    // gateway_count 3 gives 3 registered.
    const qint64 registered =
        live.gateways_registered() > 0 ? live.gateways_registered() : tenant.gateway_count();
    const std::string &status = tenant.status();
    // The status outranks the counts, so an onboarding tenant with registered receivers still has
    // no edge.
    if (status == "prospect" || status == "onboarding" || status == "terminated") {
        f.kind = HealthKind::noEdge;
        f.byStatus = true;
        return f;
    }
    // Counts below zero are nonsense from the server; they count as none.
    if (registered <= 0) {
        f.kind = HealthKind::noEdge;
        return f;
    }

    f.stopped = std::max<qint64>(live.gateways_stopped(), 0);
    f.expected = registered - f.stopped;
    // With 5 registered, 2 stopped leave 3 expected and the checks go on; 5 stopped leave 0 and
    // end here. As this precedes the stale check, a wholly stopped tenant is not reported as
    // stale.
    if (f.expected <= 0 && f.stopped > 0) {
        f.kind = HealthKind::stoppedOnPurpose;
        return f;
    }
    if (live.stale()) {
        f.kind = HealthKind::stale;
        return f;
    }

    // expected > 0 here: registered > 0, and stopped is 0 whenever expected would be 0 or less.
    f.reporting = std::clamp<qint64>(live.receivers_reporting(), 0, f.expected);
    // The two hub counts are only kept from going below zero. Unlike the reporting count, they are
    // not capped by the expected receivers.
    f.hubUp = std::max<qint64>(live.hub_receivers_up(), 0);
    f.hubKnown = std::max<qint64>(live.hub_receivers_known(), 0);
    // The relay is judged first, since the receiver verdicts below assume that it is up. With 3
    // expected, 0 reporting is noReceiver and 2 is degraded. All 3 reporting is still degraded if
    // the hub has 1 of 2 up, and up if it has 2 of 2.
    if (live.relay() != cv1::RELAY_LIVE_STATE_UP)
        f.kind = live.relay() == cv1::RELAY_LIVE_STATE_DOWN ? HealthKind::relayDown
                                                            : HealthKind::unknown;
    else if (f.reporting == 0)
        f.kind = HealthKind::noReceiver;
    else if (f.reporting < f.expected || f.hubUp < f.hubKnown)
        f.kind = HealthKind::degraded;
    else
        f.kind = HealthKind::up;
    return f;
}

} // namespace

QString staleSinceLabel(const QDateTime &since, const QDateTime &now)
{
    return QStringLiteral("stale since %1").arg(stampAge(since, now));
}

HealthKind tenantHealthKind(const cv1::Tenant &tenant)
{
    return tenantFacts(tenant).kind;
}

Health tenantHealth(const cv1::Tenant &tenant, const QDateTime &now)
{
    const TenantFacts f = tenantFacts(tenant);
    const cv1::TenantLive &live = tenant.live();
    switch (f.kind) {
    case HealthKind::off:
        return {f.kind, QStringLiteral("live view off"),
                QStringLiteral("the Console is not reading live state")};
    case HealthKind::noEdge:
        return {f.kind, QStringLiteral("no edge yet"),
                f.byStatus
                    ? QStringLiteral("status is %1").arg(QString::fromStdString(tenant.status()))
                    : QStringLiteral("no receiver is registered")};
    case HealthKind::stoppedOnPurpose:
        // This kind needs at least one stopped receiver, so the count in the text is never zero.
        return {f.kind, QStringLiteral("stopped on purpose"),
                f.stopped == 1 ? QStringLiteral("its one receiver is stopped on purpose; a relay "
                                                "that is down is expected")
                               : QStringLiteral("all %1 receivers are stopped on purpose; a "
                                                "relay that is down is expected")
                                     .arg(number(f.stopped))};
    case HealthKind::stale:
        // The age is told only when the message carries the start of the outage.
        return {f.kind,
                live.has_stale_since() ? staleSinceLabel(toDateTime(live.stale_since()), now)
                                       : QStringLiteral("stale"),
                QStringLiteral("the live stream is down; the last state is not shown")};
    case HealthKind::relayDown:
        return {f.kind, QStringLiteral("relay down"),
                QStringLiteral("the tenant's operator is not subscribed at the central relay")};
    case HealthKind::unknown:
        return {f.kind, QStringLiteral("relay state unknown"),
                QStringLiteral("the central relay has no view of this tenant's relay yet")};
    case HealthKind::noReceiver:
        // The word "registered" fits only while none is stopped. With 4 registered and 1 stopped
        // the text reads "none of the 3 expected receivers has a session".
        return {
            f.kind, QStringLiteral("no receiver reporting"),
            QStringLiteral("relay is up; none of the %1 %2 %3 has a session")
                .arg(number(f.expected),
                     f.stopped <= 0 ? QStringLiteral("registered") : QStringLiteral("expected"),
                     f.expected == 1 ? QStringLiteral("receiver") : QStringLiteral("receivers"))};
    case HealthKind::degraded: {
        // At least one of the two conditions holds for this kind, so the detail is never empty.
        // With 3 of 5 reporting and the hub at 2 of 4, it reads "2 of 5 receivers are not
        // reporting; the hub has 2 of 4 receivers up".
        QStringList problems;
        if (f.reporting < f.expected)
            problems << QStringLiteral("%1 of %2 receivers are not reporting")
                            .arg(number(f.expected - f.reporting), number(f.expected));
        if (f.hubUp < f.hubKnown)
            problems << QStringLiteral("the hub has %1 of %2 receivers up")
                            .arg(number(f.hubUp), number(f.hubKnown));
        return {f.kind, QStringLiteral("degraded"), problems.join(QStringLiteral("; "))};
    }
    // Only up gets here: tenantFacts returns no other kind without a case above. A new tenant kind
    // needs its own case, or it would be shown as up.
    default:
        break;
    }
    QString detail;
    // A hub that knows no receivers has no numbers worth quoting, so the detail speaks of the
    // reporting receivers, which all report for this kind.
    if (f.hubKnown == 0)
        detail = f.stopped <= 0 ? QStringLiteral("every registered receiver reports")
                                : QStringLiteral("every expected receiver reports");
    else
        detail = QStringLiteral("hub has %1 of %2 receivers up")
                     .arg(number(f.hubUp), number(f.hubKnown));
    return {
        HealthKind::up,
        QStringLiteral("relay up, %1 of %2 reporting").arg(number(f.reporting), number(f.expected)),
        detail};
}

Health gatewayHealth(const cv1::Gateway &gateway, const QDateTime &now)
{
    const HealthKind kind = gatewayKind(gateway);
    const cv1::GatewayLive &live = gateway.live();
    switch (kind) {
    case HealthKind::stoppedOnPurpose: {
        // The kind hides the live state because stopped is checked first, so the live conditions
        // are tested again here. A stale or switched-off view is no proof that the receiver still
        // reports.
        const bool stillReporting =
            gateway.has_live() && !live.off() && !live.stale() && live.connected();
        return {kind,
                stillReporting ? QStringLiteral("stopped on purpose (still reporting)")
                               : QStringLiteral("stopped on purpose"),
                QStringLiteral("GATEWAYS_STOPPED; the board and the relay do not expect it")};
    }
    case HealthKind::off:
        return {kind, QStringLiteral("live view off"),
                QStringLiteral("no live state for this receiver")};
    case HealthKind::stale:
        return {kind, QStringLiteral("stale"),
                QStringLiteral("the live stream is down; the last state is not shown")};
    default:
        break;
    }
    // From here the kind is connected or notConnected. A last_seen of zero seconds counts as never
    // heard, as does a missing one; otherwise the age would be counted from 1970.
    const QString seen =
        live.has_last_seen() && live.last_seen().seconds() > 0
            ? QStringLiteral("last seen %1").arg(stampAge(toDateTime(live.last_seen()), now))
            : QStringLiteral("never heard");
    return {kind,
            kind == HealthKind::connected ? QStringLiteral("connected")
                                          : QStringLiteral("not connected"),
            seen};
}

int gatewayOrder(const cv1::Gateway &gateway)
{
    return orderOfKind(gatewayKind(gateway));
}

QList<cv1::Gateway> sortedGateways(const QList<cv1::Gateway> &gateways)
{
    // Sort positions of indices, so that each gateway's verdict is computed once and no
    // message is moved until the order is known.
    std::vector<int> order(gateways.size());
    std::vector<QString> ids(gateways.size());
    for (qsizetype i = 0; i < gateways.size(); ++i) {
        order[i] = gatewayOrder(gateways[i]);
        ids[i] = QString::fromStdString(gateways[i].id());
    }
    std::vector<qsizetype> index(gateways.size());
    std::iota(index.begin(), index.end(), 0);
    // The comparison reads only the two precomputed vectors. std::sort is not stable, so gateways
    // with equal position and equal id may come out in either order.
    std::sort(index.begin(), index.end(), [&](qsizetype a, qsizetype b) {
        if (order[a] != order[b])
            return order[a] < order[b];
        // Code-unit order of the UTF-16 ids; byte order of UTF-8 can differ above U+FFFF.
        return ids[a] < ids[b];
    });
    QList<cv1::Gateway> sorted;
    sorted.reserve(gateways.size());
    for (qsizetype i : index)
        sorted.append(gateways[i]);
    return sorted;
}
