/*
 * Holds what screens over records share: the back slot, the refresh button, the live state and the
 * opening of a record that the navigation asks for. Construction doesn't render; followLiveState()
 * draws first and then again whenever the watcher's paused state changes.
 */
#include "app/ui/record_screen.h"

#include "app/state/navigation.h"
#include "app/state/workspace.h"
#include "app/ui/widgets/detail_parts.h"
#include "app/ui/widgets/format.h"
#include "wendrel_ui/src/button.h"

RecordScreen::RecordScreen(const QString &name, EdgeStore &edge, TenantsStore &tenants,
                           Navigation &navigation, QWidget *parent)
    : QWidget(parent), _edge(&edge), _tenants(&tenants), _navigation(&navigation)
{
    setObjectName(name + QStringLiteral("-screen"));
    _back = backToTenantSlot();
    backToTenantKeys(this, navigation);
    _refresh = new WendrelButton(QString(), WendrelButtonKind::secondary);
    _refresh->setGlyph(WendrelGlyph::refresh);
    _refresh->setObjectName(name + QStringLiteral("-refresh"));
    _refresh->setAccessibleName(QStringLiteral("Refresh"));
}

void RecordScreen::followLiveState(Workspace &workspace)
{
    _live = &workspace;
    connect(&workspace.watcher(), &WatchController::pausedChanged, this, &RecordScreen::_render);
    _render();
}

void RecordScreen::_followNavigation()
{
    if (!_navigation)
        return;
    // Done before the early return, so the back slot follows the navigation even when the wanted
    // record is unchanged.
    updateBackToTenant(_back, *_navigation);
    const std::optional<QString> wanted = _wantedId(*_navigation);
    if (wanted == _seen)
        return;
    // Wanting "a" twice running opens it once; when nothing is wanted in between, _seen is cleared
    // and "a" opens again.
    _seen = wanted;
    if (wanted)
        _openWanted(*wanted);
}

void RecordScreen::_renderRefresh(bool loading, std::function<void()> refresh)
{
    // While loading, an empty function replaces the handler, so a press can't start a second
    // refresh.
    _refresh->setOnPressed(loading ? std::function<void()>() : std::move(refresh));
}

QString RecordScreen::_asOf() const
{
    return asOfSuffix(_live ? _live->pausedSince() : std::nullopt);
}
