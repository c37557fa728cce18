/*
 * Turns the text of a link into a DeepLink and back, and applies a link to the navigation.
 * parseDeepLink runs its checks from the coarsest to the finest and stops at the first failure, so
 * later steps rely on earlier ones: the splitting sees only allowed characters, and the id is
 * known to be non-empty. One table of words serves reading, writing and the messages.
 */
#include "app/state/deep_link.h"

#include "wendrel_async/src/text_table.h"

#include <QList>

namespace {

constexpr QLatin1StringView kScheme("quarrow://");

// Compares code units and not Unicode classes, so letters of other scripts are refused: "é" is a
// letter to QChar but not here.
bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

bool isIdChar(QChar c)
{
    return isAsciiAlnum(c) || c == u'-' || c == u'_' || c == u'.';
}

// Control and format characters (line breaks, NUL, bidirectional overrides, …): never shown
// back to the user, since they could make a message say something else.
bool isControl(QChar c)
{
    // The text is tested one UTF-16 unit at a time. A character beyond the first 65536 code points
    // arrives as two surrogates and is refused here.
    const auto category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format || c.isSurrogate() ||
           category == QChar::Other_NotAssigned;
}

ParsedLink refused(const QString &why)
{
    return {std::nullopt, why};
}

// Adding a target needs a row here as well as a case in navigationShows and openDeepLink.
constexpr auto kLinkTargets = textTable<LinkTarget>({
    {LinkTarget::tenant, u"tenant"},
    {LinkTarget::relay, u"relay"},
    {LinkTarget::gateway, u"gateway"},
});

} // namespace

QString linkTargetName(LinkTarget target)
{
    return kLinkTargets.toText(target);
}

ParsedLink parseDeepLink(QStringView text)
{
    if (text.isEmpty())
        return refused(QStringLiteral("The link is empty."));
    // A text of exactly 512 characters still passes.
    if (text.size() > kMaxLinkLength)
        return refused(
            QStringLiteral("The link is longer than %1 characters.").arg(kMaxLinkLength));
    for (const QChar c : text) {
        if (isControl(c))
            return refused(QStringLiteral("The link contains control characters."));
    }
    if (!text.startsWith(kScheme, Qt::CaseInsensitive))
        return refused(
            QStringLiteral("This is not a Quarrow link: it must start with quarrow://."));

    const QStringView rest = text.mid(kScheme.size());
    if (rest.isEmpty())
        return refused(QStringLiteral("The link names nothing to open."));
    // The tests for spaces, "%", "?" and "#" must stay ahead of the general one: it would refuse
    // them too, but with a less exact message.
    for (const QChar c : rest) {
        if (c.isSpace())
            return refused(QStringLiteral("The link contains spaces."));
        if (c == u'%')
            return refused(QStringLiteral("The link contains percent-encoded characters."));
        if (c == u'?' || c == u'#')
            return refused(QStringLiteral("Quarrow links have no query or fragment."));
        if (!isIdChar(c) && c != u'/')
            return refused(QStringLiteral("The link contains characters other than letters, "
                                          "digits, “.”, “_”, “-” and “/”."));
    }

    // The parts are views into the caller's text, and split keeps empty ones: "relay/r1/" gives
    // "relay", "r1" and "", which the loop refuses.
    const QList<QStringView> parts = rest.split(u'/');
    for (const QStringView part : parts) {
        if (part.isEmpty())
            return refused(QStringLiteral("The link has an empty part (“//” or a “/” at an end)."));
    }

    DeepLink link;
    const std::optional<LinkTarget> target =
        kLinkTargets.fromText(parts.at(0), Qt::CaseInsensitive);
    if (!target)
        return refused(QStringLiteral("Quarrow links open a tenant, a relay or a gateway."));
    link.target = *target;
    const QString name = linkTargetName(link.target);

    if (parts.size() < 2)
        return refused(QStringLiteral("The link names no %1.").arg(name));
    const QStringView id = parts.at(1);
    if (id.size() > kMaxLinkIdLength)
        return refused(QStringLiteral("The %1 id is longer than %2 characters.")
                           .arg(name)
                           .arg(kMaxLinkIdLength));
    // front() needs a non-empty view, which the loop over the parts has ensured. The rule also
    // keeps out ids such as "..", whose characters are all allowed.
    if (!isAsciiAlnum(id.front()))
        return refused(QStringLiteral("A %1 id starts with a letter or a digit.").arg(name));
    // Copied, so that the result does not depend on the caller's text.
    link.id = id.toString();

    if (link.target != LinkTarget::tenant) {
        if (parts.size() > 2)
            return refused(QStringLiteral("A %1 link ends with the id.").arg(name));
        return {link, {}};
    }
    if (parts.size() > 3)
        return refused(QStringLiteral("A tenant link ends with the id or the tab."));
    if (parts.size() == 3) {
        const std::optional<TenantTab> tab = tenantTabNamed(parts.at(2));
        if (!tab)
            return refused(QStringLiteral(
                "A tenant's tabs are overview, lineup, edge, settings and history."));
        link.tab = *tab;
    }
    return {link, {}};
}

QString deepLinkText(const DeepLink &link)
{
    QString text = QString(kScheme) + linkTargetName(link.target) + QChar(u'/') + link.id;
    if (link.target == LinkTarget::tenant && link.tab != TenantTab::overview)
        text += QChar(u'/') + tenantTabName(link.tab);
    return text;
}

// For a tenant the tab must match too: with t1 open on its overview, a link to t1's history is not
// yet shown.
bool navigationShows(const Navigation &navigation, const DeepLink &link)
{
    switch (link.target) {
    case LinkTarget::tenant:
        return navigation.section() == Section::tenants && navigation.tenantId() == link.id &&
               navigation.tab() == link.tab;
    case LinkTarget::relay:
        return navigation.section() == Section::relays && navigation.relayId() == link.id;
    case LinkTarget::gateway:
        return navigation.section() == Section::gateways && navigation.gatewayId() == link.id;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

void openDeepLink(Navigation &navigation, const DeepLink &link)
{
    switch (link.target) {
    case LinkTarget::tenant:
        navigation.openTenant(link.id, link.tab);
        return;
    case LinkTarget::relay:
        navigation.openRelay(link.id);
        return;
    case LinkTarget::gateway:
        navigation.openGateway(link.id);
        return;
    }
}
