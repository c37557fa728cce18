#pragma once

#include <QWidget>

#include <functional>
#include <map>

class AppCommands;
class Navigation;
class ScreenMemory;
class SessionController;
class Workspace;
class WorkspaceScope;
enum class Section;

// What the shell hands a section's screen when it makes one.
struct ScreenContext
{
    SessionController &session;
    Navigation &navigation;
    AppCommands &commands;
    WorkspaceScope &scope;
    Workspace &workspace;
    ScreenMemory &memory;
};

// Makes the screen of one section. The shell makes it when the user enters the section and
// deletes it when the user leaves, so a screen binds its commands while it is on display only.
using ScreenFactory = std::function<QWidget *(const ScreenContext &)>;

// Which screen each section shows: the one place where a section gets its screen. Owned by the
// root view; tests replace single sections.
class SectionScreens
{
public:
    SectionScreens();

    void set(Section section, ScreenFactory factory);
    QWidget *make(Section section, const ScreenContext &context) const;

private:
    std::map<Section, ScreenFactory> _factories;
};
