#include "app/ui/app.h"

#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/workspace.h"
#include "app/ui/app_commands.h"
#include "app/ui/centred_column.h"
#include "app/ui/login_screen.h"
#include "app/ui/menu_bar.h"
#include "app/ui/shell.h"
#include "app/ui/workspace_scope.h"
#include "wendrel_ui/src/app.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/list.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_update/src/ui.h"

#include <QHBoxLayout>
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
    if (current == _shownIdentity)
        return;
    if (_shownIdentity) {
        // A session has just ended or been replaced. Ended without a sign-out (it expired):
        // the view is kept for the same user's next sign-in.
        if (!current && _session && _session->notice())
            _resume = Resume{_shownUsername, _navigation->state()};
        else
            _resume.reset();
        _navigation->reset();
    }
    _shownIdentity = current;
    _shownWorkspace = current;
    if (current) {
        _shownUsername = _session->username();
        if (_resume && _resume->username == _shownUsername)
            _navigation->restore(_resume->view);
        _resume.reset();
    }
    _viewStep();
}

void TenantApp::_viewStep()
{
    if (!_shownWorkspace)
        return;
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
    Page next;
    if (_session->restoring())
        next = Page::restoring;
    else if (_session->workspace() && _session->user())
        next = Page::shell;
    else if (!_session->restoreError())
        next = Page::login;
    else
        next = Page::unreachable;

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
        old->deleteLater();
    }
    _page = next;
    _hasPage = true;
    _pageWorkspace = next == Page::shell ? _session->workspace() : nullptr;
}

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
