/*
 * Lays out the signed-in view and keeps it in step with the session, the navigation, the tenants
 * and the watcher. Session and navigation changes run _render directly, tenant changes reach it
 * through _renderLater, and watcher changes redraw the status alone. _render picks the no-role
 * page or the split view, and for the latter lets _showScreen swap the screen if the section
 * changed. _disposeScreen retires the old screen before another is made or the no-role page
 * appears.
 */
#include "app/ui/shell.h"

#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/state/tenants_store.h"
#include "app/state/watcher.h"
#include "app/state/workspace.h"
#include "app/ui/after_frame.h"
#include "app/ui/app_commands.h"
#include "app/ui/no_role_screen.h"
#include "app/ui/section_screens.h"
#include "app/ui/widgets/format.h"
#include "app/ui/workspace_scope.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/metrics.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/sidebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The small filled circle in front of the live-stream caption.
class StatusDot final : public QWidget
{
public:
    StatusDot() { setFixedSize(8, 8); }
    void setTone(WendrelTone tone)
    {
        _tone = tone;
        update();
    }
    WendrelTone tone() const { return _tone; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The colour is looked up at each paint, so the dot stores a tone and not a colour that a
        // change of theme would outdate.
        painter.setBrush(WendrelTheme::of(this).tone(_tone));
        painter.drawEllipse(rect());
    }

private:
    WendrelTone _tone = WendrelTone::warning;
};

} // namespace

// The sidebar's icon of a section, which stands for its records wherever they are listed.
WendrelGlyph glyphOf(Section section)
{
    switch (section) {
    case Section::tenants:
        return WendrelGlyph::people;
    case Section::relays:
        return WendrelGlyph::box;
    case Section::gateways:
        return WendrelGlyph::television;
    case Section::datasets:
        return WendrelGlyph::squareStack;
    case Section::certificates:
        return WendrelGlyph::shieldLock;
    case Section::flows:
        return WendrelGlyph::cloudUpload;
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // can warn when a new section gets no icon.
    return WendrelGlyph::people;
}

// `screens` is kept as a plain reference and must outlive the shell, while the other objects are
// held by guarded pointers and checked before use. All widgets have to exist before the _render at
// the end, which writes to them.
Shell::Shell(SessionController &session, Navigation &navigation, AppCommands &commands,
             WorkspaceScope &scope, Workspace &workspace, const SectionScreens &screens,
             QWidget *parent)
    : QWidget(parent), _session(&session), _navigation(&navigation), _commands(&commands),
      _scope(&scope), _workspace(&workspace), _screens(screens)
{
    setObjectName(QStringLiteral("shell"));
    _root = new QStackedWidget;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_root);

    // Footer: status line, user name, roles.
    auto *footer = new QWidget;
    auto *footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(14, 10, 14, 12);
    footerLayout->setSpacing(4);
    footerLayout->addWidget(new WendrelSeparatorLine);
    auto *statusRow = new QWidget;
    statusRow->setObjectName(QStringLiteral("watch-status"));
    auto *statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 6, 0, 0);
    statusLayout->setSpacing(6);
    _dot = new StatusDot;
    _dot->setObjectName(QStringLiteral("watch-status-dot"));
    _statusLabel = new WendrelLabel(QString(), WendrelTextRole::caption());
    _statusLabel->setObjectName(QStringLiteral("watch-status-caption"));
    statusLayout->addWidget(_dot, 0, Qt::AlignVCenter);
    statusLayout->addWidget(_statusLabel, 1);
    footerLayout->addWidget(statusRow);
    _userLabel = new WendrelLabel(QString(), WendrelTextRole::body({}, 600));
    _userLabel->setObjectName(QStringLiteral("shell-user"));
    footerLayout->addWidget(_userLabel);
    _rolesLabel = new WendrelLabel(QString(), WendrelTextRole::caption());
    _rolesLabel->setObjectName(QStringLiteral("shell-roles"));
    _rolesLabel->setWrap(true);
    footerLayout->addWidget(_rolesLabel);

    auto *header = new QWidget;
    header->setFixedHeight(14);
    QList<WendrelSidebarItem> items;
    // The order of kSections matters: _render puts the tenant count on the first item, so tenants
    // must stay first.
    for (const Section s : kSections)
        items.append({sectionName(s), sectionLabel(s), glyphOf(s), std::nullopt});
    _sidebar = new WendrelSidebar(items, sectionName(navigation.section()), header, footer);
    _sidebar->setObjectName(QStringLiteral("shell-sidebar"));
    // A click changes just the navigation; the screen follows when its changed signal runs
    // _render. An id that names no section is ignored.
    _sidebar->setOnSelect([this](const QString &id) {
        if (const auto section = sectionNamed(id); section && _navigation)
            _navigation->go(*section);
    });

    auto *content = new QWidget;
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    _pausedBanner = new WendrelBanner(
        QStringLiteral("Live updates paused. Reconnecting; what is shown may be out of date."),
        WendrelTone::warning);
    _pausedBanner->setObjectName(QStringLiteral("live-paused"));
    contentLayout->addWidget(_pausedBanner);
    // Holds the section's screen alone, so the banner above it stays in place when the section
    // changes. The outer stack, _root, switches between this whole view and the no-role page.
    _content = new QStackedWidget;
    contentLayout->addWidget(_content, 1);

    _split = new WendrelSplitView(_sidebar, content, navigation.sidebarOpen(),
                                  WendrelMetrics::SplitView::sidebarWidth);
    _root->addWidget(_split);

    // The sidebar's badge counts the tenants, so the list is asked for after the first frame
    // whichever section is shown.
    loadOnFirstShow(this, [this] {
        // A session without a role is shown the no-role page, where no count is seen, so nothing
        // is loaded for it.
        if (_workspace && _session && !_session->noRole())
            _workspace->tenants().ensureLoaded();
    });

    connect(&session, &SessionController::changed, this, &Shell::_render);
    connect(&navigation, &Navigation::changed, this, &Shell::_render);
    // A storm's refreshes notify once per tenant: the sidebar's count follows once per turn.
    connect(&workspace.tenants(), &TenantsStore::changed, this, [this] { _renderLater.request(); });
    // The caption depends on both the status and the paused flag, so either signal has to redraw
    // it.
    connect(&workspace.watcher(), &WatchController::statusChanged, this, &Shell::_renderStatus);
    connect(&workspace.watcher(), &WatchController::pausedChanged, this, &Shell::_renderStatus);
    _render();
}

