#include "app/state/permissions.h"

namespace cv1 = wendrel::console::v1;

Permissions Permissions::of(const cv1::User &user)
{
    std::set<cv1::Role> roles;
    for (const int role : user.roles())
        roles.insert(cv1::Role(role));
    return Permissions(std::move(roles));
}

bool Permissions::canRead() const
{
    for (const cv1::Role role : {cv1::ROLE_OWNER, cv1::ROLE_TENANT_VIEWER,
                                 cv1::ROLE_TENANT_ENGINEER, cv1::ROLE_TENANT_OWNER}) {
        if (_roles.count(role))
            return true;
    }
    return false;
}

QString roleLabel(int role)
{
    switch (role) {
    case cv1::ROLE_OWNER:
        return QStringLiteral("Owner");
    case cv1::ROLE_CATALOGUE:
        return QStringLiteral("Catalogue");
    case cv1::ROLE_COMMERCIAL:
        return QStringLiteral("Commercial");
    case cv1::ROLE_ENGINEER:
        return QStringLiteral("Engineer");
    case cv1::ROLE_VIEWER:
        return QStringLiteral("Viewer");
    case cv1::ROLE_SCHEDULER:
        return QStringLiteral("Scheduler");
    case cv1::ROLE_TENANT_VIEWER:
        return QStringLiteral("Tenant viewer");
    case cv1::ROLE_TENANT_ENGINEER:
        return QStringLiteral("Tenant engineer");
    case cv1::ROLE_TENANT_OWNER:
        return QStringLiteral("Tenant owner");
    default:
        return QStringLiteral("Unknown");
    }
}
