#pragma once

#include <QList>

class QWidget;

// A view that centres a column of `width` in the space it is given. Labels span the column;
// other children are centred in it.
QWidget *centredColumn(int width, const QList<QWidget *> &children, int spacing = 12);
