/*
 * Keeps one handler per command, each tied to the object that registered it, and tells listeners
 * of changes through a deferred signal. Screens usually register through a small event filter that
 * binds on Show and unbinds on Hide. After dispose, further changes are no longer announced.
 */
#include "app/ui/app_commands.h"

#include <QEvent>
#include <QWidget>

void AppCommands::bind(Cmd cmd, QObject *owner, std::function<void()> action)
{
    _handlers[cmd] = Handler{owner, std::move(action)};
    _schedule();
}

void AppCommands::unbind(Cmd cmd, QObject *owner)
{
    const auto it = _handlers.find(cmd);
    if (it == _handlers.end() || it->second.owner != owner)
        return;
    _handlers.erase(it);
    _schedule();
}

void AppCommands::releaseFrom(const QObject *root)
{
    bool removed = false;
    for (auto it = _handlers.begin(); it != _handlers.end();) {
        bool below = false;
        // The walk starts at the owner itself, so bindings made by the root go as well. An owner
        // already destroyed reads null and matches nothing; has() treats its entry as absent.
        for (const QObject *o = it->second.owner; o && !below; o = o->parent())
            below = o == root;
        if (below) {
            it = _handlers.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed)
        _schedule();
}

bool AppCommands::has(Cmd cmd) const
{
    const auto it = _handlers.find(cmd);
    return it != _handlers.end() && it->second.owner;
}

bool AppCommands::run(Cmd cmd)
{
    if (!has(cmd))
        return false;
    const auto action = _handlers.at(cmd).action; // the action may rebind
    action();
    return true;
}

void AppCommands::dispose()
{
    _disposed = true;
    _handlers.clear();
    // Cuts off the listeners now; a notification already queued is stopped by the _disposed flag
    // when its turn comes.
    disconnect(this, &AppCommands::changed, nullptr, nullptr);
}

void AppCommands::_schedule()
{
    if (!_disposed)
        _notifyLater.request();
}

namespace {

// The bindings of one screen, following its show and hide events. Owned by the screen.
class ShownBindings final : public QObject
{
public:
    ShownBindings(AppCommands &commands, QWidget *screen,
                  std::vector<AppCommands::Binding> bindings)
        : QObject(screen), _commands(&commands), _screen(screen), _bindings(std::move(bindings))
    {
        screen->installEventFilter(this);
        // A screen already visible sent its Show event before the filter was installed, so it is
        // bound here.
        if (screen->isVisible())
            _bind();
    }
    // Deleted with the screen's children, while bindings made for the screen still name it.
    ~ShownBindings() override { _unbind(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _screen && event->type() == QEvent::Show)
            _bind();
        else if (watched == _screen && event->type() == QEvent::Hide)
            _unbind();
        return false;
    }

private:
    void _bind()
    {
        // The registry may be destroyed before the screen, and this also runs from the destructor.
        if (!_commands)
            return;
        for (const AppCommands::Binding &b : _bindings)
            _commands->bind(b.cmd, _screen, b.action);
    }
    void _unbind()
    {
        if (!_commands)
            return;
        for (const AppCommands::Binding &b : _bindings)
            _commands->unbind(b.cmd, _screen);
    }

    QPointer<AppCommands> _commands;
    QWidget *_screen;
    std::vector<AppCommands::Binding> _bindings;
};

} // namespace

void AppCommands::bindWhileShown(QWidget *screen, std::vector<Binding> bindings)
{
    new ShownBindings(*this, screen, std::move(bindings));
}
