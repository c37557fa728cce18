#pragma once

#include <QString>

class QWidget;

// Saves widget.grab() as {name}.png into $UI_SNAPSHOT_DIR when that is set; otherwise nothing.
// Snapshots are for people to look at, not for assertions.
void saveSnapshot(QWidget &widget, const QString &name);
