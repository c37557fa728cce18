#include "devserver/update_store.h"
#include "tests/support/wait.h"
#include "tests/update/update_fixtures.h"
#include "wendrel_update/src/bundle_seal.h"
#include "wendrel_update/src/installer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

namespace {

QString builtBundle()
{
    return QDir(devFile("..")).absoluteFilePath("Quarrow.app");
}

std::map<QString, QString> treeDigest(const QString &root)
{
    std::map<QString, QString> digest;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        digest[QDir(root).relativeFilePath(path)] = QFileInfo(path).isSymLink()
                                                        ? QFileInfo(path).symLinkTarget()
                                                        : sha256OfFile(path).value_or("dir");
    }
    return digest;
}

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QProcess::execute("/bin/cp", {"-a", from, to}) == 0;
}

QString versionOf(const QString &app)
{
    QProcess p;
    p.start(app + "/Contents/MacOS/Quarrow", {"--version"});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString failureOf(QCoro::Task<> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const UpdateException &e) {
        return e.message();
    }
    return "no failure";
}

template <class T> QString failureOf(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const UpdateException &e) {
        return e.message();
    }
    return "no failure";
}

// Streams an endless body after a 200 answer without a length.
class EndlessServer
{
public:
    EndlessServer()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(readDevFile("store.crt")));
        tls.setPrivateKey(QSslKey(readDevFile("store.key"), QSsl::Ec));
        _server.setSslConfiguration(tls);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, &_server, [this] {
            auto *socket = qobject_cast<QSslSocket *>(_server.nextPendingConnection());
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                              "Connection: close\r\n\r\n");
                auto *timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                    socket->write(QByteArray(64 * 1024, 'z'));
                    sent += 64 * 1024;
                });
                timer->start(2);
            });
        });
        _server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QString("https://127.0.0.1:%1/a.zip").arg(_server.serverPort()); }
    qint64 sent = 0;

private:
    QSslServer _server;
};

