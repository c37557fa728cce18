// The whole update on Linux: the built app (build 10) in a temporary Applications folder finds
// build 11 in quarrow-devserver's store, downloads, verifies, unpacks and hands off; it quits,
// the helper swaps the bundle and opens the new one, which reports build 11.
//
// The app's update store address is compiled in (port 9443), so the test holds the lock that
// every session with the real app and server takes (QUARROW_GUI_LOCK_HELD=1 when the caller
// already holds it).

#include "devserver/devserver.h"
#include "tests/support/dev_paths.h"
#include "tests/support/wait.h"
#include "wendrel_update/src/bundle_seal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

QString builtBundle()
{
    return QDir(devFile("..")).absoluteFilePath("Quarrow.app");
}

QString versionOf(const QString &app)
{
    QProcess p;
    p.start(app + "/Contents/MacOS/Quarrow", {"--version"});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

class GuiLock
{
public:
    GuiLock()
    {
        // Set when the caller already holds it (the test runs inside `flock`).
        if (qEnvironmentVariableIsSet("QUARROW_GUI_LOCK_HELD")) {
            _held = true;
            return;
        }
        _fd = ::open("/tmp/quarrow-gui.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        for (int i = 0; i < 600 && _fd >= 0; ++i) { // up to 5 minutes
            if (::flock(_fd, LOCK_EX | LOCK_NB) == 0) {
                _held = true;
                return;
            }
            ::usleep(500'000);
        }
    }
    ~GuiLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    bool held() const { return _held; }

private:
    int _fd = -1;
    bool _held = false;
};

// Runs the app at `program` with --install-update against a store offering build 11, and
// checks what the helper did: the app at `installed` is then build 11, sealed, relaunched from
// there, with the replaced one kept and nothing left next to it.
void updateThroughTheStore(const QString &program, const QString &installed, const QString &home,
                           QString *output = nullptr)
{
    devserver::DevServerOptions options;
    options.consolePort = 0;
    options.identityPort = -1;
    options.storePort = 9443; // the app's compiled-in store
    options.keyDir = QFileInfo(devFile("ca.crt")).absolutePath().toStdString();
    options.data.tenants = 3;
    options.data.gateways = 5;
    options.simulation.rate = 0;
    options.store.seq = 4;
    options.store.build = 11;
    options.store.version = "1.0.1";
    options.store.bundleDir = builtBundle().toStdString();
    devserver::DevServer server(options);
    ASSERT_NO_THROW(server.start());

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("XDG_STATE_HOME"); // the update folder takes its default under HOME
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const QString run = home + "/run";
    QDir().mkpath(run);
    QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", run);
    env.insert("QUARROW_REPORT_FIRST_FRAME", "1"); // prints a line when the root view paints
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(program, {"--install-update"});
    ASSERT_TRUE(app.waitForStarted());
    const bool quit = app.waitForFinished(60'000);
    if (output)
        *output = QString::fromUtf8(app.readAll());
    ASSERT_TRUE(quit) << "the app did not hand off and quit";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);

    const QString updateDir = home + "/.local/state/quarrow/update";
    QString log;
    ASSERT_TRUE(waitUntil(
        [&] {
            QFile file(updateDir + "/helper.log");
            if (file.open(QIODevice::ReadOnly))
                log = QString::fromUtf8(file.readAll());
            return log.contains("== done") || log.contains("nothing changed");
        },
        std::chrono::seconds(60)))
        << log.toStdString();
    EXPECT_TRUE(log.contains("swapped; opening")) << log.toStdString();

    // The relaunched app runs from the installed place and is build 11.
    const auto opened = QRegularExpression("opened (\\S+) pid=(\\d+)").match(log);
    ASSERT_TRUE(opened.hasMatch()) << log.toStdString();
    const pid_t pid = pid_t(opened.captured(2).toInt());
    // The opener forks first and then runs the app in the child.
    waitUntil([&] {
        return QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith("/Quarrow");
    });
    EXPECT_EQ(QFileInfo(QString("/proc/%1/exe").arg(pid)).symLinkTarget().toStdString(),
              (QFileInfo(installed).canonicalFilePath() + "/Contents/MacOS/Quarrow").toStdString());
    ::kill(pid, SIGTERM);
    EXPECT_EQ(versionOf(installed), "Quarrow Version 1.0.1 Beta (11)");

    // The replaced bundle is kept, the staging copy is gone, the sequence is remembered.
    EXPECT_EQ(versionOf(updateDir + "/previous/Quarrow.app"), "Quarrow Version 1.0.0 Beta (10)");
    EXPECT_FALSE(QDir(updateDir + "/staging/Quarrow.app").exists());
    // The installed app is the sealed one, and nothing of the swap is left next to it.
    EXPECT_FALSE(verifyBundleSeal(installed).has_value());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(installed).absolutePath() + "/.Quarrow.app.update"));
    QFile seq(updateDir + "/seq.json");
    ASSERT_TRUE(seq.open(QIODevice::ReadOnly));
    EXPECT_EQ(seq.readAll(), "{\"seq\":4}");
    server.stop();
}

