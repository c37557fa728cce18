#pragma once

#include <QObject>

#include <functional>

class QWidget;

// What a screen does after a frame rather than at once.

// Runs `load` once, in the turn of the event loop after `screen` is first shown (so after its
// first frame), and only if `screen` is still shown then: a screen made and dropped at once
// asks its stores for nothing. Owned by `screen`.
void loadOnFirstShow(QWidget *screen, std::function<void()> load);

// Runs an action once in the next turn of the event loop, however often it is asked for until
// then: a burst of single refreshes notifies once per answer, and the view follows once, before
// the next frame. Keep it as a member of `context`, which the action may use.
class NextTurnCall
{
public:
    NextTurnCall(QObject *context, std::function<void()> action);
    NextTurnCall(const NextTurnCall &) = delete;
    NextTurnCall &operator=(const NextTurnCall &) = delete;

    void request();

private:
    QObject *_context;
    std::function<void()> _action;
    bool _pending = false;
};
