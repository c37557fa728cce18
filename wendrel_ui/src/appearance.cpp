#include "wendrel_ui/src/appearance.h"

#include "wendrel_ui/src/focus.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>

WendrelAppearance::WendrelAppearance(QObject *parent) : QObject(parent)
{
    _current = systemBrightness();
    if (qApp)
        qApp->installEventFilter(this);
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