class InstallerAttack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applications = dir.filePath("Applications");
        installed = applications + "/Quarrow.app";
        updateDir = dir.filePath("home/Library/Application Support/com.wendrel.quarrow/update");
        ASSERT_TRUE(QFileInfo(builtBundle() + "/Contents/MacOS/quarrow-ditto").isExecutable())
            << "build the Quarrow target first";
        ASSERT_TRUE(copyTree(builtBundle(), installed));
        // The built app is large in a sanitizer build: digest it once for all cases.
        static const std::map<QString, QString> built = treeDigest(builtBundle());
        before = built;
        options.tools = UpdateTools::platform(installed);
        options.roots = TestStore::roots();
        options.connectTimeout = options.responseTimeout = options.chunkTimeout =
            std::chrono::seconds(3);
        options.helperWaitTicks = 10;
        // The opener only records what it was asked to open.
        opened = dir.filePath("opened.txt");
        const QString opener = dir.filePath("record-open");
        QFile script(opener);
        script.open(QIODevice::WriteOnly);
        script.write(QString("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toUtf8());
        script.close();
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        options.tools.open = opener;
    }

    void TearDown() override
    {
        // Whatever happened, the installed app is the one from before and still starts.
        EXPECT_EQ(treeDigest(installed), before) << "the installed app was changed";
        EXPECT_EQ(versionOf(installed), "Quarrow Version 1.0.0 Beta (10)");
    }

    Installer installer() { return Installer(AppIdentity::current(), updateDir, options); }

    // The built app re-packed as `build`, sealed with this build's development key.
    QByteArray packed(int build, const QString &source = builtBundle())
    {
        // Most cases need the same release; packing it once saves most of their time.
        static QByteArray release11;
        const bool common = build == 11 && source == builtBundle();
        if (common && !release11.isEmpty())
            return release11;
        QTemporaryDir work;
        const QByteArray archive = QByteArray::fromStdString(
            devserver::packBundle(source.toStdString(), work.path().toStdString(), "1.0.1", build,
                                  devFile("update-key.pem").toStdString()));
        if (common)
            release11 = archive;
        return archive;
    }

    Release serve(const QByteArray &archive, int build = 11)
    {
        store.serve(archive, "application/zip");
        Release r;
        r.version = "1.0.1";
        r.build = build;
        r.zip_url = store.url("/quarrow-11.zip");
        r.zip_size = archive.size();
        r.zip_sha256 = QString::fromStdString(devserver::sha256Hex(archive.toStdString()));
        return r;
    }

    AppEntry entry(const Release &release) const
    {
        AppEntry e;
        e.bundle_id = "com.wendrel.quarrow";
        e.latest = release;
        return e;
    }

    // Download, unpack and check; the first failure's message.
    QString install(const Release &release)
    {
        Installer i = installer();
        try {
            const QString archive = awaitTask(i.download(release, {}));
            const QString app = awaitTask(i.unpack(archive));
            awaitTask(i.check(app, entry(release), release));
        } catch (const UpdateException &e) {
            return e.message();
        }
        return "no failure";
    }

    QString unpackFailure(const std::vector<devserver::ZipEntry> &entries)
    {
        QFile file(dir.filePath("crafted.zip"));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(devserver::makeZip(entries)));
        file.close();
        return failureOf(installer().unpack(file.fileName()));
    }

    // Runs the helper script as handOff starts it, but waits for its exit status.
    int runHelper(qint64 pid, const QString &newApp, UpdateTools tools)
    {
        InstallerOptions o = options;
        o.tools = tools;
        o.pid = pid;
        Installer i(AppIdentity::current(), updateDir, o);
        QDir().mkpath(updateDir);
        QFile script(updateDir + "/helper.sh");
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(i.helperScript().toUtf8());
        script.close();
        return QProcess::execute("/bin/sh",
                                 {script.fileName(), QString::number(pid), installed, newApp,
                                  i.previousDir(), tools.open, updateDir + "/helper.log"});
    }

    QString helperLog() const
    {
        QFile log(updateDir + "/helper.log");
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll());
    }

    QString openedApps() const
    {
        QFile file(opened);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).trimmed();
    }

    // A verified bundle in staging, as the installer leaves it for the helper.
    QString stagedGoodBundle()
    {
        const Release release = serve(packed(11));
        Installer i = installer();
        const QString archive = awaitTask(i.download(release, {}));
        const QString app = awaitTask(i.unpack(archive));
        awaitTask(i.check(app, entry(release), release));
        return app;
    }

    static qint64 endedPid()
    {
        QProcess p;
        p.start("/bin/true");
        p.waitForFinished();
        return p.processId() ? p.processId() : 999999;
    }

    QTemporaryDir dir;
    TestStore store;
    QString applications, installed, updateDir, opened;
    std::map<QString, QString> before;
    InstallerOptions options;
};

} // namespace

TEST_F(InstallerAttack, ArchiveWithTheWrongHashIsDiscarded)
{
    Release release = serve(packed(11));
    release.zip_sha256 = QString(64, 'b');
    EXPECT_EQ(install(release), "The download does not match its checksum; it was discarded.");
    EXPECT_FALSE(QFile::exists(updateDir + "/quarrow-11.zip.part"));
    EXPECT_FALSE(QFile::exists(updateDir + "/quarrow-11.zip"));
}

TEST_F(InstallerAttack, EndlessArchiveIsStoppedAtTheAnnouncedSize)
{
    EndlessServer endless;
    Release release;
    release.build = 11;
    release.zip_url = endless.url();
    release.zip_size = 300 * 1024;
    release.zip_sha256 = QString(64, 'a');
    EXPECT_EQ(install(release), "The download is larger than announced; it was stopped.");
    EXPECT_LE(QFileInfo(updateDir + "/quarrow-11.zip.part").size(), release.zip_size);
    EXPECT_LT(endless.sent, 4 * 1024 * 1024); // the transfer really ended
}

