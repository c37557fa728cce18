/*
 * Carries an offered release from its web address to a detached shell script that replaces the
 * installed app. The steps run in a fixed order and the caller passes each result on: download
 * gives the path of the zip, unpack turns that into one bundle in the staging folder, check
 * compares the bundle with the release, and handOff writes and starts the script. The script then
 * waits for the app to exit, so the app has to quit within that wait or nothing is replaced. The
 * steps share the update directory and the tool table in the options.
 */
#include "wendrel_update/src/installer.h"

#include "wendrel_update/src/app_paths.h"
#include "wendrel_update/src/http.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <QUrl>
#include <qcoro/qcoroprocess.h>

#include <openssl/evp.h>

#include <memory>
#include <unistd.h>

namespace {

// Single-quoted for the shell.
QString shellQuote(const QString &text)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and opens the string again: it's becomes 'it'\''s'. Spaces, dollar signs
    // and backslashes need no care, as the shell takes them literally there.
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Quotes the program and its leading arguments one by one, so a bundle path with spaces stays a
// single word in the script. Debian's copy entry becomes '/bin/cp' '-a' '--', and the template
// adds the two paths after it.
QString shellCommand(const UpdateTool &tool)
{
    QStringList words{shellQuote(tool.program)};
    for (const QString &arg : tool.leading)
        words.append(shellQuote(arg));
    return words.join(QLatin1Char(' '));
}

// helperScriptFor fills the words between @ signs; the paths come in as arguments when the script
// runs. For /Applications/Quarrow.app the working copy is /Applications/.Quarrow.app.update.
// Before the exchange that path holds the new app, after it the replaced one, which then moves to
// the previous folder. Exit code 2 means the app did not quit in time, 1 that the update was given
// up and the installed app reopened, 0 that the swap was made. Failing to keep the previous app is
// only logged, since the new one is already in place.
const char kHelperTemplate[] = R"SH(#!/bin/sh
# Quarrow's in-app update helper: swaps the app bundle once the app has quit, then reopens it.
# At every instant the installed path holds a whole app, the old one or the new one: the new
# bundle is copied next to it, checked there and exchanged with it in one atomic step.
PATH=/usr/bin:/bin
export PATH
PID="$1"
CUR="$2"
NEW="$3"
PREV="$4"
OPEN="${5:-/usr/bin/open}"
LOG="${6:-/dev/null}"

# The tools of this system, by absolute path.
copy_bundle() { @COPY@ "$1" "$2"; }
clear_quarantine() { @UNQUARANTINE@ "$1"; }
check_signature() { @CODESIGN@ "$1"; }
exchange() { @EXCHANGE@ "$1" "$2"; }
WAIT_TICKS=@WAIT_TICKS@

exec >>"$LOG" 2>&1
echo "== $(date) helper start pid=$PID cur=$CUR new=$NEW"
NAME=$(basename "$CUR")
# Same folder as the installed app, so the exchange stays on one file system.
SWAP="$(dirname "$CUR")/.$NAME.update"
step() { echo "step: $1"; }

step wait
n=0
while kill -0 "$PID" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt "$WAIT_TICKS" ]; then
        echo "app still running after $((WAIT_TICKS / 10)) s; nothing changed"
        exit 2
    fi
    sleep 0.1
done

# A whole bundle has its Info.plist and its executables.
whole() { [ -f "$1/Contents/Info.plist" ] && [ -n "$(ls -A "$1/Contents/MacOS" 2>/dev/null)" ]; }

step recover
# What an interrupted swap left next to the app is never used again.
rm -rf "$SWAP"
if ! whole "$CUR" && [ -d "$PREV/$NAME" ] && check_signature "$PREV/$NAME"; then
    echo "the installed app is not whole; putting the previous app back"
    if copy_bundle "$PREV/$NAME" "$SWAP" && whole "$SWAP"; then
        if [ -e "$CUR" ] || [ -L "$CUR" ]; then
            exchange "$SWAP" "$CUR" && rm -rf "$SWAP"
        else
            mv "$SWAP" "$CUR"
        fi
    fi
    rm -rf "$SWAP"
