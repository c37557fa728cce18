/*
 * Fills the menu bar from the state of the session, the navigation and the command registry. Their
 * changed signals ask for a deferred rebuild(), which discards the old menus and makes new ones,
 * so labels, enabled states and the signed-in menus are chosen afresh rather than patched. An item
 * is made by action() and joins its menu through addGroup(), which places the separators. The
 * items' callbacks hold QPointers and check them when they run, so a command whose target has gone
 * does nothing.
 */
#include "app/ui/menu_bar.h"

#include "app/state/navigation.h"
#include "app/state/session.h"
#include "app/ui/app_commands.h"
#include "wendrel_update/src/identity.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_update/src/menu.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>

namespace {

// What Copy copies: the selected rows of the table the focus is in, else the focused field's
// selected text.
void copyFromFocus()
{
    // The walk goes from the focused widget up through its parents, so a table wins over a text
    // field inside it: with the focus in such a field, the table's selected rows are copied, not
    // the field's text. With no focus the loop is skipped and the casts of a null pointer give
    // null, so nothing is copied.
    QWidget *focus = QApplication::focusWidget();
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        if (auto *table = qobject_cast<WendrelTable *>(w)) {
            table->copySelection();
            return;
        }
    }
    if (auto *line = qobject_cast<QLineEdit *>(focus))
        line->copy();
    else if (auto *text = qobject_cast<QTextEdit *>(focus))
        text->copy();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        plain->copy();
}

bool onMac()
{
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

// Adds a separator between groups, leaving out empty groups.
void addGroup(QMenu *menu, const QList<QAction *> &group)
{
    if (group.isEmpty())
        return;
    // The separator goes in front of a group, and not before the first, so a menu neither starts
    // nor ends with one. Groups of 1, 0 and 2 items give item, separator, item, item.
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    menu->addActions(group);
}

// Makes an item without adding it: the caller passes it to addGroup(). The menu is its parent and
// the connection's context, so both go when rebuild() deletes the menu.
QAction *action(QMenu *menu, const QString &text, std::function<void()> run,
                QKeySequence shortcut = {}, bool enabled = true)
{
    auto *a = new QAction(text, menu);
    a->setShortcut(shortcut);
    a->setShortcutContext(Qt::ApplicationShortcut);
    a->setAutoRepeat(true);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, menu, [run = std::move(run)] { run(); });
    return a;
}

} // namespace

TenantMenuBar::TenantMenuBar(SessionController &session, Navigation &navigation,
                             AppCommands &commands, QWidget *parent)
    : QMenuBar(parent), _session(&session), _navigation(&navigation), _commands(&commands)
{
    setObjectName(QStringLiteral("menu-bar"));
    connect(&session, &SessionController::changed, this, &TenantMenuBar::_scheduleRebuild);
    connect(&navigation, &Navigation::changed, this, &TenantMenuBar::_scheduleRebuild);
    connect(&commands, &AppCommands::changed, this, &TenantMenuBar::_scheduleRebuild);
#ifndef Q_OS_MACOS
    // F10 opens the first menu, as on other Linux desktops; Alt and a menu's letter open that one.
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setContext(Qt::WindowShortcut);
    connect(f10, &QShortcut::activated, this, [this] {
        if (!actions().isEmpty())
            setActiveAction(actions().first());
    });
#endif
    // The first build is immediate, so the bar has its menus and item() can find them as soon as
    // the constructor returns.
    rebuild();
}

// Compares the whole text and looks one level deep, in the order of the bar; the first match wins.
// The sidebar item is found under its current label, "Hide Sidebar" or "Show Sidebar". rebuild()
// deletes the items, so don't keep the pointer across a change of state.
QAction *TenantMenuBar::item(const QString &text) const
{
    for (QAction *menuAction : actions()) {
        if (QMenu *menu = menuAction->menu()) {
            for (QAction *a : menu->actions()) {
                if (a->text() == text)
                    return a;
            }
        }
    }
    return nullptr;
}