TEST_F(InstallerAttack, ArchiveLongerOrShorterThanAnnouncedIsRefused)
{
    const QByteArray archive = packed(11);
    Release longer = serve(archive);
    longer.zip_size = archive.size() - 1;
    EXPECT_EQ(install(longer), "The download is larger than announced; it was stopped.");
    Release shorter = serve(archive);
    shorter.zip_size = archive.size() + 1;
    EXPECT_EQ(install(shorter), QString("The download is incomplete (%1 of %2 bytes).")
                                    .arg(archive.size())
                                    .arg(archive.size() + 1));
}

TEST_F(InstallerAttack, PlainWebAddressIsRefusedBeforeAnythingIsWritten)
{
    Release release = serve(packed(11));
    release.zip_url = "http://127.0.0.1/quarrow-11.zip";
    EXPECT_EQ(install(release), "The update address is not a secure web address.");
    EXPECT_FALSE(QDir(updateDir).exists());
}

TEST_F(InstallerAttack, BundleOfAnotherAppOrAnotherBuildIsRefused)
{
    const QString other = dir.filePath("other/Quarrow.app");
    ASSERT_TRUE(copyTree(builtBundle(), other));
    QFile plist(other + "/Contents/Info.plist");
    plist.open(QIODevice::ReadOnly);
    QByteArray text = plist.readAll();
    plist.close();
    text.replace("com.wendrel.quarrow", "com.example.other");
    plist.open(QIODevice::WriteOnly | QIODevice::Truncate);
    plist.write(text);
    plist.close();
    EXPECT_EQ(install(serve(packed(11, other))),
              "The update is for another app (com.example.other), not com.wendrel.quarrow.");
    EXPECT_EQ(install(serve(packed(12), 11)),
              "The update is build 12, not the announced build 11.");
}

TEST_F(InstallerAttack, BundleChangedAfterSigningFailsTheSignatureCheck)
{
    QTemporaryDir work;
    devserver::packBundle(builtBundle().toStdString(), work.path().toStdString(), "1.0.1", 11,
                          devFile("update-key.pem").toStdString());
    QFile asset(work.filePath("Quarrow.app/Contents/Resources/assets/wendrel-ca.crt"));
    asset.open(QIODevice::Append);
    asset.write("-----BEGIN CERTIFICATE-----\n");
    asset.close();
    const QByteArray tampered = QByteArray::fromStdString(
        devserver::zipFolder(work.filePath("Quarrow.app").toStdString(), "Quarrow.app"));
    EXPECT_EQ(install(serve(tampered)),
              "The update failed its signature check: Quarrow.app: "
              "Contents/Resources/assets/wendrel-ca.crt: the file was changed after signing");

    // Without any seal (the devserver's minimal bundle) it fails the same way.
    const QByteArray unsealed =
        QByteArray::fromStdString(devserver::makeBundleArchive("1.0.1", 11));
    EXPECT_EQ(install(serve(unsealed)),
              "The update failed its signature check: Quarrow.app: code object is not signed at "
              "all");
}

