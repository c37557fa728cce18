#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// The application's icon: "quarrow.svg" from the bundle's Resources folder when this Qt can
// draw SVG, else the icon theme's "quarrow" (installed in hicolor); empty when neither exists.
QIcon appIcon(const QString &resourcesDir);

// Names the window "quarrow" in its X11 WM_CLASS (instance and class), which the desktop
// entry's StartupWMClass matches; elsewhere the desktop file name serves. Call before the
// window is first shown.
void setWindowClass(QWidget &window);
