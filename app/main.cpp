/*
 * Starts the application and ties it to what lies outside: arguments, links, the screenshot timer
 * and the environment switches that print reports. startApp sets the palette, makes the link
 * router with its listeners and launches appMain, which loads the certificate authority, builds
 * the session and the root view and fills the window. The router is the shared state: links from
 * the command line, from URL events and from receiveLink all go into it, and appMain attaches it
 * to the session and the navigation once both exist.
 */
#include "app/app_main.h"

#include "app/api/grpc_api.h"
#include "app/api/tls.h"
#include "app/state/session.h"
#include "app/ui/app.h"
#include "app/ui/link_notice.h"
#include "app/ui/link_router.h"
#include "app/ui/menu_bar.h"
#include "wendrel_ui/src/table.h"
#include "wendrel_ui/src/theme.h"
#include "wendrel_update/src/updater.h"

#include <QApplication>
#include <QFileOpenEvent>
#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>

namespace {

// Made by startApp, before the root view exists; links received meanwhile wait in it.
QPointer<LinkRouter> theLinkRouter;

void bringToFront(QWidget *window)
{
    // Clears the minimized bit alone, so a window that was maximized before it was minimized comes
    // back maximized.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    // raise() changes the stacking order and activateWindow() asks for the keyboard focus; neither
    // does the other's work.
    window->raise();
    window->activateWindow();
}

// macOS hands a link opened elsewhere to the running app as a URL event; other systems start
// the app again with the link (see receiveLink).
class UrlEventFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // Installed on the application, this sees the events of every object in the GUI thread, so
        // the cheap type test comes first. Without a router the event goes on as if there were no
        // filter.
        if (event->type() != QEvent::FileOpen || !theLinkRouter)
            return QObject::eventFilter(object, event);
        const QUrl url = static_cast<QFileOpenEvent *>(event)->url();
        if (url.scheme().compare(QLatin1String("quarrow"), Qt::CaseInsensitive) != 0)
            return QObject::eventFilter(object, event);
        // FullyEncoded keeps percent escapes as they are, so the router gets the link's encoded
        // text and not a decoded reading of it.
        theLinkRouter->receive(url.toString(QUrl::FullyEncoded));
        return true;
    }
};

// QUARROW_REPORT_LINKS=1 (the hand-over tests set it): prints "activated" when the window is
// asked to the front and "link-notice TEXT" whenever the link notice changes ("-" for none).
void reportLinks(LinkRouter &router)
{
    QObject::connect(&router, &LinkRouter::activationRequested, &router, [] {
        std::printf("activated\n");
        // Standard output is block-buffered when it goes to a pipe; without the flush a waiting
        // reader would not see the line yet.
        std::fflush(stdout);
    });
    QPointer<LinkRouter> r(&router);
    QObject::connect(&router, &LinkRouter::changed, &router, [r] {
        const auto notice = r ? r->notice() : std::nullopt;
        std::printf("link-notice %s\n", notice ? qPrintable(notice->message) : "-");
        std::fflush(stdout);
    });
}

// Does nothing without a path. Otherwise the app quits after the delay even when the picture could
// not be saved, so a script that waits for the exit does not hang on a bad path.
void scheduleScreenshot(QMainWindow &window, const AppOptions &options)
{
    if (options.screenshotPath.isEmpty())
        return;
    QPointer<QMainWindow> target(&window);
    // Copied, because the options are only a reference here and may be gone when the timer fires.
    const QString path = options.screenshotPath;
    QTimer::singleShot(options.screenshotDelayMs, &window, [target, path] {
        if (target && !target->grab().save(path))
            qWarning("Could not save the screenshot to %s", qPrintable(path));
        QApplication::quit();
    });
}

// QUARROW_REPORT_FIRST_FRAME=1 (the performance suite sets it): prints "first-frame NS" with
// the monotonic clock's nanoseconds when the root view first paints, then stops watching.
class FirstFrameReporter final : public QObject
{
public:
    explicit FirstFrameReporter(QWidget *root) : QObject(root), _root(root)
    {
        // Watches the whole application and not just the root: paint events go to each widget
        // separately, and the first one may be for a child of the root.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && object->isWidgetType() &&
            (object == _root || _root->isAncestorOf(static_cast<QWidget *>(object)))) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("first-frame %lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            std::fflush(stdout);
            // Unhooked at once, so that a second paint prints nothing. The object is deleted later
            // because its own eventFilter is still running.
            qApp->removeEventFilter(this);
            deleteLater();
        }
        // The event is only watched, so it always goes on to its receiver.
        return false;
    }

private:
    // Also the parent of this object, so the reporter is destroyed with the root and does not
    // outlive the pointer.
    QWidget *_root;
};

