#include "app/ui/app_commands.h"

#include <QTimer>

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
    disconnect(this, &AppCommands::changed, nullptr, nullptr);
}

void AppCommands::_schedule()
{
    if (_scheduled || _disposed)
        return;
    _scheduled = true;
    QTimer::singleShot(0, this, [this] {
        _scheduled = false;
        if (!_disposed)
            emit changed();
    });
}
