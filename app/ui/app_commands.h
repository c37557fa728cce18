#pragma once

#include "app/ui/after_frame.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>

class QWidget;

enum class Cmd
{
    search,
    refresh,
    goTo // the jump-to palette
};

// Commands the screen on display offers to the menu bar. Owned by the root view.
class AppCommands final : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Registers `action` for `cmd` on behalf of `owner`, replacing any earlier registration.
    void bind(Cmd cmd, QObject *owner, std::function<void()> action);
    // Removes the registration only if `owner` made it, so that a screen going away does not
    // remove the binding of the screen that replaced it.
    void unbind(Cmd cmd, QObject *owner);
    struct Binding
    {
        Cmd cmd;
        std::function<void()> action;
    };
    // Binds `bindings` on behalf of `screen` whenever it is shown (and now, if it is), and
    // unbinds them whenever it is hidden and when it goes: a hidden screen, whoever keeps it
    // alive, answers no command.
    void bindWhileShown(QWidget *screen, std::vector<Binding> bindings);
    // Removes every registration made by `root` or by an object below it: called when a screen
    // is taken off the window, before it is deleted, so that no command runs on a hidden screen.
    void releaseFrom(const QObject *root);
    bool has(Cmd cmd) const;
    bool run(Cmd cmd);
    void dispose();
    bool disposed() const { return _disposed; }

signals:
    // Delivered after the current event has been handled, once per burst of changes.
    void changed();

private:
    struct Handler
    {
        QPointer<QObject> owner;
        std::function<void()> action;
    };
    void _schedule();

    std::map<Cmd, Handler> _handlers;
    bool _disposed = false;
    NextTurnCall _notifyLater{this, [this] {
                                  if (!_disposed)
                                      emit changed();
                              }};
};
