#include "app/state/health.h"

#include "app/state/time_format.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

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
    if (gateway.stopped())
        return HealthKind::stoppedOnPurpose;
    if (!gateway.has_live() || gateway.live().off())
        return HealthKind::off;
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
    default:
        return 3;
    }
}

} // namespace

HealthLevel Health::level() const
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
    return HealthLevel::grey;
}

Health tenantHealth(const cv1::Tenant &tenant, const QDateTime &now)
{
    const cv1::TenantLive &live = tenant.live();
    if (live.off())
        return {HealthKind::off, QStringLiteral("live view off"),
                QStringLiteral("the Console is not reading live state")};

    const qint64 registered =
        live.gateways_registered() > 0 ? live.gateways_registered() : tenant.gateway_count();
    const QString status = QString::fromStdString(tenant.status());
    if (status == QLatin1String("prospect") || status == QLatin1String("onboarding") ||
        status == QLatin1String("terminated"))
        return {HealthKind::noEdge, QStringLiteral("no edge yet"),
                QStringLiteral("status is %1").arg(status)};
    // Counts below zero are nonsense from the server; they count as none.
    if (registered <= 0)
        return {HealthKind::noEdge, QStringLiteral("no edge yet"),
                QStringLiteral("no receiver is registered")};

    const qint64 stopped = std::max<qint64>(live.gateways_stopped(), 0);
    const qint64 expected = registered - stopped;
    if (expected <= 0 && stopped > 0)
        return {HealthKind::stoppedOnPurpose, QStringLiteral("stopped on purpose"),
                stopped == 1 ? QStringLiteral("its one receiver is stopped on purpose; a relay "
                                              "that is down is expected")
                             : QStringLiteral("all %1 receivers are stopped on purpose; a relay "
                                              "that is down is expected")
                                   .arg(number(stopped))};

    if (live.stale())
        return {HealthKind::stale,
                live.has_stale_since() ? QStringLiteral("stale since %1")
                                             .arg(stampAge(toDateTime(live.stale_since()), now))
                                       : QStringLiteral("stale"),
                QStringLiteral("the live stream is down; the last state is not shown")};

    // expected > 0 here: registered > 0, and stopped is 0 whenever expected would be 0 or less.
    const qint64 reporting = std::clamp<qint64>(live.receivers_reporting(), 0, expected);
    const qint64 hubUp = std::max<qint64>(live.hub_receivers_up(), 0);
    const qint64 hubKnown = std::max<qint64>(live.hub_receivers_known(), 0);

    if (live.relay() != cv1::RELAY_LIVE_STATE_UP) {
        if (live.relay() == cv1::RELAY_LIVE_STATE_DOWN)
            return {HealthKind::relayDown, QStringLiteral("relay down"),
                    QStringLiteral("the tenant's operator is not subscribed at the central relay")};
        return {HealthKind::unknown, QStringLiteral("relay state unknown"),
                QStringLiteral("the central relay has no view of this tenant's relay yet")};
    }

    if (reporting == 0)
        return {HealthKind::noReceiver, QStringLiteral("no receiver reporting"),
                QStringLiteral("relay is up; none of the %1 %2 %3 has a session")
                    .arg(number(expected),
                         stopped <= 0 ? QStringLiteral("registered") : QStringLiteral("expected"),
                         expected == 1 ? QStringLiteral("receiver") : QStringLiteral("receivers"))};

    QStringList problems;
    if (reporting < expected)
        problems << QStringLiteral("%1 of %2 receivers are not reporting")
                        .arg(number(expected - reporting), number(expected));
    if (hubUp < hubKnown)
        problems << QStringLiteral("the hub has %1 of %2 receivers up")
                        .arg(number(hubUp), number(hubKnown));
    if (!problems.isEmpty())
        return {HealthKind::degraded, QStringLiteral("degraded"),
                problems.join(QStringLiteral("; "))};

    QString detail;
    if (hubKnown == 0)
        detail = stopped <= 0 ? QStringLiteral("every registered receiver reports")
                              : QStringLiteral("every expected receiver reports");
    else
        detail =
            QStringLiteral("hub has %1 of %2 receivers up").arg(number(hubUp), number(hubKnown));
    return {HealthKind::up,
            QStringLiteral("relay up, %1 of %2 reporting").arg(number(reporting), number(expected)),
            detail};
}

Health gatewayHealth(const cv1::Gateway &gateway, const QDateTime &now)
{
    const HealthKind kind = gatewayKind(gateway);
    const cv1::GatewayLive &live = gateway.live();
    switch (kind) {
    case HealthKind::stoppedOnPurpose: {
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
