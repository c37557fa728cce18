#pragma once

#include <QString>
#include <QStringList>

class QMainWindow;

// Options of the demo and of people looking at the app; nothing here configures endpoints.
struct AppOptions
{
    QString screenshotPath; // --screenshot=FILE: save the window there, then quit
    int screenshotDelayMs = 6000;
    // --appearance=light|dark: draws in that palette whatever the system's (demos, pictures)
    QString appearance;

    static AppOptions fromArguments(const QStringList &arguments);
};

// The application's entry point, run once by the host with its window: builds every
// long-lived object in order and makes the root view the window's content.
void startApp(QMainWindow &window, AppOptions options = {});
