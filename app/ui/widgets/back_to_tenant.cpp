/*
 * Makes a button labelled with the tenant's id; pressing it sends the navigation back to that
 * tenant, or does nothing once the navigation is gone.
 */
#include "app/ui/widgets/back_to_tenant.h"

#include "app/state/navigation.h"

BackToTenant::BackToTenant(Navigation &navigation, const QString &tenantId, QWidget *parent)
    : WendrelButton(QStringLiteral("< ") + tenantId, WendrelButtonKind::secondary, {}, parent),
      _navigation(&navigation), _tenantId(tenantId)
{
    setObjectName(QStringLiteral("back-to-tenant"));
    setOnPressed([this] {
        if (_navigation)
            _navigation->backToTenant();
    });
}
