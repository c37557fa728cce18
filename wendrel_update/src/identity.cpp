#include "wendrel_update/src/identity.h"

const AppIdentity &AppIdentity::current()
{
    static const AppIdentity identity{
        QStringLiteral("quarrow"), QStringLiteral("Quarrow"), QStringLiteral("com.wendrel.quarrow"),
        QStringLiteral("1.0.0"),   10,                        QStringLiteral("Beta")};
    return identity;
}
