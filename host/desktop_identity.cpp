#include "host/desktop_identity.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QWidget>

#ifdef QUARROW_HAVE_XCB
#include <xcb/xcb.h>
#endif

QIcon appIcon(const QString &resourcesDir)
{
    const QString svg = resourcesDir + QStringLiteral("/quarrow.svg");
    if (QFileInfo(svg).isFile() && QImageReader::supportedImageFormats().contains("svg"))
        return QIcon(svg);
    // Without Qt's SVG plugin the bundle's own drawings, before whatever the theme offers.
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        const QString png = resourcesDir + QStringLiteral("/icons/quarrow-%1.png").arg(size);
        if (QFileInfo(png).isFile())
            icon.addFile(png, QSize(size, size));
    }
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("quarrow")) : icon;
}

void setWindowClass(QWidget &window)
{
#ifdef QUARROW_HAVE_XCB
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    // Qt names the class after the application ("Quarrow") and the instance after the
    // program; the desktop entry speaks of "quarrow" for both.
    static constexpr char kClass[] = "quarrow\0quarrow"; // instance NUL class (NUL)
    const auto id = xcb_window_t(window.winId());        // creates the native window
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_flush(x11->connection());
#else
    (void)window;
#endif
}
