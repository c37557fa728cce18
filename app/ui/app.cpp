/*
 * Runs the top level of the window: it turns session changes into the page on display and keeps
 * the workspace told of what is being looked at. A change of session goes first through
 * _sessionStep, which saves, resets or restores the navigation, and then through _switch, which
 * picks a page and replaces the old one when needed. Navigation changes go to _viewStep alone. The
 * jump palette is built afresh from the menu bar and the workspace at each opening, and its choice
 * comes back through _jump.
 */
#include "app/ui/app.h"

#include "app/state/deep_link.h"
#include "app/state/edge_store.h"
#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/centred_column.h"
#include "app/ui/jump_palette.h"
#include "app/ui/login_screen.h"
#include "app/ui/menu_bar.h"
#include "app/ui/shell.h"
#include "app/ui/workspace_scope.h"
#include "wendrel_ui/src/app.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/menu.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_update/src/ui.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

TenantApp::TenantApp(SessionController &session, QWidget *parent)
    : QWidget(parent), _session(&session), _navigation(new Navigation(this)),
      _commands(new AppCommands(this)), _scope(new WorkspaceScope(session, this))
{
    setObjectName(QStringLiteral("tenant-app"));
    _menuBar = new TenantMenuBar(session, *_navigation, *_commands);
    _stack = new QStackedWidget;
    // Every page, the home one and any pushed over it, sits inside the update host.
    _frame = new WendrelApp(_stack, QStringLiteral("Quarrow"), {},
                            [](QWidget *page) { return new UpdateHost(page); });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_menuBar);
    layout->addWidget(_frame, 1);

    // The order matters: the navigation must be reset or restored before _switch builds a shell
    // that reads it.
    connect(&session, &SessionController::changed, this, [this] {
        _sessionStep();
        _switch();
    });
    connect(_navigation, &Navigation::changed, this, &TenantApp::_viewStep);
    _switch();
    session.restore(); // the one restore at launch; its verdict arrives through changed()
}

TenantApp::~TenantApp()
{
    // The pages go first: a screen that unbinds its commands or reads the navigation while it
    // is destroyed finds them alive. Children would otherwise go in the order they were made.
    delete _frame;
    _frame = nullptr;
    _stack = nullptr;
    _commands->dispose();
    // A menu bar that has a parent is deleted by it; only one left without a parent has to be
    // deleted here.
    if (_menuBar && !_menuBar->parent())
        delete _menuBar;
}

QWidget *TenantApp::currentPage() const
{
    return _stack ? _stack->currentWidget() : nullptr;
}

void TenantApp::_sessionStep()
{
    Workspace *current = _session ? _session->workspace() : nullptr;
    // Compared through the raw pointer on purpose. A QPointer to a destroyed workspace reads null
    // and would equal a null current one, so the end of that session would go unnoticed.
    if (current == _shownIdentity)
        return;
    if (_shownIdentity) {
        // A session has just ended or been replaced. Ended without a sign-out (it expired):
        // the view is kept for the same user's next sign-in.
        if (!current && _session && _session->notice())
            _resume = Resume{_shownUsername, _navigation->state()};
        else
            _resume.reset();
        // Comes after the state was saved above; the other way round, the user would return to an
        // empty view.
        _navigation->reset();
    }
    _shownIdentity = current;
    _shownWorkspace = current;
    _recentJumps.clear(); // another session's objects
    if (current) {
        _shownUsername = _session->username();
        // The saved view serves one sign-in only. If "ana" expired and "ben" signs in, nothing is
        // restored and the view is dropped, so a later sign-in by "ana" does not bring it back
        // either.
        if (_resume && _resume->username == _shownUsername)
            _navigation->restore(_resume->view);
        _resume.reset();
    }
    // Called directly because the new workspace has no view yet, even when the navigation itself
    // did not change.
    _viewStep();
}

void TenantApp::_viewStep()
{
    if (!_shownWorkspace)
        return;
    // Starts from a fresh view each time, so a tenant left behind in another section is not
    // carried over.
    WorkspaceView view;
    if (_navigation->section() == Section::tenants)
        view.tenantId = _navigation->tenantId();
    view.gatewaysVisible = _navigation->section() == Section::gateways;
    _shownWorkspace->view() = view;
}

void TenantApp::_switch()
{
    if (!_session || !_stack)
        return;
    // The order of the tests decides: a running restore wins over everything, and the shell needs
    // both a workspace and a user. What remains is the login page, or the unreachable page if the
    // restore left an error.
    Page next;
    if (_session->restoring())
        next = Page::restoring;
    else if (_session->workspace() && _session->user())
        next = Page::shell;
    else if (!_session->restoreError())
        next = Page::login;
    else
        next = Page::unreachable;

    // The same kind of page is not enough for the shell, which is built around one workspace. When
    // workspace A gives way to B, the page stays Page::shell but this is false, and a new shell is
    // made.
    const bool sameShell = next != Page::shell || _pageWorkspace == _session->workspace();
    if (_hasPage && next == _page && sameShell)
        return;
    QWidget *old = _stack->currentWidget();
    QWidget *page = _make(next);
    _stack->addWidget(page);
    _stack->setCurrentWidget(page);
    if (old) {
        _commands->releaseFrom(old); // nothing runs on a page that is going
        _stack->removeWidget(old);
        // Deleted later, not at once: the change may come from a button on this very page, such as
        // "Try again", whose handler is still running.
        old->deleteLater();
    }
    _page = next;
    _hasPage = true;
    // Bound with the root as owner, which is not below any page, so releaseFrom on an old page
    // leaves it in place. Away from the shell it is removed, as there is no workspace to search.
    if (next == Page::shell)
        _commands->bind(Cmd::goTo, this, [this] { openJumpPalette(); });
    else
        _commands->unbind(Cmd::goTo, this);
    _pageWorkspace = next == Page::shell ? _session->workspace() : nullptr;
}