fi

# Nothing below touches the installed app before the exchange; every failure up to it leaves
# the app as it was.
give_up() {
    echo "$1; nothing changed"
    rm -rf "$SWAP"
    "$OPEN" "$CUR"
    exit 1
}

step copy
copy_bundle "$NEW" "$SWAP" || give_up "ditto failed"
[ -f "$SWAP/Contents/Info.plist" ] || give_up "the copy has no Info.plist"

step check
# Checked where it will be installed from, after the copy: what is checked is what goes in.
check_signature "$SWAP" || give_up "the new app failed its signature check"
clear_quarantine "$SWAP" || true

step exchange
if [ -e "$CUR" ] || [ -L "$CUR" ]; then
    exchange "$SWAP" "$CUR" || give_up "cannot move the current app"
else
    mv "$SWAP" "$CUR" || give_up "cannot move the new app into place"
fi

step previous
# SWAP now holds the replaced app.
if ! mkdir -p "$PREV"; then
    echo "cannot create $PREV"
    rm -rf "$SWAP"
elif ! { rm -rf "$PREV/$NAME" && mv "$SWAP" "$PREV/$NAME"; }; then
    echo "cannot keep the previous app in $PREV"
    rm -rf "$SWAP"
fi

step cleanup
rm -rf "$NEW"
echo "swapped; opening"
"$OPEN" "$CUR"
echo "== done"
exit 0
)SH";

// Reads in pieces of 64 KiB, so memory use does not grow with the archive. toHex writes lower-case
// digits and download compares the texts exactly, so the announced checksum has to be in lower
// case as well.
QString hexSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UpdateException(QStringLiteral("The download could not be read back."));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    qint64 n = 0;
    while ((n = file.read(chunk.data(), chunk.size())) > 0)
        EVP_DigestUpdate(context.get(), chunk.constData(), size_t(n));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace

QString firstLine(const QByteArray &output)
{
    // Bytes that are not UTF-8 become replacement characters instead of an error. Trimming comes
    // before the search for a line end, so leading blank lines are skipped: two empty lines, "no
    // such file" and "usage" give "no such file".
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = QString(decoder.decode(output)).trimmed();
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    // A tool's line can carry names from the archive: cut and cleaned before it is shown.
    return displaySafe((end < 0 ? text : text.left(end)).trimmed(), 300);
}

