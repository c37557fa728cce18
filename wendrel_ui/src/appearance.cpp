#include "wendrel_ui/src/appearance.h"

#include "wendrel_ui/src/focus.h"
#include "wendrel_ui/src/theme.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPointer>
#include <QToolTip>

namespace {

// Stock menus, the menu bar and tool tips are windows of their own (or sit outside the kit's
// frame), so they do not inherit the palette the frame sets: they are given it.
void dress(QWidget *widget, WendrelBrightness brightness)
{
    const WendrelPalette &palette = WendrelPalette::of(brightness);
    if (qobject_cast<QMenu *>(widget))
        widget->setPalette(WendrelTheme::qtMenuPalette(palette));
    else if (qobject_cast<QMenuBar *>(widget))
        widget->setPalette(WendrelTheme::qtMenuBarPalette(palette));
}

void dressToolTips(WendrelBrightness brightness)
{
    QToolTip::setPalette(WendrelTheme::qtPalette(WendrelPalette::of(brightness)));
}

} // namespace

WendrelAppearance::WendrelAppearance(QObject *parent) : QObject(parent)
{
    _current = systemBrightness();
    if (qApp) {
        qApp->installEventFilter(this);
        for (QWidget *w : QApplication::allWidgets())
            dress(w, brightness());
        dressToolTips(brightness());
    }
    // The kit's one application-wide start: the focus rule needs to see windows activate.
    wendrel::watchWindowActivation();
}

WendrelAppearance &WendrelAppearance::instance()
{
    // Parented to the application so that it goes with it; recreated for a new application.
    static QPointer<WendrelAppearance> appearance;
    if (!appearance)
        appearance = new WendrelAppearance(qApp);
    return *appearance;
}

WendrelBrightness WendrelAppearance::systemBrightness() const
{
    const QPalette pal = QGuiApplication::palette();
    const QColor window = pal.color(QPalette::Window);
    const QColor text = pal.color(QPalette::WindowText);
    return window.lightnessF() < text.lightnessF() ? WendrelBrightness::dark
                                                   : WendrelBrightness::light;
}

WendrelBrightness WendrelAppearance::brightness() const
{
    return _forced.value_or(_current);
}

void WendrelAppearance::force(std::optional<WendrelBrightness> brightness)
{
    const WendrelBrightness before = this->brightness();
    _forced = brightness;
    _current = systemBrightness();
    if (this->brightness() != before)
        _reevaluate();
}

bool WendrelAppearance::eventFilter(QObject *watched, QEvent *event)
{
    // Polish comes once, before a widget is first shown.
    if (event->type() == QEvent::Polish && watched->isWidgetType())
        dress(static_cast<QWidget *>(watched), brightness());
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange ||
                            event->type() == QEvent::ThemeChange)) {
        const WendrelBrightness before = brightness();
        _current = systemBrightness();
        if (brightness() != before)
            _reevaluate();
    }
    return QObject::eventFilter(watched, event);
}

void WendrelAppearance::_reevaluate()
{
    // Every kit view paints from WendrelTheme::of(); asking all of them to redraw restyles the
    // whole window. Views that hand colours to stock widgets also listen to changed().
    dressToolTips(brightness());
    for (QWidget *w : QApplication::allWidgets())
        dress(w, brightness());
    emit changed(brightness());
    for (QWidget *w : QApplication::allWidgets())
        w->update();
}

void wendrelOnAppearance(QWidget *owner, std::function<void()> restyle)
{
    restyle();
    QObject::connect(&WendrelAppearance::instance(), &WendrelAppearance::changed, owner,
                     [restyle = std::move(restyle)] { restyle(); });
}
