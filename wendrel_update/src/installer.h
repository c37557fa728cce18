#pragma once

#include "wendrel_update/src/identity.h"
#include "wendrel_update/src/manifest.h"
#include "wendrel_update/src/update_error.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// A program the installer or the helper runs: an absolute path and the arguments that always
// come first.
struct UpdateTool
{
    QString program;
    QStringList leading;
};

// The one table of the external programs of an update. On macOS the system's tools; on Linux
// the same command lines served by small programs of this build that ship inside the bundle
// (quarrow-ditto, quarrow-plutil, quarrow-codesign, quarrow-open) and Debian's chmod, sh and cp;
// everywhere quarrow-exchange, the bundle's own atomic swap.
struct UpdateTools
{
    UpdateTool ditto;        // + "-x" "-k" ARCHIVE FOLDER
    UpdateTool xattr;        // + "-dr" "com.apple.quarantine" PATH
    UpdateTool plutil;       // + "-extract" KEY "raw" "-o" "-" PLIST
    UpdateTool codesign;     // + "--verify" "--deep" "--strict" BUNDLE
    UpdateTool chmod;        // + MODE PATH
    UpdateTool sh;           // + SCRIPT ARGS…
    QString open;            // + BUNDLE (the helper's opener)
    UpdateTool copy;         // + SOURCE TARGET (the helper's copy of the new bundle into place)
    UpdateTool unquarantine; // + PATH (the helper's quarantine removal)
    UpdateTool exchange;     // + A B (the helper's atomic swap of two paths)

    // The tools for an app whose bundle is `appPath`.
    static UpdateTools platform(const QString &appPath);
};

struct InstallerOptions
{
    InstallerOptions() = default;
    UpdateTools tools;
    std::chrono::milliseconds connectTimeout{15'000};
    std::chrono::milliseconds responseTimeout{30'000};
    std::chrono::milliseconds chunkTimeout{60'000};
    std::chrono::milliseconds toolTimeout{600'000};
    int helperWaitTicks = 600; // of 0.1 s: how long the helper waits for the app to quit
    qint64 pid = 0;            // the process the helper waits for; 0: this process
    std::optional<QList<QSslCertificate>> roots; // default: updateStoreRoots()
};

// The bundle path of an executable inside "….app/Contents/…", or none.
std::optional<QString> appPathFromExecutable(const QString &executable);

// Why the app at `appPath` cannot replace itself, or none when it can.
std::optional<QString> installLocationProblem(const std::optional<QString> &appPath,
                                              const AppIdentity &identity = AppIdentity::current());

// Turns an offered release into the new bundle: download, unpack, check, hand off to the helper.
// Every failure is an UpdateException. Everything it writes lives in the update directory.
class Installer
{
public:
    Installer(AppIdentity identity, QString updateDir, InstallerOptions options = {});

    static QString updateDirFor(const AppIdentity &identity);
    QString updateDir() const { return _updateDir; }
    QString stagingDir() const;
    QString previousDir() const;

    QCoro::Task<QString> download(Release release,
                                  std::function<void(qint64 received, qint64 total)> onProgress);
    QCoro::Task<QString> unpack(QString archivePath);
    QCoro::Task<> check(QString app, AppEntry entry, Release release);
    QCoro::Task<> handOff(QString appPath, QString newApp);

    // The helper script for this installer's tools, and for `tools`.
    QString helperScript() const;
    QString helperScriptFor(const UpdateTools &tools) const;

private:
    struct ToolResult
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    QCoro::Task<ToolResult> _run(UpdateTool tool, QStringList args);
    QCoro::Task<QString> _plist(QString plistPath, QString key);
    UpdateTools _toolsOutside(const QString &appPath) const;

    AppIdentity _identity;
    QString _updateDir;
    InstallerOptions _options;
};

// The first line of a tool's output, trimmed.
QString firstLine(const QByteArray &output);
