#pragma once

#include "app/ui/after_frame.h"

#include "app/ui/screen_memory.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppCommands;
class Navigation;
class QStackedWidget;
class SessionController;
class WendrelBanner;
class WendrelLabel;
class WendrelSidebar;
class WendrelSplitView;
class SectionScreens;
class Workspace;
class WorkspaceScope;
enum class Section;
enum class WendrelGlyph;

// The sidebar's icon of `section`; the records of a section are drawn with it elsewhere too.
WendrelGlyph glyphOf(Section section);

// What a signed-in user sees: the sidebar of sections with the live-stream footer, the
// live-paused banner and the section's screen; the no-role screen when the user may not read.
// Made by the root view for one open workspace. Only the shown section's screen exists: it is
// made from `screens` when the user enters the section and deleted when the user leaves it.
class Shell final : public QWidget
{
    Q_OBJECT
public:
    Shell(SessionController &session, Navigation &navigation, AppCommands &commands,
          WorkspaceScope &scope, Workspace &workspace, const SectionScreens &screens,
          QWidget *parent = nullptr);

    // The footer's caption for a watch state ("Live", "Offline", …).
    QString statusCaption() const;
    // The screen on display, or null (no role, or no workspace).
    QWidget *screen() const { return _screen; }

private:
    void _render();
    void _renderStatus();
    void _showScreen(Section section);
    void _disposeScreen();

    QPointer<SessionController> _session;
    QPointer<Navigation> _navigation;
    QPointer<AppCommands> _commands;
    QPointer<WorkspaceScope> _scope;
    QPointer<Workspace> _workspace;
    const SectionScreens &_screens;
    ScreenMemory _memory;

    QStackedWidget *_root;
    QWidget *_noRole = nullptr;
    WendrelSplitView *_split = nullptr;
    WendrelSidebar *_sidebar = nullptr;
    WendrelBanner *_pausedBanner = nullptr;
    QStackedWidget *_content = nullptr;
    QPointer<QWidget> _screen;
    std::optional<Section> _screenSection;
    QWidget *_dot = nullptr;
    WendrelLabel *_statusLabel = nullptr;
    WendrelLabel *_userLabel = nullptr;
    WendrelLabel *_rolesLabel = nullptr;
    NextTurnCall _renderLater{this, [this] { _render(); }};
};
