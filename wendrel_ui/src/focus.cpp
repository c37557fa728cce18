#include "wendrel_ui/src/focus.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Set on a window when it becomes active: whether it had no focus widget, so that Qt is about
// to pick one.
constexpr const char *kAutoPickProperty = "_wendrelFocusPickedByQt";

class ActivationWatch final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
            auto *window = static_cast<QWidget *>(watched);
            if (window->isWindow())
                window->setProperty(kAutoPickProperty, window->focusWidget() == nullptr);
        }
        return false;
    }
};

} // namespace

namespace wendrel {

bool refuseAutomaticFocus(QWidget *widget, QFocusEvent *event)
{
    static const char *const kHeld = "_wendrelHeldFocus";
    // A focus set explicitly before the window showed stays.
    const QVariant picked = widget->window()->property(kAutoPickProperty);
    const bool automatic = !picked.isValid() || picked.toBool();
    if (event->reason() == Qt::ActiveWindowFocusReason && automatic &&
        !widget->property(kHeld).toBool()) {
        widget->clearFocus();
        return true;
    }
    widget->setProperty(kHeld, true);
    return false;
}

void watchWindowActivation()
{
    // Parented to the application so that it goes with it; installed again for a new one.
    static QPointer<ActivationWatch> watch;
    if (!watch && qApp) {
        watch = new ActivationWatch(qApp);
        qApp->installEventFilter(watch);
    }
}

} // namespace wendrel
