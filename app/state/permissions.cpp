/*
 * Collects a user's role numbers into a set that answers whether the user may read, and maps a
 * role number to its caption.
 */
#include "app/state/permissions.h"

#include "wendrel_async/src/text_table.h"

namespace cv1 = wendrel::console::v1;

Permissions Permissions::of(const cv1::User &user)
{
    std::set<cv1::Role> roles;
    // The field yields plain ints, hence the cast. A role listed twice ends up as one set entry.
    for (const int role : user.roles())
        roles.insert(cv1::Role(role));
    return Permissions(std::move(roles));
}

bool Permissions::canRead() const
{
    // One match is enough: ROLE_CATALOGUE alone gives false, ROLE_CATALOGUE with ROLE_OWNER gives
    // true, and an empty set gives false.
    for (const cv1::Role role : {cv1::ROLE_OWNER, cv1::ROLE_TENANT_VIEWER,
                                 cv1::ROLE_TENANT_ENGINEER, cv1::ROLE_TENANT_OWNER}) {
        if (_roles.count(role))
            return true;
    }
    return false;
}

QString roleLabel(int role)
{
    static constexpr auto kLabels = textTable<cv1::Role>({
        {cv1::ROLE_OWNER, u"Owner"},
        {cv1::ROLE_CATALOGUE, u"Catalogue"},
        {cv1::ROLE_COMMERCIAL, u"Commercial"},
        {cv1::ROLE_ENGINEER, u"Engineer"},
        {cv1::ROLE_VIEWER, u"Viewer"},
        {cv1::ROLE_SCHEDULER, u"Scheduler"},
        {cv1::ROLE_TENANT_VIEWER, u"Tenant viewer"},
        {cv1::ROLE_TENANT_ENGINEER, u"Tenant engineer"},
        {cv1::ROLE_TENANT_OWNER, u"Tenant owner"},
    });
    // A number the table lacks (ROLE_UNSPECIFIED, a role newer than this build) is unknown.
    return kLabels.toText(cv1::Role(role), u"Unknown");
}
