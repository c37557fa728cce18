#pragma once

#include <QList>

class QAction;
class QObject;

// The updater's entries of the application menu: a disabled line with the version and
// "Check for Updates…". None when no updater is registered. The actions belong to `parent`.
QList<QAction *> updateMenuItems(QObject *parent);
