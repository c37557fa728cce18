/*
 * Resolves names against the directory in QUARROW_DEV_DIR, or the build's default directory when
 * that is unset or empty, and reads whole files from there, throwing if one cannot be opened.
 */
#include "tests/support/dev_paths.h"

#include "quarrow/build_config.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

QString devFile(const QString &name)
{
    QString dir = qEnvironmentVariable("QUARROW_DEV_DIR");
    if (dir.isEmpty())
        dir = QString::fromUtf8(buildconfig::kDevDir);
    return QDir(dir).filePath(name);
}

QByteArray readDevFile(const QString &name)
{
    QFile file(devFile(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing development file " + name.toStdString());
    return file.readAll();
}
