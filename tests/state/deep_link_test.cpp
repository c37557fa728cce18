/*
 * Checks the text form of links in both directions and what opening one does to the navigation.
 * Two tables drive parseDeepLink: one of links that must give a certain target, one of links that
 * must be refused with a certain message. Further tests turn links into text and back, and open
 * several in a row on one Navigation. The refusal texts are compared word for word, so a change of
 * wording in the parser needs the same change here.
 */
#include "app/state/deep_link.h"

#include <gtest/gtest.h>

namespace {

struct GoodLink
{
    QString text;
    DeepLink link;
};

struct BadLink
{
    const char *what;
    QString text;
    QString error;
};

// GoogleTest finds this by the argument's type and prints a failing row with it; without it the
// report would show the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const GoodLink &c)
{
    return out << c.text.toStdString();
}

// Prints the label and not the link, since some of the links hold a line break, a NUL or nothing
// at all.
std::ostream &operator<<(std::ostream &out, const BadLink &c)
{
    return out << c.what;
}

// An empty fixture that ties a parameter type to its TEST_P; the rows come from the instantiation
// further down.
class LinksThatOpen : public ::testing::TestWithParam<GoodLink>
{
};

class LinksThatAreRefused : public ::testing::TestWithParam<BadLink>
{
};

} // namespace

TEST_P(LinksThatOpen, NameTheirView)
{
    const ParsedLink parsed = parseDeepLink(GetParam().text);
    // Has to be an ASSERT: the next line dereferences the link, which must not happen when parsing
    // failed.
    ASSERT_TRUE(parsed.link) << parsed.error.toStdString();
    EXPECT_EQ(*parsed.link, GetParam().link);
    EXPECT_TRUE(parsed.error.isEmpty());
}

// Rows that leave out the tab rely on DeepLink's default. The first row spells out overview for a
// link without a tab and the third does the reverse, so together they pin overview as that
// default. The last row is an id of exactly the greatest length; the table of refusals has the
// same case with one character more.
INSTANTIATE_TEST_SUITE_P(
    DeepLinks, LinksThatOpen,
    ::testing::Values(
        GoodLink{"quarrow://tenant/acme", {LinkTarget::tenant, "acme", TenantTab::overview}},
        GoodLink{"quarrow://tenant/acme/history", {LinkTarget::tenant, "acme", TenantTab::history}},
        GoodLink{"quarrow://tenant/acme/overview", {LinkTarget::tenant, "acme"}},
        GoodLink{"quarrow://tenant/acme/lineup", {LinkTarget::tenant, "acme", TenantTab::lineup}},
        GoodLink{"quarrow://tenant/acme/edge", {LinkTarget::tenant, "acme", TenantTab::edge}},
        GoodLink{"quarrow://tenant/a.b_c-9/settings",
                 {LinkTarget::tenant, "a.b_c-9", TenantTab::settings}},
        GoodLink{"quarrow://relay/acme-r0", {LinkTarget::relay, "acme-r0"}},
        GoodLink{"quarrow://gateway/gw-0a1b2c3d", {LinkTarget::gateway, "gw-0a1b2c3d"}},
        // Scheme and kind are a URL's scheme and host, which ignore case; ids keep theirs.
        GoodLink{"QUARROW://Gateway/GW-1", {LinkTarget::gateway, "GW-1"}},
        GoodLink{"quarrow://relay/" + QString(kMaxLinkIdLength, u'r'),
                 {LinkTarget::relay, QString(kMaxLinkIdLength, u'r')}}));

TEST_P(LinksThatAreRefused, SayWhy)
{
    const ParsedLink parsed = parseDeepLink(GetParam().text);
    // A refused link must give no target along with its message, or a caller that looks only at
    // the link would open it.
    EXPECT_FALSE(parsed.link);
    EXPECT_EQ(parsed.error, GetParam().error);
}

