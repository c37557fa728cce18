#pragma once

#include <QObject>

#include <memory>

struct KeptTenantRows;

// What the screens of one session leave for the next screen of their kind, so that coming back
// to a section does not prepare everything again. The shell owns it: it ends with the session.
class ScreenMemory final : public QObject
{
public:
    ScreenMemory();
    ~ScreenMemory() override;

    // The tenants list's prepared rows, while no tenants list holds them.
    std::unique_ptr<KeptTenantRows> tenantRows;
};
