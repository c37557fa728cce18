#include "app/app_main.h"

#include "app/api/grpc_api.h"
#include "app/api/tls.h"
#include "app/state/session.h"
#include "app/ui/app.h"
#include "app/ui/menu_bar.h"
#include "wendrel_ui/src/theme.h"
#include "wendrel_update/src/updater.h"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdio>

namespace {

void scheduleScreenshot(QMainWindow &window, const AppOptions &options)
{
    if (options.screenshotPath.isEmpty())
        return;
    QPointer<QMainWindow> target(&window);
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
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QWidget *_root;
};

QCoro::Task<> appMain(QPointer<QMainWindow> window, AppOptions options)
{
    // Before any channel exists, so that every call carries the app header and is observed.
    UpdaterOptions updaterOptions;
    updaterOptions.installWhenOffered = options.installUpdate;
    Updater::install(std::move(updaterOptions));

    QByteArray ca;
    try {
        ca = co_await loadPilotCa();
    } catch (const std::exception &e) {
        // Start-up has no handling of its own: the window stays without content.
        qCritical("Quarrow cannot start: %s", e.what());
        co_return;
    }
    if (!window)
        co_return;

    std::unique_ptr<IdentitySignIn> identity = IdentitySignIn::grpc(ca);
    auto store = std::make_unique<KeychainSessionStore>();
    ApiFactory apiFactory = [ca](const Endpoint &endpoint, std::function<void()> onExpired) {
        return std::make_unique<GrpcTenantApi>(ca, endpoint, std::move(onExpired));
    };
    auto *session =
        new SessionController(std::move(apiFactory), std::move(identity), std::move(store),
                              Endpoint::console(), SessionController::kLogoutWait, qApp);
    auto *root = new TenantApp(*session);
    if (qEnvironmentVariableIntValue("QUARROW_REPORT_FIRST_FRAME") == 1)
        new FirstFrameReporter(root);
    window->setMenuBar(root->menuBar());
    window->setCentralWidget(root);
    scheduleScreenshot(*window, options);
}

} // namespace

AppOptions AppOptions::fromArguments(const QStringList &arguments)
{
    AppOptions options;
    for (const QString &argument : arguments) {
        if (argument.startsWith(QStringLiteral("--screenshot=")))
            options.screenshotPath = argument.section(QLatin1Char('='), 1);
        else if (argument.startsWith(QStringLiteral("--screenshot-delay-ms=")))
            options.screenshotDelayMs = argument.section(QLatin1Char('='), 1).toInt();
        else if (argument == QLatin1String("--install-update"))
            options.installUpdate = true;
        else if (argument.startsWith(QStringLiteral("--appearance=")))
            options.appearance = argument.section(QLatin1Char('='), 1);
    }
    return options;
}

QString appVersionLine()
{
    const AppIdentity &identity = AppIdentity::current();
    return QStringLiteral("%1 %2").arg(identity.name, identity.label());
}

void startApp(QMainWindow &window, AppOptions options)
{
    if (options.appearance == QLatin1String("dark"))
        WendrelAppearance::instance().force(WendrelBrightness::dark);
    else if (options.appearance == QLatin1String("light"))
        WendrelAppearance::instance().force(WendrelBrightness::light);
    appMain(&window, std::move(options));
}