void TenantApp::openJumpPalette()
{
    if (_page != Page::shell || !_session || !_session->workspace() || !_menuBar)
        return;
    Workspace &workspace = *_session->workspace();
    // Every command of the menu bar, run through its own action.
    QList<QAction *> commands;
    for (QAction *menuAction : _menuBar->actions()) {
        if (QMenu *menu = menuAction->menu()) {
            for (QAction *a : menu->actions()) {
                // The palette's own menu entry is left out, since choosing it would only open the
                // palette again.
                if (a->text() != QStringLiteral("Go to…"))
                    commands.append(a);
            }
        }
    }
    auto index = std::make_shared<const JumpIndex>(JumpPalette::entries(commands, workspace));
    // Before anything is typed: the recent targets that still exist, newest first, then the
    // commands.
    const auto keyOf = [](const JumpEntry &e) { return QString::number(int(e.kind)) + e.id; };
    QHash<QString, int> recentRank;
    for (size_t i = 0; i < _recentJumps.size(); ++i)
        recentRank.insert(keyOf(_recentJumps[i]), int(i));
    // One slot per recent target, filled with its place in the index. With recents B, X, A, where
    // B is at 7, A at 4 and X is gone, the slots read 7, -1, 4 and shrink to 7, 4. Commands at 0
    // and 1 then make the start list 7, 4, 0, 1.
    std::vector<int> recent(_recentJumps.size(), -1);
    std::vector<int> start;
    const std::vector<JumpEntry> &all = index->entries();
    for (int i = 0; i < int(all.size()); ++i) {
        const JumpEntry &e = all[size_t(i)];
        if (e.kind == JumpKind::command)
            start.push_back(i);
        else if (const auto it = recentRank.constFind(keyOf(e)); it != recentRank.cend())
            recent[size_t(*it)] = i;
    }
    std::erase(recent, -1);
    start.insert(start.begin(), recent.begin(), recent.end());
    QPointer<TenantApp> self(this);
    JumpPalette::open(window(), std::move(index), std::move(start), [self](const JumpEntry &e) {
        if (self)
            self->_jump(e);
    });
    // The relays load with their screen; asked for now, the next opening finds them.
    if (!workspace.edge().relaysLoaded() && !workspace.edge().relaysLoading())
        workspace.edge().ensureRelays();
}

void TenantApp::_jump(const JumpEntry &entry)
{
    if (entry.kind == JumpKind::command) {
        // The command is looked up again by name at the moment of choice; if it is missing or
        // disabled by then, nothing runs. Commands return here and so never enter the recent
        // targets.
        if (QAction *a = _menuBar ? _menuBar->item(entry.name) : nullptr; a && a->isEnabled())
            a->trigger();
        return;
    }
    const LinkTarget target = entry.kind == JumpKind::tenant  ? LinkTarget::tenant
                              : entry.kind == JumpKind::relay ? LinkTarget::relay
                                                              : LinkTarget::gateway;
    openDeepLink(*_navigation, DeepLink{target, entry.id});
    // An earlier entry for the same object goes first, so each object is listed once. With eight
    // entries, jumping to the third moves it to the front and keeps eight; a ninth object pushes
    // out the oldest.
    std::erase_if(_recentJumps,
                  [&](const JumpEntry &e) { return e.kind == entry.kind && e.id == entry.id; });
    _recentJumps.insert(_recentJumps.begin(), entry);
    if (_recentJumps.size() > kRecentJumps)
        _recentJumps.resize(kRecentJumps);
}

// Expects a live session, and for the shell a workspace too; _switch has tested both before it
// calls. The caller gives the returned widget its parent by adding it to the stack.
QWidget *TenantApp::_make(Page page)
{
    SessionController &session = *_session;
    switch (page) {
    case Page::restoring: {
        auto *empty = new WendrelEmpty(QStringLiteral("Signing in…"), true);
        empty->setObjectName(QStringLiteral("restoring"));
        return new WendrelScaffold(empty);
    }
    case Page::shell:
        return new Shell(session, *_navigation, *_commands, *_scope, *session.workspace(),
                         _screens);
    case Page::login:
        return new LoginScreen(session);
    case Page::unreachable: {
        auto *headline = new WendrelLabel(QStringLiteral("Cannot reach the server"),
                                          WendrelTextRole::headline());
        headline->setObjectName(QStringLiteral("restore-unreachable"));
        headline->setAlignment(Qt::AlignHCenter);
        auto *detail = new WendrelLabel(session.restoreError().value_or(QString()),
                                        WendrelTextRole::secondary());
        detail->setObjectName(QStringLiteral("restore-error"));
        detail->setAlignment(Qt::AlignHCenter);
        detail->setWrap(true);
        auto *retry = new WendrelButton(QStringLiteral("Try again"), WendrelButtonKind::primary);
        retry->setObjectName(QStringLiteral("restore-retry"));
        auto *signIn =
            new WendrelButton(QStringLiteral("Sign in again"), WendrelButtonKind::secondary);
        signIn->setObjectName(QStringLiteral("restore-signin"));
        // The buttons hold a guarded pointer, so a press after the session is gone does nothing.
        QPointer<SessionController> s = _session;
        retry->setOnPressed([s] {
            if (s)
                s->restore();
        });
        signIn->setOnPressed([s] {
            if (s)
                s->discardSaved();
        });
        auto *buttons = new QWidget;
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(retry);
        row->addWidget(signIn);
        return new WendrelScaffold(centredColumn(440, {headline, detail, buttons}));
    }
    }
    return new QWidget;
}
