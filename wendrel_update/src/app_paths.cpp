/*
 * Derives the folders the application writes to from its identity and a lookup function for
 * environment variables, and brings an update folder over from its earlier place. Variables are
 * read through that function, with the process environment standing in when the caller gives none.
 * Working out the paths creates nothing; only the adoption step changes the disk.
 */
#include "wendrel_update/src/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

QString fromProcess(const char *name)
{
    return qEnvironmentVariable(name);
}

// An XDG variable, or its default under HOME when it is unset, empty or relative (the base
// directory rules say to ignore a relative one).
QString xdgDir(const AppPaths::Environment &env, const char *name, const char *fallback)
{
    // With HOME=/home/u, XDG_CACHE_HOME=/data/c/ gives /data/c, while the relative value "c" gives
    // /home/u/.cache.
    const QString value = env(name);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(env("HOME") + QLatin1Char('/') + QLatin1String(fallback));
}

AppPaths::Environment orProcess(const AppPaths::Environment &environment)
{
    // An empty std::function throws when called, so it is replaced here before anything uses it.
    return environment ? environment : AppPaths::Environment(fromProcess);
}

QString macLibrary(const AppPaths::Environment &env, const char *folder, const QString &bundleId)
{
    return env("HOME") + QStringLiteral("/Library/") + QLatin1String(folder) + QLatin1Char('/') +
           bundleId;
}

} // namespace

AppPaths AppPaths::forIdentity(const AppIdentity &identity, const Environment &environment)
{
    const Environment env = orProcess(environment);
    AppPaths paths;
#ifdef Q_OS_MACOS
    paths.update = macLibrary(env, "Application Support", identity.bundleId) +
                   QStringLiteral("/update");
    paths.config = macLibrary(env, "Preferences", identity.bundleId);
    paths.cache = macLibrary(env, "Caches", identity.bundleId);
#else
    const QString name = QLatin1Char('/') + identity.id;
    paths.update = xdgDir(env, "XDG_STATE_HOME", ".local/state") + name + QStringLiteral("/update");
    paths.config = xdgDir(env, "XDG_CONFIG_HOME", ".config") + name;
    paths.cache = xdgDir(env, "XDG_CACHE_HOME", ".cache") + name;
#endif
    return paths;
}

QString AppPaths::legacyUpdateDir(const AppIdentity &identity, const Environment &environment)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(identity);
    Q_UNUSED(environment);
    return {};
#else
    const Environment env = orProcess(environment);
    return macLibrary(env, "Application Support", identity.bundleId) + QStringLiteral("/update");
#endif
}

bool adoptLegacyUpdateDir(const AppIdentity &identity, const QString &updateDir,
                          const AppPaths::Environment &environment)
{
    const QString legacy = AppPaths::legacyUpdateDir(identity, environment);
    // Any existing `updateDir` wins, even an empty one, so a second call changes nothing.
    if (legacy.isEmpty() || legacy == updateDir || !QFileInfo(legacy).isDir() ||
        QFileInfo::exists(updateDir))
        return false;
    // Only the parent is created: the rename needs it, and the target itself must still be absent.
    QDir().mkpath(QFileInfo(updateDir).absolutePath());
    if (QDir().rename(legacy, updateDir))
        return true;
    // Another file system: the record is what must not be lost; the rest is rebuilt by the
    // next update.
    const QString seq = legacy + QStringLiteral("/seq.json");
    if (!QFileInfo(seq).isFile())
        return false;
    QDir().mkpath(updateDir);
    // On this path the legacy folder stays where it was; only the record is copied.
    return QFile::copy(seq, updateDir + QStringLiteral("/seq.json"));
}
