#pragma once

#include "app/api/tenant_api.h"

#include <QObject>
#include <QPointer>

#include <memory>

class EdgeStore;
class SessionController;
class TenantsStore;

// Hands the screens the open workspace's stores, or placeholders whose every load fails with
// "Sign in first." while nobody is signed in. Lives as long as the window.
class WorkspaceScope final : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceScope(SessionController &session, QObject *parent = nullptr);
    ~WorkspaceScope() override;

    TenantsStore &tenants();
    EdgeStore &edge();

signals:
    // The stores handed out may have changed (a session opened or closed).
    void changed();

private:
    QPointer<SessionController> _session;
    SignedOutApi _signedOut;
    std::unique_ptr<TenantsStore> _placeholderTenants;
    std::unique_ptr<EdgeStore> _placeholderEdge;
};
