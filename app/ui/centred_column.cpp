/*
 * Builds a fixed-width column of widgets and wraps it in an outer widget whose stretches keep it
 * centred both ways.
 */
#include "app/ui/centred_column.h"

#include "wendrel_ui/src/label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

QWidget *centredColumn(int width, const QList<QWidget *> &children, int spacing)
{
    auto *column = new QWidget;
    column->setFixedWidth(width);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *child : children) {
        // Text takes the column's width so that it wraps there; everything else is centred.
        if (qobject_cast<WendrelLabel *>(child))
            layout->addWidget(child);
        else
            layout->addWidget(child, 0, Qt::AlignHCenter);
    }

    auto *centre = new QWidget;
    auto *outer = new QVBoxLayout(centre);
    // Equal stretches before and after share the spare space evenly: with 440 for the column and
    // 840 available inside the margins, 200 is left on each side.
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return centre;
}
