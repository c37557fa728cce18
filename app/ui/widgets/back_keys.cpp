#include "app/ui/widgets/back_keys.h"

#include <QApplication>
#include <QMouseEvent>
#include <QShortcut>
#include <QWidget>

BackKeys::BackKeys(QWidget *screen, std::function<void()> back)
    : QObject(screen), _screen(screen), _back(std::move(back))
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Back);
    keys.append(QKeySequence(Qt::Key_Escape));
    for (const QKeySequence &key : std::as_const(keys)) {
        // The window's shortcut, not the focused view's: the user need not have clicked into
        // the detail first. A hidden screen's shortcuts do not fire.
        auto *shortcut = new QShortcut(key, screen);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (_enabled && _back)
                _back();
        });
        _shortcuts.append(shortcut);
    }
    // Mouse presses go to the view under the pointer and up through its parents; only an
    // application-wide look sees the back button wherever on the screen it is pressed.
    qApp->installEventFilter(this);
}

void BackKeys::setEnabled(bool enabled)
{
    _enabled = enabled;
    for (QShortcut *shortcut : std::as_const(_shortcuts))
        shortcut->setEnabled(enabled);
}

bool BackKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonPress || !_enabled || !_screen ||
        !_screen->isVisible() || !watched->isWidgetType())
        return false;
    if (static_cast<QMouseEvent *>(event)->button() != Qt::BackButton)
        return false;
    auto *target = static_cast<QWidget *>(watched);
    if (target != _screen && !_screen->isAncestorOf(target))
        return false;
    event->accept();
    if (_back)
        _back();
    return true;
}
