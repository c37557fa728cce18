#pragma once

// What the tenants section leaves in the session's ScreenMemory while it is away.

#include "app/state/live_list.h"
#include "app/ui/tenants/tenant_rows.h"

#include <QSet>
#include <QString>

#include <optional>

class TenantsStore;

// A tenants list's prepared rows and how far they have read the store, left for the next list
// of the same store.
struct KeptTenantRows
{
    const TenantsStore *store = nullptr;
    TenantRows rows;
    ListCursor seen;
};

// How a reader left the tenants list: what they searched, chose, sorted by and scrolled to.
struct TenantsListView
{
    QString search;
    QSet<QString> selection;
    std::optional<QString> sortColumn;
    bool ascending = true;
    int scroll = 0;
    bool tableFocused = false; // arrows go on where they left off
};
