#pragma once

#include <QPointer>
#include <QWidget>

#include <map>

class AppCommands;
class Navigation;
class QStackedWidget;
class SessionController;
class WendrelBanner;
class WendrelLabel;
class WendrelSidebar;
class WendrelSplitView;
class Workspace;
class WorkspaceScope;
enum class Section;

// What a signed-in user sees: the sidebar of sections with the live-stream footer, the
// live-paused banner and the section's screen; the no-role screen when the user may not read.
// Made by the root view for one open workspace.
class Shell final : public QWidget
{
    Q_OBJECT
public:
    Shell(SessionController &session, Navigation &navigation, WorkspaceScope &scope,
          Workspace &workspace, AppCommands &commands, QWidget *parent = nullptr);

    // The footer's caption for a watch state ("Live", "Offline", …).
    QString statusCaption() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _render();
    void _renderStatus();
    QWidget *_screen(Section section);

    QPointer<SessionController> _session;
    QPointer<Navigation> _navigation;
    QPointer<WorkspaceScope> _scope;
    QPointer<Workspace> _workspace;
    QPointer<AppCommands> _commands; // the screens bind Find and Refresh here

    QStackedWidget *_root;
    QWidget *_noRole = nullptr;
    WendrelSplitView *_split = nullptr;
    WendrelSidebar *_sidebar = nullptr;
    WendrelBanner *_pausedBanner = nullptr;
    QStackedWidget *_content = nullptr;
    std::map<Section, QWidget *> _screens;
    QWidget *_dot = nullptr;
    WendrelLabel *_statusLabel = nullptr;
    WendrelLabel *_userLabel = nullptr;
    WendrelLabel *_rolesLabel = nullptr;
    bool _started = false;
};
