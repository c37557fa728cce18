#include "app/app_main.h"
#include "host/keychain_store.h"
#include "wendrel_ui/src/app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <cstdio>
#include <cstring>

namespace {
constexpr QSize kMinimumSize(1040, 680);
constexpr QSize kInitialSize(1320, 820);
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
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quarrow"));
    QApplication::setOrganizationDomain(QStringLiteral("wendrel.com"));
    WendrelApp::configureApplication(app);
    // Closing the last window ends the process (Qt's quitOnLastWindowClosed default).

    registerKeychainStore();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quarrow"));
    window.setMinimumSize(kMinimumSize);
    window.resize(kInitialSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), kInitialSize);
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.show();

    startApp(window, AppOptions::fromArguments(app.arguments()));
    return app.exec();
}
