/*
 * Grabs a widget into a PNG, creating the directory first because QPixmap::save() does not create
 * it.
 */
#include "tests/support/snapshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

void saveSnapshot(QWidget &widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("UI_SNAPSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    widget.grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
}