// Both parameters are taken by value: they live in the coroutine's frame and stay valid across the
// co_await. The window is a guarded pointer because it could be destroyed while the coroutine is
// suspended.
QCoro::Task<> appMain(QPointer<QMainWindow> window, AppOptions options)
{
    // Before any channel exists, so that every call carries the app header and is observed.
    UpdaterOptions updaterOptions;
    updaterOptions.installWhenOffered = options.installUpdate;
    Updater::install(std::move(updaterOptions));

    QByteArray ca;
    try {
        ca = co_await loadBundledServerCa();
    } catch (const std::exception &e) {
        // Start-up has no handling of its own: the window stays without content.
        qCritical("Quarrow cannot start: %s", e.what());
        co_return;
    }
    if (!window)
        co_return;

    std::unique_ptr<IdentitySignIn> identity = IdentitySignIn::grpc(ca);
    auto store = std::make_unique<KeychainSessionStore>();
    // Keeps its own copy of the certificate bytes, since the session controller may call the
    // factory long after this coroutine has ended.
    ApiFactory apiFactory = [ca](const Endpoint &endpoint, std::function<void()> onExpired) {
        return std::make_unique<GrpcTenantApi>(ca, endpoint, std::move(onExpired));
    };
    // Owned by the application object and not by the window, because the root view works on a
    // reference to it.
    auto *session =
        new SessionController(std::move(apiFactory), std::move(identity), std::move(store),
                              Endpoint::console(), SessionController::kLogoutWait, qApp);
    auto *root = new TenantApp(*session);
    if (qEnvironmentVariableIntValue("QUARROW_REPORT_FIRST_FRAME") == 1)
        new FirstFrameReporter(root);
    window->setMenuBar(root->menuBar());
    // The link notice sits above every page: it speaks for links on the sign-in screen too.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (theLinkRouter)
        column->addWidget(new LinkNotice(*theLinkRouter, content));
    // The stretch of 1 gives the root all the height that the notice above it does not take.
    column->addWidget(root, 1);
    window->setCentralWidget(content);
    // Comes after the session and the root view are built, as it needs both.
    if (theLinkRouter)
        theLinkRouter->attach(*session, root->navigation());
    scheduleScreenshot(*window, options);
}

} // namespace

// Reads the arguments from left to right: a repeated option takes its last value, while the link
// keeps the first one given. Unknown arguments that start with "-" are ignored.
AppOptions AppOptions::fromArguments(const QStringList &arguments)
{
    AppOptions options;
    // The first argument is the program.
    for (const QString &argument : arguments.mid(1)) {
        // The "=" in the prefix keeps "--screenshot-delay-ms=" out of this branch. section() from
        // field 1 returns everything after the first "=", so "--screenshot=/tmp/a=b.png" gives
        // "/tmp/a=b.png".
        if (argument.startsWith(QStringLiteral("--screenshot=")))
            options.screenshotPath = argument.section(QLatin1Char('='), 1);
        else if (argument.startsWith(QStringLiteral("--screenshot-delay-ms=")))
            options.screenshotDelayMs = argument.section(QLatin1Char('='), 1).toInt();
        else if (argument == QLatin1String("--install-update"))
            options.installUpdate = true;
        else if (argument.startsWith(QStringLiteral("--appearance=")))
            options.appearance = argument.section(QLatin1Char('='), 1);
        else if (!argument.startsWith(QLatin1Char('-')) && options.link.isNull())
            options.link = argument;
    }
    return options;
}

QString appUsage()
{
    return QStringLiteral(
        "Usage: Quarrow [options] [link]\n"
        "\n"
        "The Quarrow console. One runs per user: a second start hands its link to the\n"
        "running one, brings its window to the front, and exits.\n"
        "\n"
        "Options:\n"
        "  --help                   Show this help and exit.\n"
        "  --version                Show the version and exit.\n"
        "  --install-update         Install an offered update without asking.\n"
        "  --appearance=light|dark  Draw in the light or the dark palette, whatever the\n"
        "                           system's.\n"
        "  --screenshot=FILE        Save a picture of the window to FILE, then quit.\n"
        "\n"
        "Link (opened once signed in):\n"
        "  quarrow://tenant/ID[/TAB]  a tenant; TAB is overview, lineup, edge, settings\n"
        "                             or history\n"
        "  quarrow://relay/ID         a relay\n"
        "  quarrow://gateway/ID       a gateway\n");
}

// Has no effect before startApp has made the router, or after the window that owns it is gone.
void receiveLink(const QString &link)
{
    if (theLinkRouter)
        theLinkRouter->receive(link);
}

QString appVersionLine()
{
    const AppIdentity &identity = AppIdentity::current();
    return QStringLiteral("%1 %2").arg(identity.name, identity.label());
}

void startApp(QMainWindow &window, AppOptions options)
{
    // Forced before any widget is built, so the first paint already uses the chosen palette. Any
    // other text leaves the system's appearance in charge.
    if (options.appearance == QLatin1String("dark"))
        WendrelAppearance::instance().force(WendrelBrightness::dark);
    else if (options.appearance == QLatin1String("light"))
        WendrelAppearance::instance().force(WendrelBrightness::light);
    if (!theLinkRouter) {
        theLinkRouter = new LinkRouter(&window);
        QPointer<QMainWindow> target(&window);
        QObject::connect(theLinkRouter, &LinkRouter::activationRequested, &window, [target] {
            if (target)
                bringToFront(target);
        });
        qApp->installEventFilter(new UrlEventFilter(theLinkRouter));
        if (qEnvironmentVariableIntValue("QUARROW_REPORT_LINKS") == 1)
            reportLinks(*theLinkRouter);
        // The listeners above are connected first, so whatever the router signals for this link is
        // heard.
        if (!options.link.isEmpty())
            theLinkRouter->receive(options.link);
    }
    // Column widths dragged in the tables come back at the next start.
    WendrelColumnWidths::shared().setSettings(new QSettings(&window));
    // The task is not awaited: a QCoro task starts running when it is called and goes on after its
    // handle is dropped. The options are moved here, so nothing below may read them.
    appMain(&window, std::move(options));
}
