#pragma once

// What the host sees of the application: this header and nothing below it.

#include "app/state/secure_store.h"

#include <QString>
#include <QStringList>

#ifdef __GLIBC__
#include <malloc.h>
#endif

class QMainWindow;

// Options of the demo and of people looking at the app; nothing here configures endpoints.
struct AppOptions
{
    QString screenshotPath; // --screenshot=FILE: save the window there, then quit
    int screenshotDelayMs = 6000;
    bool installUpdate = false; // --install-update: install an offered update without asking
    // --appearance=light|dark: draws in that palette whatever the system's (demos, pictures)
    QString appearance;
    // The one argument that is not an option: a quarrow:// link to open once signed in (the
    // desktop entry passes the link it was opened with). Checked when it is opened.
    QString link;

    // From the process's arguments, the program's path first.
    static AppOptions fromArguments(const QStringList &arguments);
};

// What --help prints: the options above and the link.
QString appUsage();

// Sets the process's heap up for the app; first thing in main(), before any thread starts.
inline void tuneHeap()
{
#ifdef __GLIBC__
    // gRPC's threads parse the answers that the GUI thread keeps and later frees. With an arena
    // per thread those frees leave holes the allocator seldom hands back, and the heap grows
    // with every storm of changes; one arena keeps it flat. The threads hardly contend: they
    // only parse.
    mallopt(M_ARENA_MAX, 1);
#endif
}

// The host's keychain-backed store, where sessions are kept; registered before startApp. The
// application never frees it.
void registerSecureStore(SecureStore *store);

// The application's entry point, run once by the host with its window: builds every
// long-lived object in order and makes the root view the window's content.
void startApp(QMainWindow &window, AppOptions options = {});

// "Quarrow Version 1.0.0 Beta (10)": what --version prints.
QString appVersionLine();

// Another start of the app handed over its link, or only asked to be shown (empty `link`):
// brings the window to the front and opens the link once someone is signed in.
void receiveLink(const QString &link);
