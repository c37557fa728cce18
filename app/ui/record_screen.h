#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class EdgeStore;
class Navigation;
class TenantsStore;
class WendrelButton;
class Workspace;

// A section's screen over one kind of edge record: the way back to the tenant the user came
// from and a refresh button for its navigation bar, the record the navigation asks for, and
// the "as of" of a paused live stream. The screen draws its own list and detail.
class RecordScreen : public QWidget
{
    Q_OBJECT
public:
    // While the live stream of `workspace` is paused, the subtitle says since when the list
    // has not followed the servers (" · as of 14:03").
    void followLiveState(Workspace &workspace);

protected:
    // `name` begins the object names: "{name}-screen", "{name}-refresh".
    RecordScreen(const QString &name, EdgeStore &edge, TenantsStore &tenants,
                 Navigation &navigation, QWidget *parent);
    virtual void _render() = 0;
    // The id of the record the navigation asks this section for, if any.
    virtual std::optional<QString> _wantedId(const Navigation &navigation) const = 0;
    // The navigation asks for another record than before: select and show `id`.
    virtual void _openWanted(const QString &id) = 0;
    // Follows the navigation: the way back to the tenant, and a record asked for anew.
    void _followNavigation();
    // The navigation's record last acted on.
    const std::optional<QString> &_seenId() const { return _seen; }
    // The refresh button runs `refresh`, or nothing while a load runs.
    void _renderRefresh(bool loading, std::function<void()> refresh);
    // " · as of 14:03" while the live stream is paused, else empty.
    QString _asOf() const;

    QPointer<EdgeStore> _edge;
    QPointer<TenantsStore> _tenants;
    QPointer<Navigation> _navigation;
    QWidget *_back; // holds the BackToTenant while there is a tenant to go back to
    WendrelButton *_refresh;

private:
    QPointer<Workspace> _live;
    std::optional<QString> _seen;
};