// Several rows break more than one rule and so fix which message wins. The over-long link has 17 +
// 600 = 617 characters, and its id is too long as well, yet the 512 limit is the one reported; the
// over-long id makes 17 + 129 = 146 and gets past that limit. A space or a percent sign has a
// message of its own, ahead of the general one about characters.
INSTANTIATE_TEST_SUITE_P(
    DeepLinks, LinksThatAreRefused,
    ::testing::Values(
        BadLink{"empty", "", "The link is empty."},
        BadLink{"over-long", "quarrow://tenant/" + QString(600, u'a'),
                "The link is longer than 512 characters."},
        BadLink{"over-long id", "quarrow://tenant/" + QString(kMaxLinkIdLength + 1, u'a'),
                "The tenant id is longer than 128 characters."},
        BadLink{"another scheme", "https://tenant/acme",
                "This is not a Quarrow link: it must start with quarrow://."},
        BadLink{"no slashes", "quarrow:tenant/acme",
                "This is not a Quarrow link: it must start with quarrow://."},
        BadLink{"option-like", "--screenshot=/tmp/x",
                "This is not a Quarrow link: it must start with quarrow://."},
        BadLink{"nothing after the scheme", "quarrow://", "The link names nothing to open."},
        BadLink{"unknown kind", "quarrow://dataset/d1",
                "Quarrow links open a tenant, a relay or a gateway."},
        BadLink{"kind only", "quarrow://relay", "The link names no relay."},
        BadLink{"trailing slash", "quarrow://relay/r1/",
                "The link has an empty part (“//” or a “/” at an end)."},
        BadLink{"empty host", "quarrow:///tenant/acme",
                "The link has an empty part (“//” or a “/” at an end)."},
        BadLink{"double slash", "quarrow://tenant//acme",
                "The link has an empty part (“//” or a “/” at an end)."},
        BadLink{"dot id", "quarrow://tenant/..", "A tenant id starts with a letter or a digit."},
        BadLink{"dash id", "quarrow://gateway/-x", "A gateway id starts with a letter or a digit."},
        BadLink{"extra part after a relay", "quarrow://relay/r1/history",
                "A relay link ends with the id."},
        BadLink{"extra part after a tab", "quarrow://tenant/acme/history/2",
                "A tenant link ends with the id or the tab."},
        BadLink{"unknown tab", "quarrow://tenant/acme/audit",
                "A tenant's tabs are overview, lineup, edge, settings and history."},
        BadLink{"tab in capitals", "quarrow://tenant/acme/History",
                "A tenant's tabs are overview, lineup, edge, settings and history."},
        BadLink{"percent-encoded slash", "quarrow://tenant/acme%2Fhistory",
                "The link contains percent-encoded characters."},
        BadLink{"query", "quarrow://tenant/acme?tab=history",
                "Quarrow links have no query or fragment."},
        BadLink{"fragment", "quarrow://gateway/gw-1#top",
                "Quarrow links have no query or fragment."},
        BadLink{"line break", "quarrow://tenant/acme\nquarrow://relay/r1",
                "The link contains control characters."},
        BadLink{"NUL", QStringLiteral("quarrow://tenant/a") + QChar(0) + "b",
                "The link contains control characters."},
        BadLink{"right-to-left override", QStringLiteral("quarrow://tenant/a\u202Eb"),
                "The link contains control characters."},
        BadLink{"space", "quarrow://tenant/ac me", "The link contains spaces."},
        BadLink{"user and port", "quarrow://me@tenant:80/acme",
                "The link contains characters other than letters, digits, “.”, “_”, “-” and "
                "“/”."},
        BadLink{"non-ASCII id", QStringLiteral("quarrow://tenant/acmé"),
                "The link contains characters other than letters, digits, “.”, “_”, “-” and "
                "“/”."},
        BadLink{"backslash", "quarrow://tenant/a\\b",
                "The link contains characters other than letters, digits, “.”, “_”, “-” and "
                "“/”."}));

TEST(DeepLinks, AViewsLinkReadsBackAsThatView)
{
    // Links with and without a tab both have to survive the round trip, as do the kinds that have
    // no tabs.
    for (const DeepLink &link :
         {DeepLink{LinkTarget::tenant, "acme"},
          DeepLink{LinkTarget::tenant, "acme", TenantTab::edge},
          DeepLink{LinkTarget::relay, "acme-r1"}, DeepLink{LinkTarget::gateway, "gw-00ff"}}) {
        const QString text = deepLinkText(link);
        const ParsedLink parsed = parseDeepLink(text);
        ASSERT_TRUE(parsed.link) << text.toStdString();
        EXPECT_EQ(*parsed.link, link) << text.toStdString();
    }
    // The round trip would not notice a spelling that changed in writer and reader alike, so the
    // exact text is pinned too. Overview, the default tab, is left out of the text.
    EXPECT_EQ(deepLinkText({LinkTarget::tenant, "acme", TenantTab::history}),
              "quarrow://tenant/acme/history");
    EXPECT_EQ(deepLinkText({LinkTarget::tenant, "acme", TenantTab::overview}),
              "quarrow://tenant/acme");
}

TEST(DeepLinks, OpeningALinkShowsItsView)
{
    // One object is used throughout, so each link has to replace what the one before it left
    // behind.
    Navigation navigation;
    const DeepLink history{LinkTarget::tenant, "acme", TenantTab::history};
    const DeepLink gateway{LinkTarget::gateway, "gw-1"};
    openDeepLink(navigation, history);
    EXPECT_TRUE(navigationShows(navigation, history));
    EXPECT_EQ(navigation.tab(), TenantTab::history);

    openDeepLink(navigation, gateway);
    EXPECT_TRUE(navigationShows(navigation, gateway));
    // Shows that navigationShows() can also say no, which gives the positive checks around it
    // their weight.
    EXPECT_FALSE(navigationShows(navigation, history));
    EXPECT_FALSE(navigation.returnTenantId()); // a link comes from no tenant

    openDeepLink(navigation, {LinkTarget::relay, "r1"});
    EXPECT_EQ(navigation.section(), Section::relays);
    EXPECT_EQ(navigation.relayId(), QStringLiteral("r1"));
}
