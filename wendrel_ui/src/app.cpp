/*
 * Builds the window's frame with its stack of pages, and sets the process-wide locale and font.
 * The frame creates the navigator as its theme child, pushes the home page and restyles itself on
 * appearance changes. Pages then change through the navigator, which emits pagesChanged once the
 * stack has its new state.
 */
#include "wendrel_ui/src/app.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLocale>
#include <QPainter>

// ---------------------------------------------------------------------------------------------
// Navigator

WendrelNavigator::WendrelNavigator(PageWrapper wrapper, QWidget *parent)
    : QStackedWidget(parent), _wrapper(std::move(wrapper))
{
}

QWidget *WendrelNavigator::_wrap(QWidget *page) const
{
    return _wrapper ? _wrapper(page) : page;
}

void WendrelNavigator::push(QWidget *page)
{
    QWidget *wrapped = _wrap(page);
    addWidget(wrapped);
    setCurrentWidget(wrapped);
    emit pagesChanged();
}

void WendrelNavigator::pop()
{
    if (count() <= 1)
        return;
    QWidget *page = widget(count() - 1);
    removeWidget(page);
    // removeWidget only detaches the page, so it is deleted here; deferring that to the event loop
    // lets a slot on the page itself call pop.
    page->deleteLater();
    setCurrentIndex(count() - 1);
    emit pagesChanged();
}

void WendrelNavigator::resetTo(QWidget *page)
{
    // Taking index 0 shifts the rest down until the stack is empty; push then sends the single
    // pagesChanged.
    while (count() > 0) {
        QWidget *w = widget(0);
        removeWidget(w);
        w->deleteLater();
    }
    push(page);
}

// ---------------------------------------------------------------------------------------------
// App frame

WendrelApp::WendrelApp(QWidget *home, const QString &title, WendrelThemeData data,
                       WendrelNavigator::PageWrapper wrapper, QWidget *parent)
    : WendrelTheme(data, new WendrelNavigator(std::move(wrapper)), parent)
{
    _navigator = static_cast<WendrelNavigator *>(child());
    setWindowTitle(title);
    if (home)
        _navigator->push(home);
    // The toolkit's theme: primary (tint) colour and page background follow the appearance.
    wendrelOnAppearance(this, [this] {
        setPalette(WendrelTheme::qtPalette(WendrelTheme::of(this)));
        update();
    });
}

void WendrelApp::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), WendrelTheme::of(this).contentBackground);
}

void WendrelApp::configureApplication(QApplication &app)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QFont font = system;
    // Only the family is swapped, keeping the system font's size and weight; if neither family is
    // installed, the font stays as it was.
    if (!QFontDatabase::families().contains(system.family()) &&
        QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")))
        font.setFamily(QStringLiteral("DejaVu Sans"));
    app.setFont(font);
    WendrelAppearance::instance(); // starts following the system appearance
}
