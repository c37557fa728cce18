#pragma once

#include <QObject>

#include <memory>

struct KeptTenantRows;
struct TenantsListView;

// What the screens of one session leave for the next screen of their kind, so that coming back
// to a section does not prepare everything again. The shell owns it: it ends with the session.
class ScreenMemory final : public QObject
{
public:
    ScreenMemory();
    ~ScreenMemory() override;

    // The tenants list's prepared rows, while no tenants list holds them.
    std::unique_ptr<KeptTenantRows> tenantRows;
    // How the reader left the tenants list for a tenant's detail, while the tenants section is
    // away (a relay or gateway opened from that tenant): back on the list, it is as they left it.
    std::unique_ptr<TenantsListView> tenantsListView;
};
