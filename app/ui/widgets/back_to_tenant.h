#pragma once

#include "wendrel_ui/src/button.h"

#include <QPointer>

class Navigation;

// "< {tenantId}": opens the tenant the user came from again, on its Edge tab. The relays and
// gateways screens show it while the navigation remembers such a tenant.
class BackToTenant : public WendrelButton
{
    Q_OBJECT
public:
    BackToTenant(Navigation &navigation, const QString &tenantId, QWidget *parent = nullptr);
    QString tenantId() const { return _tenantId; }

private:
    QPointer<Navigation> _navigation;
    QString _tenantId;
};