TEST_F(InstallerAttack, EntriesThatWouldLandOutsideStagingAreRefusedBeforeWriting)
{
    const QString outside = dir.filePath("outside");
    const struct
    {
        const char *name;
        std::vector<devserver::ZipEntry> entries;
        QString message;
    } cases[] = {
        {"absolute path",
         {{"Quarrow.app/Contents/Info.plist", "x", 0100644},
          {(outside + "/abs.txt").toStdString(), "x", 0100644}},
         "The update could not be unpacked: " + outside + "/abs.txt: absolute path"},
        {"dot-dot",
         {{"Quarrow.app/Contents/Info.plist", "x", 0100644},
          {"Quarrow.app/../../../../outside/dots.txt", "x", 0100644}},
         "The update could not be unpacked: Quarrow.app/../../../../outside/dots.txt: the path "
         "leaves the folder"},
        {"absolute link then a file through it",
         {{"Quarrow.app/link", outside.toStdString(), 0120777},
          {"Quarrow.app/link/through.txt", "x", 0100644}},
         "The update could not be unpacked: Quarrow.app/link: the link points outside the folder"},
        {"relative link climbing out",
         {{"Quarrow.app/up", "../../../../outside", 0120777},
          {"Quarrow.app/up/through.txt", "x", 0100644}},
         "The update could not be unpacked: Quarrow.app/up: the link points outside the folder"},
        {"chain of links that only together climb out",
         {{"Quarrow.app/Contents/Info.plist", "x", 0100644},
          {"Quarrow.app/s", "..", 0120777},
          {"Quarrow.app/t", "s/..", 0120777}},
         "The update could not be unpacked: Quarrow.app/t: the link points outside the folder"},
    };
    QDir().mkpath(outside);
    for (const auto &c : cases) {
        EXPECT_EQ(unpackFailure(c.entries), c.message) << c.name;
        EXPECT_TRUE(QDir(outside).isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(updateDir + "/outside")) << c.name;
        EXPECT_FALSE(QDir(updateDir + "/staging").exists()) << c.name; // nothing half-unpacked
    }
}

TEST_F(InstallerAttack, HelperRefusesAStagedBundleReplacedAfterTheCheck)
{
    const QString staged = stagedGoodBundle();
    QFile binary(staged + "/Contents/Frameworks/App.framework/App");
    binary.open(QIODevice::Append);
    binary.write("payload");
    binary.close();
    EXPECT_EQ(runHelper(endedPid(), staged, options.tools), 1);
    EXPECT_TRUE(helperLog().contains("the new app failed its signature check; nothing changed"));
    EXPECT_FALSE(QDir(updateDir + "/previous").exists());
    EXPECT_EQ(openedApps(), installed);
}

TEST_F(InstallerAttack, HelperChangesNothingWhileTheAppKeepsRunning)
{
    const QString staged = stagedGoodBundle();
    QProcess running;
    running.start("/bin/sleep", {"30"});
    ASSERT_TRUE(running.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(runHelper(running.processId(), staged, options.tools), 2);
    EXPECT_GE(timer.elapsed(), 1000); // it waited its 10 ticks
    EXPECT_TRUE(helperLog().contains("app still running after 1 s; nothing changed"));
    EXPECT_TRUE(QDir(staged).exists());
    EXPECT_EQ(openedApps(), "");
    running.kill();
    running.waitForFinished();
}

TEST_F(InstallerAttack, SwapFailingHalfWayRestoresAndOpensThePreviousApp)
{
    const QString staged = stagedGoodBundle();
    const QString halfCopy = dir.filePath("half-copy");
    QFile script(halfCopy);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nmkdir -p \"$2/Contents\"\ncp \"$1/Contents/Info.plist\" "
                 "\"$2/Contents/\"\nexit 1\n");
    script.close();
    QFile::setPermissions(halfCopy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    UpdateTools tools = options.tools;
    tools.copy = {halfCopy, {}};
    EXPECT_EQ(runHelper(endedPid(), staged, tools), 1);
    EXPECT_TRUE(helperLog().contains("restoring the previous app: ditto failed"));
    EXPECT_EQ(openedApps(), installed);
}

TEST_F(InstallerAttack, HelperSwapsAVerifiedBundleAndKeepsThePreviousOne)
{
    const QString staged = stagedGoodBundle();
    EXPECT_EQ(runHelper(endedPid(), staged, options.tools), 0);
    EXPECT_TRUE(helperLog().contains("swapped; opening"));
    EXPECT_EQ(openedApps(), installed);
    EXPECT_FALSE(QDir(staged).exists());
    EXPECT_EQ(versionOf(installed), "Quarrow Version 1.0.1 Beta (11)");
    const QString previous = updateDir + "/previous/Quarrow.app";
    EXPECT_EQ(treeDigest(previous), before);
    // Put the old one back so the fixture's own check holds; the swap itself was the test.
    QDir(installed).removeRecursively();
    ASSERT_TRUE(QDir().rename(previous, installed));
}