int runScript(const QString &script, const QStringList &args, const QString &home,
              QString *output = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromUtf8(QUARROW_SOURCE_DIR) + "/" + script, args);
    p.waitForFinished(120'000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The built app as `dir`/Applications/Quarrow.app, with an empty `dir`/home beside it.
bool copyBuiltApp(const QTemporaryDir &dir)
{
    return QDir().mkpath(dir.filePath("home")) && QDir().mkpath(dir.filePath("Applications")) &&
           QProcess::execute("/bin/cp",
                             {"-a", builtBundle(), dir.filePath("Applications/Quarrow.app")}) == 0;
}

} // namespace

TEST(UpdateEndToEnd, TheBuiltAppUpdatesItselfToTheNextBuild)
{
    GuiLock lock;
    ASSERT_TRUE(lock.held()) << "another session holds /tmp/quarrow-gui.lock";
    QTemporaryDir dir;
    const QString installed = dir.filePath("Applications/Quarrow.app");
    ASSERT_TRUE(copyBuiltApp(dir));
    ASSERT_EQ(versionOf(installed), "Quarrow Version 1.0.0 Beta (10)");
    updateThroughTheStore(installed + "/Contents/MacOS/Quarrow", installed, dir.filePath("home"));
    EXPECT_EQ(QDir(dir.filePath("Applications"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Quarrow.app"});
}

// A build whose certificate authority cannot be read shows no screen at all, but its launch
// check still runs: such a build can still be updated out of.
TEST(UpdateEndToEnd, ABuildWithoutItsCertificateAuthorityStillUpdates)
{
    GuiLock lock;
    ASSERT_TRUE(lock.held()) << "another session holds /tmp/quarrow-gui.lock";
    QTemporaryDir dir;
    const QString installed = dir.filePath("Applications/Quarrow.app");
    ASSERT_TRUE(copyBuiltApp(dir));
    ASSERT_TRUE(QFile::remove(installed + "/Contents/Resources/assets/wendrel-ca.crt"));
    QString output;
    updateThroughTheStore(installed + "/Contents/MacOS/Quarrow", installed, dir.filePath("home"),
                          &output);
    EXPECT_TRUE(output.contains("Quarrow cannot start: no trust root")) << output.toStdString();
    EXPECT_FALSE(output.contains("first-frame")) << output.toStdString();
}

// Installed as a user installs it, started through its launcher, the app updates itself where
// it is installed; the launcher and the desktop entry then start the new build, and uninstalling
// takes away exactly what the install put.
TEST(UpdateEndToEnd, TheInstalledAppUpdatesItselfWhereItIsInstalled)
{
    GuiLock lock;
    ASSERT_TRUE(lock.held()) << "another session holds /tmp/quarrow-gui.lock";
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const QString prefix = dir.filePath("prefix");
    QDir().mkpath(home);
    QDir().mkpath(prefix + "/share"); // there before: stays after
    QString output;
    ASSERT_EQ(runScript("scripts/install",
                        {"--no-build", "--build-dir", QFileInfo(builtBundle()).absolutePath(),
                         "--prefix", prefix},
                        home, &output),
              0)
        << output.toStdString();
    const QString launcher = prefix + "/bin/quarrow";
    const QString installed = prefix + "/lib/quarrow/Quarrow.app";
    const QString desktop = prefix + "/share/applications/quarrow.desktop";
    ASSERT_TRUE(QFileInfo(launcher).isExecutable());
    EXPECT_EQ(QProcess::execute("desktop-file-validate", {desktop}), 0);

    updateThroughTheStore(launcher, installed, home);

    QProcess version;
    version.start(launcher, {"--version"});
    version.waitForFinished(20'000);
    EXPECT_EQ(version.readAllStandardOutput().trimmed(), "Quarrow Version 1.0.1 Beta (11)");
    QFile entry(desktop);
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains("Exec=\"" + launcher + "\" %u")) << text.toStdString();
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/quarrow;"));

    ASSERT_EQ(runScript("scripts/install", {"--uninstall", "--prefix", prefix}, home, &output), 0)
        << output.toStdString();
    EXPECT_EQ(QDir(prefix).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"share"});
    EXPECT_TRUE(QDir(prefix + "/share").isEmpty());
}
