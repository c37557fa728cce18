#pragma once

#include "app/state/navigation.h"

#include <QString>
#include <QStringView>

#include <optional>

// What a quarrow:// link names: one tenant (on one of its tabs), one relay or one gateway.
enum class LinkTarget
{
    tenant,
    relay,
    gateway
};

struct DeepLink
{
    LinkTarget target = LinkTarget::tenant;
    QString id;
    TenantTab tab = TenantTab::overview; // tenant links only
    bool operator==(const DeepLink &) const = default;
};

// The outcome of reading a link: the link, or why it cannot be opened (in words for the user).
struct ParsedLink
{
    std::optional<DeepLink> link;
    QString error;
};

// Longer text is refused before anything else is looked at.
inline constexpr qsizetype kMaxLinkLength = 512;
inline constexpr qsizetype kMaxLinkIdLength = 128;

// Reads "quarrow://tenant/<id>[/<tab>]", "quarrow://relay/<id>" or "quarrow://gateway/<id>".
// Strict: nothing is decoded, normalised or skipped. The scheme and the kind are matched
// without regard to case (they are a URL's scheme and host); ids and tab names are exact.
// Ids are letters, digits, ".", "_" and "-", starting with a letter or digit.
ParsedLink parseDeepLink(QStringView text);

// The link of a view: "quarrow://tenant/t1/history"; the Overview tab is the bare tenant link.
QString deepLinkText(const DeepLink &link);

// "tenant", "relay", "gateway": the word in the link and in messages.
QString linkTargetName(LinkTarget target);

// Whether the navigation shows what the link names.
bool navigationShows(const Navigation &navigation, const DeepLink &link);

// Opens the view the link names.
void openDeepLink(Navigation &navigation, const DeepLink &link);
