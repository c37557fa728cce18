#include "app/app_main.h"
#include "host/desktop_identity.h"
#include "host/keychain_store.h"
#include "host/single_instance.h"
#include "wendrel_ui/src/app.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
constexpr QSize kMinimumSize(1040, 680);
constexpr QSize kInitialSize(1320, 820);

// A plain start, or one with a link, joins the running app. Any option makes a run of its own
// (a picture, an update install): it neither hands over nor serves.
bool joinsRunningApp(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            return false;
    }
    return true;
}

// Hands the start over to the app already running, if any: returns the instance to serve later
// starts with, or none when this start runs on its own.
std::unique_ptr<SingleInstance> claimInstance(const AppOptions &options, bool &handedOver)
{
    handedOver = false;
    const std::optional<QString> directory = SingleInstance::directory();
    if (!directory) {
        qWarning("Quarrow found no private folder for its socket: other starts will not "
                 "reach this one.");
        return nullptr;
    }
    auto instance = std::make_unique<SingleInstance>(*directory);
    switch (instance->start(options.link)) {
    case SingleInstance::Start::handedOver:
        handedOver = true;
        return nullptr;
    case SingleInstance::Start::alone:
        qWarning("Quarrow runs on its own: %s", qPrintable(instance->error()));
        return nullptr;
    case SingleInstance::Start::first:
        break;
    }
    return instance;
}

} // namespace

// The native host: one window, the keychain plugin, then the application library takes over.
int main(int argc, char **argv)
{
    tuneHeap();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", qPrintable(appVersionLine()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s", qPrintable(appUsage()));
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    QApplication::setOrganizationDomain(QStringLiteral("wendrel.com"));
    // The desktop entry's name: Wayland's app id, and how the desktop groups the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("quarrow"));
    const AppOptions options = AppOptions::fromArguments(QApplication::arguments());

    std::unique_ptr<SingleInstance> instance;
    if (joinsRunningApp(QApplication::arguments())) {
        bool handedOver = false;
        instance = claimInstance(options, handedOver);
        if (handedOver)
            return 0;
    }

    WendrelApp::configureApplication(app);
    // Closing the last window ends the process (Qt's quitOnLastWindowClosed default).

    registerKeychainStore();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quarrow"));
    const QIcon icon =
        appIcon(QDir(QApplication::applicationDirPath()).filePath(QStringLiteral("../Resources")));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    window.setMinimumSize(kMinimumSize);
    window.resize(kInitialSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), kInitialSize);
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    setWindowClass(window);
    window.show();

    startApp(window, options);
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::received, &window,
                         [](const QString &link) { receiveLink(link); });
        if (!instance->listen())
            qWarning("Quarrow cannot take links from other starts: %s",
                     qPrintable(instance->error()));
    }
    return app.exec();
}