void TenantMenuBar::rebuild()
{
    // clear() only takes the menus' actions off the bar: the menus, children of the bar, and
    // their actions would stay for the whole session. They go after the current event, in case
    // one of them is open or running an item.
    const QList<QMenu *> old = findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    clear();
    for (QMenu *menu : old) {
        menu->hide();
        menu->deleteLater();
    }
    if (!_session || !_navigation || !_commands)
        return;
    // Both are needed: with a workspace but no user, the bar has just the Quarrow and Window
    // menus.
    const bool signedIn = _session->workspace() && _session->user();
    QPointer<SessionController> session = _session;
    QPointer<Navigation> navigation = _navigation;
    QPointer<AppCommands> commands = _commands;
    // The window is looked up when an item runs: the bar may move into a QMainWindow later.
    QPointer<TenantMenuBar> bar = this;
    const auto window = [bar]() -> QWidget * { return bar ? bar->window() : nullptr; };

    QMenu *app = addMenu(QStringLiteral("&Quarrow"));
    app->setObjectName(QStringLiteral("menu-quarrow"));
    QAction *about = action(app, QStringLiteral("About Quarrow"), [window] {
        QMessageBox::about(window(), QStringLiteral("Quarrow"), AppIdentity::current().label());
    });
    // Set before addGroup() puts the item in the menu, because on macOS Qt uses the role to place
    // it in the application menu.
    about->setMenuRole(QAction::AboutRole);
    addGroup(app, {about});
    addGroup(app, updateMenuItems(app)); // the version line and "Check for Updates…"
    if (signedIn) {
        addGroup(app, {action(app, QStringLiteral("Sign Out"), [session] {
                     if (session)
                         session->signOut();
                 })});
    }
    // Services, Hide, Hide Others and Show All are added by macOS itself to this menu.
    QAction *quit = action(app, QStringLiteral("Quit Quarrow"), [] { QApplication::quit(); },
                           QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    addGroup(app, {quit});

    if (signedIn) {
        QMenu *edit = addMenu(QStringLiteral("&Edit"));
        edit->setObjectName(QStringLiteral("menu-edit"));
        addGroup(edit, {action(edit, QStringLiteral("Copy"), copyFromFocus, QKeySequence::Copy)});
        addGroup(edit, {action(
                           edit, QStringLiteral("Find"),
                           [commands] {
                               if (commands)
                                   commands->run(Cmd::search);
                           },
                           QKeySequence(Qt::CTRL | Qt::Key_F), _commands->has(Cmd::search))});

        QMenu *view = addMenu(QStringLiteral("&View"));
        view->setObjectName(QStringLiteral("menu-view"));
        addGroup(view, {action(
                           view, QStringLiteral("Go to…"),
                           [commands] {
                               if (commands)
                                   commands->run(Cmd::goTo);
                           },
                           QKeySequence(Qt::CTRL | Qt::Key_K), _commands->has(Cmd::goTo))});
        // On macOS Qt swaps the two modifiers: CTRL is the Command key and META the Control key,
        // so the sidebar shortcut is Control+Command+S there.
        addGroup(view,
                 {action(
                      view,
                      _navigation->sidebarOpen() ? QStringLiteral("Hide Sidebar")
                                                 : QStringLiteral("Show Sidebar"),
                      [navigation] {
                          if (navigation)
                              navigation->toggleSidebar();
                      },
                      QKeySequence(Qt::META | Qt::CTRL | Qt::Key_S)),
                  action(
                      view, QStringLiteral("Refresh"),
                      [commands] {
                          if (commands)
                              commands->run(Cmd::refresh);
                      },
                      QKeySequence(Qt::CTRL | Qt::Key_R), _commands->has(Cmd::refresh))});
        QList<QAction *> sections;
        // Sections take Ctrl+1, Ctrl+2 and so on in the order of kSections. The digit key codes
        // are consecutive, so Key_0 + 2 is Key_2; this holds up to 9, as Key_0 + 10 is no digit.
        int number = 1;
        for (const Section s : kSections) {
            sections.append(action(
                view, sectionLabel(s),
                [navigation, s] {
                    if (navigation)
                        navigation->go(s);
                },
                QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + number++))));
        }
        addGroup(view, sections);
        addGroup(view, {action(
                           view, QStringLiteral("Enter Full Screen"),
                           [window] {
                               // XOR flips the full-screen bit alone, so the same item also leaves
                               // full screen, and a maximized window keeps that state.
                               if (QWidget *w = window())
                                   w->setWindowState(w->windowState() ^ Qt::WindowFullScreen);
                           },
                           QKeySequence::FullScreen)});
    }

    QMenu *windowMenu = addMenu(QStringLiteral("&Window"));
    windowMenu->setObjectName(QStringLiteral("menu-window"));
    QList<QAction *> windowItems = {
        action(
            windowMenu, QStringLiteral("Minimize"),
            [window] {
                if (QWidget *w = window())
                    w->showMinimized();
            },
            QKeySequence(Qt::CTRL | Qt::Key_M)),
        action(windowMenu, QStringLiteral("Zoom"), [window] {
            if (QWidget *w = window())
                w->isMaximized() ? w->showNormal() : w->showMaximized();
        })};
    if (onMac()) {
        windowItems.append(action(windowMenu, QStringLiteral("Bring All to Front"), [window] {
            if (QWidget *w = window()) {
                w->raise();
                w->activateWindow();
            }
        }));
    }
    addGroup(windowMenu, windowItems);
}
