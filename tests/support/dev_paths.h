#pragma once

#include <QByteArray>
#include <QString>

// The development certificates and keys generated into the build tree.
QString devFile(const QString &name);
QByteArray readDevFile(const QString &name);