// The order decides where states overlap: live and paused reads "Reconnecting", but stopped and
// paused reads "Offline". "Connecting" is left for a stream that is neither live, stopped nor
// paused.
QString Shell::statusCaption() const
{
    if (!_workspace)
        return QStringLiteral("Offline");
    const WatchStatus status = _workspace->watcher().status();
    const bool paused = _workspace->watcher().paused();
    if (status == WatchStatus::live && !paused)
        return QStringLiteral("Live");
    if (status == WatchStatus::stopped)
        return QStringLiteral("Offline");
    if (paused)
        return QStringLiteral("Reconnecting");
    return QStringLiteral("Connecting");
}

void Shell::_renderStatus()
{
    const QString caption = statusCaption();
    _statusLabel->setText(caption);
    // The cast holds because the constructor makes _dot a StatusDot. The tone hangs on the
    // caption's exact text: rewording "Live" in statusCaption without changing it here would leave
    // the dot in the warning tone.
    static_cast<StatusDot *>(_dot)->setTone(
        caption == QLatin1String("Live") ? WendrelTone::success : WendrelTone::warning);
    _pausedBanner->setVisible(_workspace && _workspace->watcher().paused());
}

namespace {

// The first control of `screen` that Tab would reach.
QWidget *firstTabStop(QWidget *screen)
{
    // The focus chain is a ring through the whole window, so the walk ends when it is back at
    // `screen`. Widgets outside the screen are skipped and do not end it, as they may stand
    // between two of its controls.
    for (QWidget *w = screen->nextInFocusChain(); w && w != screen; w = w->nextInFocusChain()) {
        if (!screen->isAncestorOf(w))
            continue;
        // The policy is a set of bits: StrongFocus contains TabFocus and passes, ClickFocus does
        // not.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    }
    return nullptr;
}

} // namespace

void Shell::_showScreen(Section section)
{
    // _render comes here for every change, a new tenant count included; without this return each
    // one would rebuild the screen and lose what the user had done in it.
    if (_screen && _screenSection == section)
        return;
    // The focus would go with the screen it was in, leaving a keyboard user nowhere: it moves
    // on to the new screen instead.
    const QWidget *focus = QApplication::focusWidget();
    // Read before _disposeScreen, which hides the old screen and so takes the focus away from it.
    const bool focusInScreen = _screen && focus && _screen->isAncestorOf(focus);
    _disposeScreen();
    // The context below holds references, so each of these objects must still exist.
    if (!_session || !_navigation || !_commands || !_scope || !_workspace)
        return;
    const ScreenContext context{*_session, *_navigation, *_commands, *_scope, *_workspace, _memory};
    QWidget *screen = _screens.make(section, context);
    screen->setObjectName(QStringLiteral("section-%1").arg(sectionName(section)));
    _content->addWidget(screen);
    _content->setCurrentWidget(screen);
    _screen = screen;
    _screenSection = section;
    if (focusInScreen) {
        QPointer<QWidget> target = screen;
        // Waits for the event loop, so that the new screen is in place before its controls are
        // tested for visibility. With `screen` as the timer's context the call is dropped if the
        // screen is deleted first; a screen that was left in the meantime is hidden and takes no
        // focus.
        QTimer::singleShot(0, screen, [target] {
            if (!target || !target->isVisible())
                return;
            if (QWidget *first = firstTabStop(target))
                first->setFocus(Qt::TabFocusReason);
        });
    }
}

void Shell::_disposeScreen()
{
    if (!_screen)
        return;
    QWidget *old = _screen;
    // Cleared first, so that whatever the steps below set off already finds no screen on display.
    _screen = nullptr;
    _screenSection.reset();
    // Its commands go now; the widget goes after the current event, which may be its own.
    if (_commands)
        _commands->releaseFrom(old);
    // Taking a widget out of the stack neither deletes it nor changes its parent, so the hiding
    // and the deletion are still needed.
    _content->removeWidget(old);
    old->hide();
    old->deleteLater();
}

void Shell::_render()
{
    if (!_session || !_navigation || !_workspace || !_session->workspace())
        return; // the root view replaces the shell when the workspace goes

    const TenantsStore &tenants = _workspace->tenants();
    if (_session->noRole() || tenants.denied()) {
        // The section's screen goes as well, with its commands, so they cannot run behind the
        // no-role page. That page is made on first need and then kept; if reading becomes possible
        // again, _showScreen builds a new screen.
        _disposeScreen();
        if (!_noRole) {
            _noRole = new NoRoleScreen(*_session);
            _root->addWidget(_noRole);
        }
        _root->setCurrentWidget(_noRole);
        return;
    }
    _root->setCurrentWidget(_split);

    QList<WendrelSidebarItem> items = _sidebar->items();
    // No badge until the list is loaded, so that an unknown count does not show as zero.
    items[0].badge = tenants.loaded()
                         ? std::optional<QString>(formatCount(tenants.tenants().size()))
                         : std::nullopt;
    // A refresh that leaves the count as it was, say 12 tenants before and after, does not set the
    // items again.
    if (items[0].badge != _sidebar->items()[0].badge)
        _sidebar->setItems(items);
    _sidebar->setSelectedId(sectionName(_navigation->section()));
    _split->setShowSidebar(_navigation->sidebarOpen());
    _showScreen(_navigation->section());

    // Without a user both labels are emptied, so no earlier name or role stays in the footer.
    const auto &user = _session->user();
    _userLabel->setText(user ? QString::fromStdString(user->username()) : QString());
    QStringList roles;
    if (user) {
        for (const int role : user->roles())
            roles.append(roleLabel(role));
    }
    _rolesLabel->setText(roles.join(QStringLiteral(", ")));
    _renderStatus();
}
