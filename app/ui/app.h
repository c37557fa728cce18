#pragma once

#include "app/state/jump_search.h"
#include "app/state/navigation.h"
#include "app/ui/menu_bar.h"
#include "app/ui/section_screens.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class AppCommands;
class Navigation;
class QStackedWidget;
class SessionController;

class WendrelApp;
class Workspace;
class WorkspaceScope;

// The root of the window: owns the navigation and the command registry, starts the session
// restore, tells the workspace what the user looks at, and switches between "Signing in…",
// the login screen, the unreachable screen and the shell.
class TenantApp final : public QWidget
{
    Q_OBJECT
public:
    enum class Page
    {
        restoring,
        shell,
        login,
        unreachable
    };

    explicit TenantApp(SessionController &session, QWidget *parent = nullptr);
    ~TenantApp() override;

    Navigation &navigation() const { return *_navigation; }
    AppCommands &commands() const { return *_commands; }
    WorkspaceScope &scope() const { return *_scope; }
    // Which screen each section shows; read whenever the shell enters a section.
    SectionScreens &screens() { return _screens; }
    TenantMenuBar *menuBar() const { return _menuBar.data(); }
    Page page() const { return _page; }
    // Opens the jump-to palette over the shell (View → Go to…, Ctrl+K).
    void openJumpPalette();
    // What the palette opened last, newest first; kept for the session only.
    const std::vector<JumpEntry> &recentJumps() const { return _recentJumps; }
    static constexpr size_t kRecentJumps = 8;
    QWidget *currentPage() const;

private:
    void _sessionStep();
    void _viewStep();
    void _switch();
    QWidget *_make(Page page);
    void _jump(const JumpEntry &entry);

    QPointer<SessionController> _session;
    SectionScreens _screens;
    Navigation *_navigation;
    AppCommands *_commands;
    WorkspaceScope *_scope;
    QPointer<TenantMenuBar> _menuBar; // the window may take it over (setMenuBar)
    WendrelApp *_frame;
    QStackedWidget *_stack;
    QPointer<Workspace> _shownWorkspace;
    const Workspace *_shownIdentity = nullptr; // compared only, never used to reach it
    Page _page = Page::restoring;
    // Where the user was when their session expired, and who they were: signing in again as
    // the same user goes back there instead of to the tenants list.
    struct Resume
    {
        QString username;
        Navigation::State view;
    };
    std::optional<Resume> _resume;
    QString _shownUsername;
    QPointer<Workspace> _pageWorkspace; // the workspace the shown shell was made for
    bool _hasPage = false;
    std::vector<JumpEntry> _recentJumps;
};
