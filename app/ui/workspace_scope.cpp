/*
 * Hands out the open workspace's stores, or otherwise placeholders built on first use over one
 * signed-out API. Each call chooses afresh, so a caller must fetch the stores again after changed
 * instead of keeping a reference.
 */
#include "app/ui/workspace_scope.h"

#include "app/state/edge_store.h"
#include "app/state/session.h"
#include "app/state/tenants_store.h"
#include "app/state/workspace.h"

WorkspaceScope::WorkspaceScope(SessionController &session, QObject *parent)
    : QObject(parent), _session(&session)
{
    connect(&session, &SessionController::changed, this, &WorkspaceScope::changed);
}

WorkspaceScope::~WorkspaceScope()
{
    // A placeholder exists only if it was asked for while no workspace was open.
    if (_placeholderTenants)
        _placeholderTenants->dispose();
    if (_placeholderEdge)
        _placeholderEdge->dispose();
}

TenantsStore &WorkspaceScope::tenants()
{
    if (_session && _session->workspace())
        return _session->workspace()->tenants();
    if (!_placeholderTenants)
        _placeholderTenants = std::make_unique<TenantsStore>(_signedOut);
    return *_placeholderTenants;
}

EdgeStore &WorkspaceScope::edge()
{
    if (_session && _session->workspace())
        return _session->workspace()->edge();
    if (!_placeholderEdge)
        _placeholderEdge = std::make_unique<EdgeStore>(_signedOut);
    return *_placeholderEdge;
}