// ditto and copy are separate entries because their arguments differ: the first unpacks an archive
// with -x -k, the second takes just a source and a target. Some programs lie inside the installed
// bundle, which the helper is about to replace; _toolsOutside deals with those.
UpdateTools UpdateTools::platform(const QString &appPath)
{
    UpdateTools t;
#ifdef Q_OS_MACOS
    Q_UNUSED(appPath);
    t.ditto = {QStringLiteral("/usr/bin/ditto"), {}};
    t.xattr = {QStringLiteral("/usr/bin/xattr"), {}};
    t.plutil = {QStringLiteral("/usr/bin/plutil"), {}};
    t.codesign = {QStringLiteral("/usr/bin/codesign"), {}};
    t.open = QStringLiteral("/usr/bin/open");
    t.copy = {QStringLiteral("/usr/bin/ditto"), {}};
    t.unquarantine = {QStringLiteral("/usr/bin/xattr"),
                      {QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine")}};
    // Made absolute because _toolsOutside compares it with an absolute prefix and the helper runs
    // in another working directory.
    t.exchange = {QFileInfo(appPath).absoluteFilePath() +
                      QStringLiteral("/Contents/MacOS/quarrow-exchange"),
                  {}};
#else
    const QString tools =
        QFileInfo(appPath).absoluteFilePath() + QStringLiteral("/Contents/MacOS/");
    t.ditto = {tools + QStringLiteral("quarrow-ditto"), {}};
    t.xattr = {QStringLiteral("/bin/true"), {}}; // Linux has no quarantine attribute
    t.plutil = {tools + QStringLiteral("quarrow-plutil"), {}};
    t.codesign = {tools + QStringLiteral("quarrow-codesign"), {}};
    t.open = tools + QStringLiteral("quarrow-open");
    // -a keeps modes, times and symbolic links, and -- ends the options. cp would put the source
    // inside a target folder that already exists, so this relies on the helper removing its
    // working copy before it copies.
    t.copy = {QStringLiteral("/bin/cp"), {QStringLiteral("-a"), QStringLiteral("--")}};
    t.unquarantine = {QStringLiteral("/bin/true"), {}};
    t.exchange = {tools + QStringLiteral("quarrow-exchange"), {}};
#endif
    t.chmod = {QStringLiteral("/bin/chmod"), {}};
    t.sh = {QStringLiteral("/bin/sh"), {}};
    return t;
}

// Searches from the executable outwards for the nearest component ending in .app. For
// /Applications/Quarrow.app/Contents/MacOS/quarrow the split gives six parts with the bundle at
// index 2; three parts follow it, the first is Contents, and parts 0 to 2 are joined to
// /Applications/Quarrow.app.
std::optional<QString> appPathFromExecutable(const QString &executable)
{
    const QStringList parts = executable.split(QLatin1Char('/'));
    for (qsizetype i = parts.size() - 1; i >= 0; --i) {
        if (!parts[i].endsWith(QLatin1String(".app")))
            continue;
        if (parts.size() - i - 1 >= 2 && parts[i + 1] == QLatin1String("Contents"))
            return parts.mid(0, i + 1).join(QLatin1Char('/'));
        // The nearest .app component decides. If it is not followed by Contents and something
        // below that, the search ends here and does not try an outer bundle.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> installLocationProblem(const std::optional<QString> &appPath,
                                              const AppIdentity &identity)
{
    if (!appPath)
        return QStringLiteral(
                   "This copy of %1 is not running from an app bundle, so it cannot update itself.")
            .arg(identity.name);
    const QString move = QStringLiteral("Move %1 to Applications first, then open it from there.")
                             .arg(identity.name);
    // Disk images are mounted under /Volumes, and AppTranslocation is where macOS runs a
    // quarantined app from a temporary read-only location. A swap in either place would not update
    // a copy the user keeps.
    if (appPath->startsWith(QLatin1String("/Volumes/")) ||
        appPath->contains(QLatin1String("/AppTranslocation/")))
        return move;
    // Asked of the system rather than probed with a file, so nothing is written outside the
    // update directory; a read-only mount answers no as well.
    const QString parent = QFileInfo(*appPath).absolutePath();
    // The parent folder is what counts, because the helper creates its working copy there and
    // exchanges entries in it. Creating and renaming entries needs both write and search
    // permission.
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
        return move;
    return std::nullopt;
}

Installer::Installer(AppIdentity identity, QString updateDir, InstallerOptions options)
    : _identity(std::move(identity)), _updateDir(std::move(updateDir)), _options(std::move(options))
{
    // Resolved before the script sees it: there, kill -0 0 would ask about the script's own
    // process group, which is alive as long as the script is, so the wait would run to its limit
    // and give up.
    if (_options.pid == 0)
        _options.pid = QCoreApplication::applicationPid();
}

QString Installer::updateDirFor(const AppIdentity &identity)
{
    return AppPaths::forIdentity(identity).update;
}

QString Installer::stagingDir() const
{
    return _updateDir + QStringLiteral("/staging");
}

QString Installer::previousDir() const
{
    return _updateDir + QStringLiteral("/previous");
}

// The parameters are values because the coroutine can still be suspended when the caller's
// arguments are gone. A tool that cannot start, runs too long or crashes gives -1, so callers need
// only compare exitCode with 0. In the first two cases err holds a text made here instead of the
// tool's own.
QCoro::Task<Installer::ToolResult> Installer::_run(UpdateTool tool, QStringList args)
{
    QProcess process;
    process.setProgram(tool.program);
    process.setArguments(tool.leading + args);
    // A tool that asks a question reads end of file at once instead of waiting for an answer until
    // the timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    auto run = qCoro(process);
    ToolResult result;
    if (!co_await run.start()) {
        result.err = QStringLiteral("%1 could not be started").arg(tool.program).toUtf8();
        co_return result;
    }
    if (!co_await run.waitForFinished(_options.toolTimeout)) {
        // Gives the killed process up to a second to end before the QProcess is destroyed. Unlike
        // the co_await above, this wait blocks the thread.
        process.kill();
        process.waitForFinished(1000);
        result.err = QStringLiteral("%1 did not finish in time").arg(tool.program).toUtf8();
        co_return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return result;
}

// Writes to a .part file and renames it only once size and checksum match, so the returned path
// names a complete archive. For id quarrow and build 12 the names are quarrow-12.zip.part and
// quarrow-12.zip. A broken transfer can leave the .part file behind; the next download of that
// build removes it.
QCoro::Task<QString> Installer::download(Release release,
                                         std::function<void(qint64, qint64)> onProgress)
{
    // Strict parsing refuses a malformed address instead of repairing it. The test comes before a
    // folder or file is created.
    const QUrl url(release.zip_url, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw UpdateException(QStringLiteral("The update address is not a secure web address."));
    if (!QDir().mkpath(_updateDir))
        throw UpdateException(
            QStringLiteral("The update folder %1 cannot be created.").arg(_updateDir));
    const QString target =
        QStringLiteral("%1/%2-%3.zip").arg(_updateDir, _identity.id).arg(release.build);
    const QString partialPath = target + QStringLiteral(".part");
    QFile::remove(partialPath);

    // The chunk callback keeps its own references to the file and the counter, so both live as
    // long as either the coroutine or the callback needs them.
    auto partial = std::make_shared<QFile>(partialPath);
    if (!partial->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateException(
            QStringLiteral("The download cannot be written (%1).").arg(partial->errorString()));
    auto count = std::make_shared<qint64>(0);
    const qint64 size = release.zip_size;
    auto onChunk = [partial, count, size, onProgress](const QByteArray &chunk) {
        *count += chunk.size();
        // Tested before the write, so the file never grows past the announced size. With 900 of
        // 1000 bytes received, a chunk of 200 raises the count to 1100 and throws before any of it
        // is written.
        if (*count > size)
            throw UpdateException(
                QStringLiteral("The download is larger than announced; it was stopped."));
        if (partial->write(chunk) != chunk.size())
            throw UpdateException(
                QStringLiteral("The download cannot be written (%1).").arg(partial->errorString()));
        if (onProgress)
            onProgress(*count, size);
    };
    HttpLimits limits(_options.connectTimeout, _options.responseTimeout, _options.chunkTimeout);
    HttpTexts texts{QStringLiteral("The update server answered %1."),
                    QStringLiteral("The update server did not answer in time."),
                    QStringLiteral("Cannot reach the update server (%1)."),
                    QStringLiteral("The update server could not be trusted (%1).")};
    QList<QSslCertificate> roots = _options.roots ? *_options.roots : updateStoreRoots();
    try {
        co_await httpGet(url, limits, texts, onChunk, roots);
    } catch (...) {
        // The callback may still hold the file, so it is closed here rather than left to a
        // destructor. The exception goes on unchanged.
        partial->close();
        throw;
    }
    // Closing writes out what QFile still buffers; hexSha256 opens the path anew and would
    // otherwise miss the end.
    partial->close();
    // Catches the short download, as the callback has already stopped a longer one.
    if (*count != size)
        throw UpdateException(
            QStringLiteral("The download is incomplete (%1 of %2 bytes).").arg(*count).arg(size));
    // Hashed from the disk and not from the chunks, so data lost while writing shows up here too.
    if (hexSha256(partialPath) != release.zip_sha256) {
        QFile::remove(partialPath);
        throw UpdateException(
            QStringLiteral("The download does not match its checksum; it was discarded."));
    }
    // QFile::rename does not replace an existing file, so an archive left by an earlier download
    // of this build has to go first.
    QFile::remove(target);
    if (!QFile::rename(partialPath, target))
        throw UpdateException(QStringLiteral("The download cannot be moved into place."));
    co_return target;
}

// Starts from an empty staging folder, since a bundle left from an earlier update would be counted
// below. The returned path lies in that folder and lasts until the next unpack, or until the
// helper deletes it after the swap.
QCoro::Task<QString> Installer::unpack(QString archivePath)
{
    const QString staging = stagingDir();
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        throw UpdateException(
            QStringLiteral("The update folder %1 cannot be created.").arg(staging));
    const QStringList unzipArgs{QStringLiteral("-x"), QStringLiteral("-k"), archivePath, staging};
    const ToolResult unzipped = co_await _run(_options.tools.ditto, unzipArgs);
    if (unzipped.exitCode != 0) {
        QDir(staging).removeRecursively(); // nothing half-unpacked stays behind
        throw UpdateException(
            QStringLiteral("The update could not be unpacked: %1").arg(firstLine(unzipped.err)));
    }
    QStringList apps;
    for (const QFileInfo &info :
         QDir(staging).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // A symbolic link is not counted, as it could lead to a bundle outside the staging folder.
        // Entries without the .app ending are passed over: one app and a text file are accepted,
        // two apps are not.
        if (info.isDir() && !info.isSymLink() && info.filePath().endsWith(QLatin1String(".app")))
            apps.append(info.filePath());
    }
    if (apps.size() != 1)
        throw UpdateException(QStringLiteral("The update does not contain exactly one app."));
    const QString app = apps.first();
    const QStringList xattrArgs{QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), app};
    // The exit code is not looked at, so an attribute that cannot be removed does not stop the
    // update. The helper treats its own removal the same way.
    co_await _run(_options.tools.xattr, xattrArgs);
    co_return app;
}

QCoro::Task<QString> Installer::_plist(QString plistPath, QString key)
{
    // raw asks for the bare value without markup, and "-o" "-" sends it to standard output,
    // leaving the plist unchanged. The line end has to be trimmed off because check compares the
    // result exactly.
    const QStringList args{QStringLiteral("-extract"), key,
                           QStringLiteral("raw"),      QStringLiteral("-o"),
                           QStringLiteral("-"),        plistPath};
    const ToolResult r = co_await _run(_options.tools.plutil, args);
    if (r.exitCode != 0)
        throw UpdateException(QStringLiteral("The update has no %1.").arg(key));
    co_return QString::fromUtf8(r.out).trimmed();
}

QCoro::Task<> Installer::check(QString app, AppEntry entry, Release release)
{
    const QString plist = app + QStringLiteral("/Contents/Info.plist");
    const QString idKey = QStringLiteral("CFBundleIdentifier");
    const QString bundleId = co_await _plist(plist, idKey);
    // The bundle has to match both the running app and the manifest entry, so an entry for another
    // app fails even when its download agrees with it.
    if (bundleId != _identity.bundleId || bundleId != entry.bundle_id)
        throw UpdateException(QStringLiteral("The update is for another app (%1), not %2.")
                                  .arg(displaySafe(bundleId), _identity.bundleId));
    const QString buildKey = QStringLiteral("CFBundleVersion");
    const QString build = co_await _plist(plist, buildKey);
    // Compared as text, so just the plain decimal form passes: for build 12, "12" matches while
    // "012" and "12.0" do not.
    if (build != QString::number(release.build))
        throw UpdateException(QStringLiteral("The update is build %1, not the announced build %2.")
                                  .arg(displaySafe(build))
                                  .arg(release.build));
    const QStringList verifyArgs{QStringLiteral("--verify"), QStringLiteral("--deep"),
                                 QStringLiteral("--strict"), app};
    // This looks at the bundle in staging. The helper runs the same verification again on its own
    // copy, because the files are copied once more in between.
    const ToolResult signature = co_await _run(_options.tools.codesign, verifyArgs);
    if (signature.exitCode != 0)
        throw UpdateException(QStringLiteral("The update failed its signature check: %1")
                                  .arg(firstLine(signature.err)));
}

QString Installer::helperScript() const
{
    return helperScriptFor(_options.tools);
}

QString Installer::helperScriptFor(const UpdateTools &tools) const
{
    // The verify options are added to a copy of the entry, as check passes them itself and would
    // give them twice if they stood in the table. Wait ticks are tenths of a second: 600 makes the
    // helper wait about 60 s.
    UpdateTool check = tools.codesign;
    check.leading +=
        {QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict")};
    QString script = QString::fromUtf8(kHelperTemplate);
    script.replace(QStringLiteral("@COPY@"), shellCommand(tools.copy));
    script.replace(QStringLiteral("@UNQUARANTINE@"), shellCommand(tools.unquarantine));
    script.replace(QStringLiteral("@CODESIGN@"), shellCommand(check));
    script.replace(QStringLiteral("@EXCHANGE@"), shellCommand(tools.exchange));
    script.replace(QStringLiteral("@WAIT_TICKS@"), QString::number(_options.helperWaitTicks));
    return script;
}

UpdateTools Installer::_toolsOutside(const QString &appPath) const
{
    // The helper may find the installed app broken and must still check and restore: the
    // tools it runs from inside that app are copied out first.
    UpdateTools tools = _options.tools;
    // The trailing slash limits the prefix to this bundle, so a tool under
    // /Applications/Quarrow.app2 does not match /Applications/Quarrow.app. With the macOS table
    // just quarrow-exchange is copied; with the Linux one quarrow-codesign is too.
    const QString inside = QFileInfo(appPath).absoluteFilePath() + QLatin1Char('/');
    const QString toolDir = _updateDir + QStringLiteral("/tools");
    const auto copyOut = [&](QString &program) {
        if (appPath.isEmpty() || !program.startsWith(inside))
            return;
        const QString copy = toolDir + QLatin1Char('/') + QFileInfo(program).fileName();
        // QFile::copy does not overwrite, so a copy from an earlier update is removed first.
        QFile::remove(copy);
        if (!QDir().mkpath(toolDir) || !QFile::copy(program, copy) ||
            !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw UpdateException(QStringLiteral("The update helper cannot be prepared: %1 "
                                                 "cannot be copied.")
                                      .arg(QFileInfo(program).fileName()));
        program = copy;
    };
    copyOut(tools.copy.program);
    copyOut(tools.unquarantine.program);
    copyOut(tools.codesign.program);
    copyOut(tools.exchange.program);
    return tools;
}

QCoro::Task<> Installer::handOff(QString appPath, QString newApp)
{
    if (!QDir().mkpath(_updateDir))
        throw UpdateException(
            QStringLiteral("The update folder %1 cannot be created.").arg(_updateDir));
    const UpdateTools tools = _toolsOutside(appPath);
    const QString scriptPath = _updateDir + QStringLiteral("/helper.sh");
    {
        // Removing the old script gives the new one a file of its own, so a shell still reading
        // the old one is not disturbed. The inner scope closes the file before chmod and sh use
        // it.
        QFile::remove(scriptPath);
        QFile script(scriptPath);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            script.write(helperScriptFor(tools).toUtf8()) < 0 || !script.flush())
            throw UpdateException(QStringLiteral("The update helper cannot be written."));
    }
    const QStringList chmodArgs{QStringLiteral("700"), scriptPath};
    const ToolResult chmod = co_await _run(_options.tools.chmod, chmodArgs);
    if (chmod.exitCode != 0)
        throw UpdateException(
            QStringLiteral("The update helper cannot be prepared: %1").arg(firstLine(chmod.err)));
    QProcess helper;
    helper.setProgram(_options.tools.sh.program);
    // The script reads these by position, from $1 to $6, so their order has to follow the
    // template. They travel as separate arguments and need no shell quoting.
    helper.setArguments(_options.tools.sh.leading +
                        QStringList{scriptPath, QString::number(_options.pid), appPath, newApp,
                                    previousDir(), _options.tools.open,
                                    _updateDir + QStringLiteral("/helper.log")});
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.setStandardOutputFile(QProcess::nullDevice());
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.setWorkingDirectory(_updateDir);
    // Detached, so the helper outlives this QProcess and the app. Success means no more than that
    // it started; what it does later is found in helper.log.
    if (!helper.startDetached())
        throw UpdateException(QStringLiteral("The update helper could not be started."));
}
