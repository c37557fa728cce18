#pragma once

#include "app/ui/after_frame.h"

#include <QMenuBar>
#include <QPointer>

class AppCommands;
class Navigation;
class SessionController;

// The application's menus, rebuilt whenever the session, the navigation or the command
// registry changes, so that labels and enabled states always follow the current state.
class TenantMenuBar final : public QMenuBar
{
    Q_OBJECT
public:
    TenantMenuBar(SessionController &session, Navigation &navigation, AppCommands &commands,
                  QWidget *parent = nullptr);

    // The item with this text in any menu, or null (for tests and automation).
    QAction *item(const QString &text) const;

    // Rebuilds now. Changes rebuild after the current event, so that an item's own action
    // never deletes the menu it runs from.
    void rebuild();

private:
    void _scheduleRebuild() { _rebuildLater.request(); }

    QPointer<SessionController> _session;
    QPointer<Navigation> _navigation;
    QPointer<AppCommands> _commands;
    NextTurnCall _rebuildLater{this, [this] { rebuild(); }};
};
