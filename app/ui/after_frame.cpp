/*
 * Puts work off to a later turn of the event loop with zero-length timers. An event filter waits
 * for a widget's first Show event and then queues one load; a pending flag folds repeated requests
 * into one queued call.
 */
#include "app/ui/after_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Watches the screen until its first show, then goes.
class FirstShowLoader final : public QObject
{
public:
    FirstShowLoader(QWidget *screen, std::function<void()> load)
        : QObject(screen), _screen(screen), _load(std::move(load))
    {
        screen->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _screen || event->type() != QEvent::Show || _done)
            return false;
        _done = true;
        _screen->removeEventFilter(this);
        // The timer takes its own copies of the screen and the load, because this object may be
        // deleted before the timer fires.
        QTimer::singleShot(0, _screen, [screen = _screen, load = std::move(_load)] {
            if (screen->isVisible())
                load();
        });
        deleteLater();
        return false;
    }

private:
    QWidget *_screen;
    std::function<void()> _load;
    bool _done = false;
};

} // namespace

void loadOnFirstShow(QWidget *screen, std::function<void()> load)
{
    new FirstShowLoader(screen, std::move(load));
}

NextTurnCall::NextTurnCall(QObject *context, std::function<void()> action)
    : _context(context), _action(std::move(action))
{
}

void NextTurnCall::request()
{
    if (_pending)
        return;
    _pending = true;
    // The context goes with its members: the call cannot outlive this object.
    QTimer::singleShot(0, _context, [this] {
        // Cleared before the action runs, so that a request made inside the action queues another
        // call instead of being dropped.
        _pending = false;
        _action();
    });
}
