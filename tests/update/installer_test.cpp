/*
 * Drives the installer through download, unpack and check with forged or damaged archives, and
 * runs its helper script against a copy of the app in a temporary folder. The refusal cases
 * compare the exact message. The helper cases start from a bundle that passed the check and judge
 * the run by exit status, log, recorded opens and the files left behind. After each
 * InstallerAttack case the installed app must equal the built one, so a case that replaces it has
 * to put it back. The seal test stands alone, with a tiny bundle and its own key.
 */
#include "devserver/update_store.h"
#include "tests/support/wait.h"
#include "tests/update/update_fixtures.h"
#include "wendrel_update/src/bundle_seal.h"
#include "wendrel_update/src/installer.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <map>
#include <zlib.h>
#include <memory>
#include <csignal>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString builtBundle()
{
    return QDir(devFile("..")).absoluteFilePath("Quarrow.app");
}

// A zip of one deflated file whose header claims `declaredSize` bytes, whatever it holds.
QByteArray deflatedZip(const QByteArray &name, const QByteArray &content, uint32_t declaredSize)
{
    // Negative window bits make zlib write a raw deflate stream; a zip entry must not carry the
    // zlib header and trailer.
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so the single deflate call with Z_FINISH has room
    // for the whole stream. The buffer is cut to the real length afterwards.
    QByteArray packed(int(deflateBound(&z, uLong(content.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(content.constData()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef *>(packed.data());
    z.avail_out = uInt(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(int(z.total_out));
    deflateEnd(&z);
    // The checksum covers the unpacked content, as the zip format requires, so the declared size
    // is the one untrue field when it differs from the content.
    const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(content.constData()),
                                        uInt(content.size())));
    QByteArray out;
    // Zip numbers are little-endian: 0x031e is written as 1e 03. The 32-bit writer sends its low
    // half first for the same reason.
    const auto u16 = [](QByteArray &b, uint32_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto u32 = [&](QByteArray &b, uint32_t v) {
        u16(b, v & 0xffff);
        u16(b, v >> 16);
    };
    u32(out, 0x04034b50);
    // Version needed 2.0, no flags, method 8 for deflate, then an empty time and date.
    for (uint32_t v : {20u, 0u, 8u, 0u, 0u})
        u16(out, v);
    u32(out, crc);
    u32(out, uint32_t(packed.size()));
    // The packed size above is true and only this unpacked size is the caller's claim. The central
    // directory repeats it, so a reader meets the same claim in both places.
    u32(out, declaredSize);
    u16(out, uint32_t(name.size()));
    u16(out, 0);
    out += name + packed;
    // The end record needs the offset and length of the central directory, so its start is noted
    // before anything of it is written.
    const uint32_t central = uint32_t(out.size());
    u32(out, 0x02014b50);
    for (uint32_t v : {0x031eu, 20u, 0u, 8u, 0u, 0u})
        u16(out, v);
    u32(out, crc);
    u32(out, uint32_t(packed.size()));
    u32(out, declaredSize);
    // Name length, then no extra field, no comment, disk 0 and no internal attributes.
    for (uint32_t v : {uint32_t(name.size()), 0u, 0u, 0u, 0u})
        u16(out, v);
    // The upper 16 bits of the external attributes hold the Unix mode, here a regular file with
    // 0644. The zero after it is the offset of the local header, which starts the archive.
    u32(out, 0100644u << 16);
    u32(out, 0);
    out += name;
    const uint32_t centralSize = uint32_t(out.size()) - central;
    u32(out, 0x06054b50);
    // Disk numbers are zero, and the one entry is counted twice: on this disk and in total.
    for (uint32_t v : {0u, 0u, 1u, 1u})
        u16(out, v);
    u32(out, centralSize);
    u32(out, central);
    u16(out, 0);
    return out;
}

// Maps each path below the root to its content hash, its link target, or "dir" when it has no
// hash. Two maps are equal only if no entry was added, removed or altered, which lets a whole app
// be compared with ==.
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

// The target must not exist yet: cp -a into an existing folder would put the copy inside it, as
// Quarrow.app/Quarrow.app. That is why callers remove the old tree first. The -a keeps modes and
// links as they are.
bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QProcess::execute("/bin/cp", {"-a", from, to}) == 0;
}

// Starts the app's own executable, so a correct answer also proves that the bundle still runs. If
// it cannot start, the result is an empty string.
QString versionOf(const QString &app)
{
    QProcess p;
    p.start(app + "/Contents/MacOS/Quarrow", {"--version"});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Turns the outcome into text, so a case can compare one string whether the step was refused or
// not. Only UpdateException is caught; any other exception reaches the test framework and fails
// the case.
QString failureOf(QCoro::Task<> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const UpdateException &e) {
        return e.message();
    }
    return "no failure";
}

// The same for tasks with a result, which is dropped because only the failure matters here.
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
        // Uses the development store's certificate and key, so the download gets past the TLS
        // handshake and the size limit is what ends it.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(readDevFile("store.crt")));
        tls.setPrivateKey(QSslKey(readDevFile("store.key"), QSsl::Ec));
        _server.setSslConfiguration(tls);
        QObject::connect(&_server, &QTcpServer::pendingConnectionAvailable, &_server, [this] {
            auto *socket = qobject_cast<QSslSocket *>(_server.nextPendingConnection());
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                socket->readAll();
                // readyRead can fire more than once for a request. The property keeps the answer
                // and the timer to one per connection.
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                // Without a Content-Length the client cannot refuse in advance; it has to count
                // the bytes as they arrive.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                              "Connection: close\r\n\r\n");
                // The socket owns the timer, so the writing stops when the socket is destroyed.
                auto *timer = new QTimer(socket);
                QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
                    socket->write(QByteArray(64 * 1024, 'z'));
                    // Counts what was handed to the socket, which may be more than the client has
                    // read.
                    sent += 64 * 1024;
                });
                timer->start(2);
            });
        });
        // Port 0 lets the system pick a free one, and url() asks the server for the number
        // afterwards.
        _server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QString("https://127.0.0.1:%1/a.zip").arg(_server.serverPort()); }
    qint64 sent = 0;

private:
    QSslServer _server;
};

// Gives each case a temporary home with an installed app, an update folder and a local store. The
// helpers build a new Installer from `options` each time, so a case can vary the tools or the
// process without touching the others.
class InstallerAttack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applications = dir.filePath("Applications");
        installed = applications + "/Quarrow.app";
        updateDir = dir.filePath("home/Library/Application Support/com.wendrel.quarrow/update");
        // The app's own copy tool has to be in the bundle; checking it here gives a clear message
        // instead of an obscure helper failure later.
        ASSERT_TRUE(QFileInfo(builtBundle() + "/Contents/MacOS/quarrow-ditto").isExecutable())
            << "build the Quarrow target first";
        ASSERT_TRUE(copyTree(builtBundle(), installed));
        // The built app is large in a sanitizer build: digest it once for all cases.
        static const std::map<QString, QString> built = treeDigest(builtBundle());
        // The reference is the built app, not the fresh copy, so the check in TearDown covers the
        // copying as well.
        before = built;
        // These tools are taken for the installed copy. A case that breaks that copy must bring
        // tools from elsewhere.
        options.tools = UpdateTools::platform(installed);
        options.roots = TestStore::roots();
        // Short limits, so that a stalled transfer ends the case after seconds.
        options.connectTimeout = options.responseTimeout = options.chunkTimeout =
            std::chrono::seconds(3);
        // Ten ticks make about one second, which is the wait the "still running after 1 s" case
        // expects.
        options.helperWaitTicks = 10;
        // The opener only records what it was asked to open.
        opened = dir.filePath("opened.txt");
        const QString opener = dir.filePath("record-open");
        QFile script(opener);
        script.open(QIODevice::WriteOnly);
        script.write(QString("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toUtf8());
        script.close();
        // The helper runs the opener as a program, so it needs the execute bit.
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        options.tools.open = opener;
    }

    // Runs after each case, including the failed ones. A successful swap would fail here unless
    // the case restores the old app before it returns.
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
        // Only build 11 from the untouched built app is kept. Build 12 or a changed source is
        // packed anew, so a special archive can never be handed to a later case by mistake.
        const bool common = build == 11 && source == builtBundle();
        if (common && !release11.isEmpty())
            return release11;
        // The working folder goes away on return; the archive survives because it is held in
        // memory.
        QTemporaryDir work;
        const QByteArray archive = QByteArray::fromStdString(
            devserver::packBundle(source.toStdString(), work.path().toStdString(), "1.0.1", build,
                                  devFile("update-key.pem").toStdString()));
        if (common)
            release11 = archive;
        return archive;
    }

    // Announces the true size and hash of whatever it is given, so a case spoils exactly one field
    // afterwards, or serves a bad archive that still passes the download. `build` is only the
    // announced number: serve(packed(12), 11) offers build 12 as 11.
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
            // The three steps depend on each other: unpack takes the path that download returned,
            // and check takes the app that unpack returned. The first exception skips the rest, so
            // the message tells which step refused.
            const QString archive = awaitTask(i.download(release, {}));
            const QString app = awaitTask(i.unpack(archive));
            awaitTask(i.check(app, entry(release), release));
        } catch (const UpdateException &e) {
            return e.message();
        }
        return "no failure";
    }

    // Hands the archive straight to unpack, with no download and no hash in between, so the
    // message can only come from unpacking.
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
        // Works on a copy, so the tools and process id of one run do not leak into the next.
        InstallerOptions o = options;
        o.tools = tools;
        o.pid = pid;
        Installer i(AppIdentity::current(), updateDir, o);
        QDir().mkpath(updateDir);
        QFile script(updateDir + "/helper.sh");
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The copy and exchange tools reach the script through this generated text; of the tools,
        // only the opener is passed as an argument below.
        script.write(i.helperScript().toUtf8());
        script.close();
        // The arguments are positional: process to wait for, installed app, new app, folder for
        // the previous app, opener, log. startHelper passes the same list, so both must change
        // together.
        return QProcess::execute("/bin/sh",
                                 {script.fileName(), QString::number(pid), installed, newApp,
                                  i.previousDir(), tools.open, updateDir + "/helper.log"});
    }

    // A log that does not exist yet reads as empty, which lets a case poll it before the helper
    // has written anything.
    QString helperLog() const
    {
        QFile log(updateDir + "/helper.log");
        if (!log.exists())
            return {};
        log.open(QIODevice::ReadOnly);
        return QString::fromUtf8(log.readAll());
    }

    // The opener writes one line per call, so equality with `installed` means the app was opened
    // exactly once. If it was never called there is no file, and the result is empty.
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
        // If the check refuses, its exception ends the case here, so a path that is returned
        // belongs to a bundle that passed.
        awaitTask(i.check(app, entry(release), release));
        return app;
    }

    // A tool made of a few lines of shell, for a step that should misbehave.
    QString shellTool(const QString &name, const QString &body)
    {
        // The same name gives the same path, so a later case overwrites the tool of an earlier
        // one.
        const QString path = dir.filePath("tool-" + name);
        QFile script(path);
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        script.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Starts the helper as handOff does, in a process group of its own, so that one kill
    // takes its children (the copy, the seal check) along with it.
    std::unique_ptr<QProcess> startHelper(qint64 pid, const QString &newApp)
    {
        InstallerOptions o = options;
        o.pid = pid;
        Installer i(AppIdentity::current(), updateDir, o);
        QDir().mkpath(updateDir);
        QFile script(updateDir + "/helper.sh");
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(i.helperScript().toUtf8());
        script.close();
        auto helper = std::make_unique<QProcess>();
        // Runs in the child before the shell starts and makes it the leader of a new group. The
        // group id is then the helper's process id, which is why the kill can address it as a
        // negative number. Without this the children would outlive the shell.
        helper->setChildProcessModifier([] { ::setpgid(0, 0); });
        helper->start("/bin/sh", {script.fileName(), QString::number(pid), installed, newApp,
                                  i.previousDir(), options.tools.open, updateDir + "/helper.log"});
        // The process id is only known once the helper has started, and the caller needs it for
        // the kill.
        helper->waitForStarted();
        return helper;
    }

    // The installed app is the old one byte for byte, or the new one with a valid seal.
    ::testing::AssertionResult installedIsWhole() const
    {
        // The old app is tested first, by comparison alone. Anything else has to prove itself with
        // a valid seal and build 11, so a mixture of both apps fails at one of the two. The words
        // "old" and "new" are read by the kill test.
        if (treeDigest(installed) == before)
            return ::testing::AssertionSuccess() << "old";
        const auto problem = verifyBundleSeal(installed);
        if (problem)
            return ::testing::AssertionFailure() << "neither the old app nor a sealed one: "
                                                 << problem->toStdString();
        if (readPlistValue(installed + "/Contents/Info.plist", "CFBundleVersion") != "11")
            return ::testing::AssertionFailure() << "a sealed app, but not the new build";
        return ::testing::AssertionSuccess() << "new";
    }

    // Removes first, because copyTree needs a free target.
    void putTheOldAppBack()
    {
        QDir(installed).removeRecursively();
        ASSERT_TRUE(copyTree(builtBundle(), installed));
    }

    // Gives the helper a process that is already gone, so it does not have to wait. QProcess
    // reports 0 for a process that is not running, and then a high number is used instead.
    static qint64 endedPid()
    {
        QProcess p;
        p.start("/bin/true");
        p.waitForFinished();
        return p.processId() ? p.processId() : 999999;
    }

    // Everything a case writes lies below this folder. It is declared first and so destroyed last,
    // after the store.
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
    // The length and form are right and the size is still true, so only the hash comparison can
    // refuse the archive.
    release.zip_sha256 = QString(64, 'b');
    EXPECT_EQ(install(release), "The download does not match its checksum; it was discarded.");
    // Neither the partial file nor the finished name may remain, or a later run could pick up the
    // bad archive.
    EXPECT_FALSE(QFile::exists(updateDir + "/quarrow-11.zip.part"));
    EXPECT_FALSE(QFile::exists(updateDir + "/quarrow-11.zip"));
}

TEST_F(InstallerAttack, EndlessArchiveIsStoppedAtTheAnnouncedSize)
{
    EndlessServer endless;
    Release release;
    release.build = 11;
    release.zip_url = endless.url();
    // The limit is 307,200 bytes and the server sends 65,536 at a time, so the fifth piece, at
    // 327,680, crosses it.
    release.zip_size = 300 * 1024;
    release.zip_sha256 = QString(64, 'a');
    EXPECT_EQ(install(release), "The download is larger than announced; it was stopped.");
    // The partial file must not exceed the announced size, so the excess has to be cut off before
    // it is written.
    EXPECT_LE(QFileInfo(updateDir + "/quarrow-11.zip.part").size(), release.zip_size);
    EXPECT_LT(endless.sent, 4 * 1024 * 1024); // the transfer really ended
}

TEST_F(InstallerAttack, ArchiveLongerOrShorterThanAnnouncedIsRefused)
{
    const QByteArray archive = packed(11);
    Release longer = serve(archive);
    // One byte either way is enough. The hash is true in both cases, so the refusal rests on the
    // length alone.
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
    // The folder itself was never made, so the address is judged before any preparation.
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
    // The identifier is changed before packing, so the seal is made over the changed file. The
    // refusal then comes from the identity and not from a broken seal.
    text.replace("com.wendrel.quarrow", "com.example.other");
    plist.open(QIODevice::WriteOnly | QIODevice::Truncate);
    plist.write(text);
    plist.close();
    EXPECT_EQ(install(serve(packed(11, other))),
              "The update is for another app (com.example.other), not com.wendrel.quarrow.");
    // The archive really holds build 12, while the release and the manifest entry say 11.
    EXPECT_EQ(install(serve(packed(12), 11)),
              "The update is build 12, not the announced build 11.");
}

TEST_F(InstallerAttack, BundleChangedAfterSigningFailsTheSignatureCheck)
{
    QTemporaryDir work;
    // Calls packBundle directly, because the sealed folder it leaves in `work` is needed for the
    // change; packed() would return only the archive.
    devserver::packBundle(builtBundle().toStdString(), work.path().toStdString(), "1.0.1", 11,
                          devFile("update-key.pem").toStdString());
    QFile asset(work.filePath("Quarrow.app/Contents/Resources/assets/wendrel-ca.crt"));
    asset.open(QIODevice::Append);
    asset.write("-----BEGIN CERTIFICATE-----\n");
    asset.close();
    // Zips the folder as it stands, without sealing it again. serve() then announces the hash of
    // this altered archive, so the download passes and the seal is the only thing left to object.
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
    // The last case needs both links. Quarrow.app/s points to "..", the staging folder, which is
    // still allowed. Quarrow.app/t points to "s/..", which reads like Quarrow.app itself, but
    // through s it is the parent of staging. Links must therefore be followed when judging a path,
    // not just shortened as text.
    const struct
    {
        const char *name;
        // Each entry is a path, its content and its mode. With mode 0120777 the entry is a
        // symbolic link, and the content is its target.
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
    // The folder has to exist, so that a write through one of the links could succeed and would be
    // seen.
    QDir().mkpath(outside);
    for (const auto &c : cases) {
        EXPECT_EQ(unpackFailure(c.entries), c.message) << c.name;
        EXPECT_TRUE(QDir(outside).isEmpty()) << c.name;
        EXPECT_FALSE(QFile::exists(updateDir + "/outside")) << c.name;
        EXPECT_FALSE(QDir(updateDir + "/staging").exists()) << c.name; // nothing half-unpacked
    }
}

TEST_F(InstallerAttack, ArchivesThatAreNotExactlyTheAnnouncedAppAreRefused)
{
    // Names the app but has no CFBundleVersion, which the third archive below depends on.
    const std::string plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                              "<key>CFBundleIdentifier</key><string>com.wendrel.quarrow</string>"
                              "</dict></plist>";
    EXPECT_EQ(unpackFailure({{"A.app/Contents/Info.plist", plist, 0100644},
                             {"B.app/Contents/Info.plist", plist, 0100644}}),
              "The update does not contain exactly one app.");
    // An app in a subfolder does not count; it has to be at the top of the archive.
    EXPECT_EQ(unpackFailure({{"sub/Quarrow.app/Contents/Info.plist", plist, 0100644}}),
              "The update does not contain exactly one app.");

    // An Info.plist that names the app but no build.
    const QByteArray noBuild = QByteArray::fromStdString(
        devserver::makeZip({{"Quarrow.app/Contents/Info.plist", plist, 0100644}}));
    EXPECT_EQ(install(serve(noBuild)), "The update has no CFBundleVersion.");

    // The app's own bundle id, but not the one the manifest entry announces.
    const Release release = serve(packed(11));
    Installer i = installer();
    const QString archive = awaitTask(i.download(release, {}));
    const QString app = awaitTask(i.unpack(archive));
    // Bundle and release agree here; only the manifest entry carries another identifier, so check
    // must compare against the entry too.
    AppEntry other = entry(release);
    other.bundle_id = "com.example.other";
    EXPECT_EQ(failureOf(i.check(app, other, release)),
              "The update is for another app (com.wendrel.quarrow), not com.wendrel.quarrow.");
}

// A chain whose last target does not exist yet passes a check on the disk; the names alone
// already say where it will lead.
TEST_F(InstallerAttack, LinkChainsAreJudgedByWhereTheyLeadEvenBeforeTheirTargetExists)
{
    // Followed by name, s is the staging folder, and "s/../../outside/new" climbs two levels above
    // it. Nothing exists there yet, so asking the disk would give no answer.
    const QString message = unpackFailure({{"Quarrow.app/Contents/Info.plist", "x", 0100644},
                                           {"Quarrow.app/s", "..", 0120777},
                                           {"Quarrow.app/t", "s/../../outside/new", 0120777}});
    EXPECT_EQ(message,
              "The update could not be unpacked: Quarrow.app/t: the link points outside the folder");
    // Links that stay inside, however they get there, are fine.
    const QString fine = unpackFailure({{"Quarrow.app/Contents/Info.plist", "x", 0100644},
                                        {"Quarrow.app/Contents/s", "..", 0120777},
                                        {"Quarrow.app/t", "Contents/s/Contents/later", 0120777}});
    EXPECT_EQ(fine, "no failure");
    // The link is unpacked although its target does not exist; a dangling link is no reason to
    // refuse.
    EXPECT_TRUE(QFileInfo(updateDir + "/staging/Quarrow.app/t").isSymLink());
}

// A few hundred bytes that inflate to far more than the entry says are stopped at what it says:
// nothing past that reaches the disk or the memory.
TEST_F(InstallerAttack, EntryInflatingPastItsDeclaredSizeIsStopped)
{
    QFile file(dir.filePath("bomb.zip"));
    file.open(QIODevice::WriteOnly);
    // 67,108,864 zero bytes are packed, but both headers claim 1000.
    file.write(deflatedZip("Quarrow.app/Contents/big", QByteArray(64 << 20, '\0'), 1000));
    file.close();
    // Guards the test itself: the archive must really be small, under 204,800 bytes, for the case
    // to mean anything.
    EXPECT_LT(file.size(), 200 * 1024);
    EXPECT_EQ(failureOf(installer().unpack(file.fileName())),
              "The update could not be unpacked: Quarrow.app/Contents/big: the entry is larger "
              "than it says");
    // The part already unpacked must go as well, so no incomplete app stays in staging.
    EXPECT_FALSE(QDir(updateDir + "/staging").exists());
}

TEST_F(InstallerAttack, HelperRefusesAStagedBundleReplacedAfterTheCheck)
{
    const QString staged = stagedGoodBundle();
    QFile binary(staged + "/Contents/Frameworks/App.framework/App");
    binary.open(QIODevice::Append);
    // The change comes after the installer's check has passed, so the helper has to verify the
    // seal again on its own.
    binary.write("payload");
    binary.close();
    EXPECT_EQ(runHelper(endedPid(), staged, options.tools), 1);
    EXPECT_TRUE(helperLog().contains("the new app failed its signature check; nothing changed"));
    EXPECT_FALSE(QDir(updateDir + "/previous").exists());
    // Exit status 1 still opens the installed app: the user has quit it for the update and should
    // get it back.
    EXPECT_EQ(openedApps(), installed);
}

TEST_F(InstallerAttack, HelperChangesNothingWhileTheAppKeepsRunning)
{
    const QString staged = stagedGoodBundle();
    QProcess running;
    // Thirty seconds is far longer than the helper waits, so the process is certain to be alive
    // when it gives up.
    running.start("/bin/sleep", {"30"});
    ASSERT_TRUE(running.waitForStarted());
    QElapsedTimer timer;
    timer.start();
    // Status 2 is kept apart from 1, because the app is still running: nothing is opened, and the
    // staged bundle stays where it is.
    EXPECT_EQ(runHelper(running.processId(), staged, options.tools), 2);
    EXPECT_GE(timer.elapsed(), 1000); // it waited its 10 ticks
    EXPECT_TRUE(helperLog().contains("app still running after 1 s; nothing changed"));
    EXPECT_TRUE(QDir(staged).exists());
    EXPECT_EQ(openedApps(), "");
    running.kill();
    running.waitForFinished();
}

// Each way the swap can fail before the exchange leaves the installed app untouched (the
// fixture checks it byte for byte) and opens it again.
TEST_F(InstallerAttack, SwapFailingBeforeTheExchangeChangesNothingAndOpensTheApp)
{
    const QString staged = stagedGoodBundle();
    // A case may use up or alter the staged bundle, so each round starts from this untouched copy.
    const QString pristine = dir.filePath("pristine/Quarrow.app");
    ASSERT_TRUE(copyTree(staged, pristine));
    // The cases get further each time. The first copy reports failure itself. The second reports
    // success, since its last command is rm, so the absent Info.plist has to be noticed. The third
    // has the Info.plist and only the seal gives it away. In the fourth the copy is good and the
    // exchange fails.
    const struct
    {
        const char *name;
        const char *copy;     // the helper's copy step, as a shell script of "$1" "$2"
        const char *exchange; // the helper's exchange step
        // The expected log line shows which of the helper's checks stopped the swap, as all four
        // cases end with status 1.
        QString logged;
    } cases[] = {
        {"copy stops half-way",
         "mkdir -p \"$2/Contents\"; cp \"$1/Contents/Info.plist\" \"$2/Contents/\"; exit 1", nullptr,
         "ditto failed; nothing changed"},
        {"copy without the Info.plist",
         "cp -a \"$1\" \"$2\"; rm \"$2/Contents/Info.plist\"", nullptr,
         "the copy has no Info.plist; nothing changed"},
        {"copy changed after it was made",
         "cp -a \"$1\" \"$2\"; echo payload >> \"$2/Contents/Frameworks/App.framework/App\"",
         nullptr, "the new app failed its signature check; nothing changed"},
        {"the exchange is refused", nullptr, "exit 1",
         "cannot move the current app; nothing changed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staged).removeRecursively();
        ASSERT_TRUE(copyTree(pristine, staged));
        // Both records are appended to or read as a whole, so they must start empty or an earlier
        // case could satisfy this one.
        QFile::remove(opened);
        QFile::remove(updateDir + "/helper.log");
        UpdateTools tools = options.tools;
        // A null step keeps the platform's own tool, so only one step misbehaves in each case.
        if (c.copy)
            tools.copy = {shellTool("copy", c.copy), {}};
        if (c.exchange)
            tools.exchange = {shellTool("exchange", c.exchange), {}};
        EXPECT_EQ(runHelper(endedPid(), staged, tools), 1);
        EXPECT_TRUE(helperLog().contains(c.logged)) << helperLog().toStdString();
        EXPECT_EQ(openedApps(), installed);
        EXPECT_EQ(treeDigest(installed), before);
        // The hidden copy beside the app must be removed after a failure, and no previous app may
        // be recorded, since none was replaced.
        EXPECT_FALSE(QFileInfo::exists(applications + "/.Quarrow.app.update"));
        EXPECT_FALSE(QDir(updateDir + "/previous").exists());
    }
}

TEST_F(InstallerAttack, HelperSwapsAVerifiedBundleAndKeepsThePreviousOne)
{
    const QString staged = stagedGoodBundle();
    EXPECT_EQ(runHelper(endedPid(), staged, options.tools), 0);
    EXPECT_TRUE(helperLog().contains("swapped; opening"));
    EXPECT_EQ(openedApps(), installed);
    // After a successful swap the staged bundle is used up; after a refusal because the app still
    // runs, it is kept.
    EXPECT_FALSE(QDir(staged).exists());
    EXPECT_EQ(versionOf(installed), "Quarrow Version 1.0.1 Beta (11)");
    const QString previous = updateDir + "/previous/Quarrow.app";
    // The app that was replaced is kept complete, which is what a later recovery relies on.
    EXPECT_EQ(treeDigest(previous), before);
    // Put the old one back so the fixture's own check holds; the swap itself was the test.
    QDir(installed).removeRecursively();
    // Both folders lie in the same temporary directory, so a rename is enough and the app returns
    // unchanged.
    ASSERT_TRUE(QDir().rename(previous, installed));
}

// Killed at any moment (a logout, a shutdown, the out-of-memory killer), the helper leaves a
// whole app installed; the next run cleans up after it and completes the swap.
TEST_F(InstallerAttack, HelperKilledAtAnyStepLeavesAWholeApp)
{
    const QString staged = stagedGoodBundle();
    const QString pristine = dir.filePath("pristine/Quarrow.app");
    ASSERT_TRUE(copyTree(staged, pristine));
    // Steps that take time are hit at several delays, to land at their start and in the middle.
    // For "copy" that is 0, 5 and 30 ms after its line appears in the log.
    const struct
    {
        const char *step;
        int delayMs; // after the step begins
    } kills[] = {{"wait", 0},     {"recover", 0},  {"copy", 0},  {"copy", 5},
                 {"copy", 30},    {"check", 0},    {"check", 20}, {"exchange", 0},
                 {"previous", 0}, {"previous", 2}, {"cleanup", 0}};
    for (const auto &k : kills) {
        SCOPED_TRACE(std::string(k.step) + " +" + std::to_string(k.delayMs) + " ms");
        QDir(staged).removeRecursively();
        ASSERT_TRUE(copyTree(pristine, staged));
        // The full run at the end of each round logs the same steps, so an old log would match the
        // marker at once.
        QFile::remove(updateDir + "/helper.log");

        auto helper = startHelper(endedPid(), staged);
        // The newline makes sure the whole line has been written and that one step name cannot
        // match the beginning of another.
        const QByteArray marker = QByteArray("step: ") + k.step + "\n";
        QElapsedTimer waited;
        waited.start();
        bool reached = false;
        while (waited.elapsed() < 60'000) {
            if (helperLog().toUtf8().contains(marker)) {
                reached = true;
                break;
            }
            if (helper->state() == QProcess::NotRunning)
                break;
            // A fifth of a millisecond keeps the kill close to the start of the step; a longer
            // pause would let short steps finish first.
            QThread::usleep(200);
        }
        ASSERT_TRUE(reached) << helperLog().toStdString();
        if (k.delayMs > 0)
            QThread::msleep(k.delayMs);
        ::kill(-pid_t(helper->processId()), SIGKILL);
        // Collects the killed helper before its leftovers are examined.
        helper->waitForFinished();
        // Either app is acceptable at this point, because the kill may fall before or after the
        // exchange.
        EXPECT_TRUE(installedIsWhole());

        // The next update starts from whatever was left.
        QDir(staged).removeRecursively();
        ASSERT_TRUE(copyTree(pristine, staged));
        // The second run meets whatever the killed one left, a half-made copy or a finished
        // exchange, and must still succeed.
        EXPECT_EQ(runHelper(endedPid(), staged, options.tools), 0) << helperLog().toStdString();
        EXPECT_EQ(installedIsWhole().message(), std::string("new"));
        EXPECT_FALSE(QFileInfo::exists(applications + "/.Quarrow.app.update"));
        // Lists hidden entries too, so any leftover beside the app would show up.
        EXPECT_EQ(QDir(applications).entryList(QDir::AllEntries | QDir::Hidden |
                                               QDir::NoDotAndDotDot),
                  QStringList{"Quarrow.app"});
        // The next round must start from the old app, and so must the check in TearDown after the
        // last one.
        putTheOldAppBack();
    }
}

// What an interrupted swap of an older helper left (the app folder holding only its
// Info.plist) is replaced by the whole previous app before anything else happens.
TEST_F(InstallerAttack, HelperPutsAWholePreviousAppBackOverABrokenOne)
{
    const QString staged = stagedGoodBundle();
    const QString previous = updateDir + "/previous/Quarrow.app";
    ASSERT_TRUE(copyTree(staged, previous)); // sealed, as an app an earlier update installed
    // Leaves a folder that looks like an app but holds only its Info.plist, so the helper cannot
    // go by the folder's existence.
    QDir(installed).removeRecursively();
    QDir().mkpath(installed + "/Contents");
    QFile::copy(previous + "/Contents/Info.plist", installed + "/Contents/Info.plist");

    // This time the new bundle is refused, so what stays installed is the recovered one.
    QFile binary(staged + "/Contents/Frameworks/App.framework/App");
    binary.open(QIODevice::Append);
    // If the new bundle were accepted, it would replace the recovered app and hide whether the
    // recovery worked.
    binary.write("payload");
    binary.close();
    // The broken app has no tools left: the helper runs the ones handOff copies out of it.
    UpdateTools outside = UpdateTools::platform(builtBundle());
    // The tools come from the built app, but the opener must stay the recording one, or
    // openedApps() would have nothing to read.
    outside.open = options.tools.open;
    EXPECT_EQ(runHelper(endedPid(), staged, outside), 1);
    EXPECT_TRUE(helperLog().contains("putting the previous app back")) << helperLog().toStdString();
    EXPECT_FALSE(verifyBundleSeal(installed).has_value());
    // The previous app is still in its folder after the recovery, so it was copied back and not
    // moved.
    EXPECT_EQ(treeDigest(installed), treeDigest(previous));
    EXPECT_EQ(openedApps(), installed);

    // With no whole previous app there is nothing to put back, and nothing is made worse.
    QDir(installed).removeRecursively();
    QDir(previous).removeRecursively();
    // The staged bundle is still the altered one, so this run is refused too, and no app may
    // appear where there was none.
    EXPECT_EQ(runHelper(endedPid(), staged, outside), 1);
    EXPECT_FALSE(QFileInfo::exists(installed));
    putTheOldAppBack();
}

// The seal names every file's and folder's mode, refuses modes that let others change the app
// or run it with other rights, and only ever accepts a signature made for a seal.
TEST(BundleSeal, CoversModesFoldersAndOnlyItsOwnKindOfSignature)
{
    TestKey key;
    QTemporaryDir dir;
    const QString bundle = dir.filePath("Quarrow.app");
    // Builds and seals a new bundle from nothing, so the change made by one case cannot affect the
    // next. The seal comes last because it records the modes and folders as they are then.
    const auto make = [&] {
        QDir(bundle).removeRecursively();
        QDir().mkpath(bundle + "/Contents/MacOS");
        // Holds no file, so only a seal that lists folders can notice when it is removed or its
        // mode changes.
        QDir().mkpath(bundle + "/Contents/Resources/empty");
        QFile plist(bundle + "/Contents/Info.plist");
        plist.open(QIODevice::WriteOnly);
        plist.write("<plist/>");
        plist.close();
        QFile exe(bundle + "/Contents/MacOS/Quarrow");
        exe.open(QIODevice::WriteOnly);
        exe.write("#!/bin/sh\n");
        exe.close();
        ::chmod(QFile::encodeName(exe.fileName()).constData(), 0775); // sealed as 755
        sealBundle(bundle, key.privatePem());
    };
    const QString exe = bundle + "/Contents/MacOS/Quarrow";
    const QString empty = bundle + "/Contents/Resources/empty";
    const auto chmodTo = [](const QString &path, mode_t mode) {
        ::chmod(QFile::encodeName(path).constData(), mode);
    };
    // Replaces the seal's payload and signature as a forger with the key would.
    const auto resign = [&](const std::function<QByteArray(const QByteArray &payload)> &sign,
                            const std::function<void(QJsonObject &)> &edit) {
        QFile seal(bundle + "/" + kSealPath);
        seal.open(QIODevice::ReadOnly);
        QJsonObject envelopeJson = QJsonDocument::fromJson(seal.readAll()).object();
        seal.close();
        QJsonObject payload =
            QJsonDocument::fromJson(
                QByteArray::fromBase64(envelopeJson["payload"].toString().toLatin1()))
                .object();
        // The edit comes before the payload is turned into bytes, and those same bytes are both
        // signed and stored. Serialising twice could give a signature over different text.
        edit(payload);
        const QByteArray bytes = QJsonDocument(payload).toJson(QJsonDocument::Compact);
        seal.open(QIODevice::WriteOnly | QIODevice::Truncate);
        seal.write(envelope(bytes, sign(bytes)));
        seal.close();
    };
    const auto asSeal = [&](const QByteArray &payload) {
        // The prefix is the 19 letters and the zero byte after them, so the length has to be
        // given; without it the text would end at the zero. It ties the signature to seals, so one
        // made over the bare payload does not count.
        return key.sign(QByteArray("quarrow-bundle-seal\0", 20) + payload);
    };

    make();
    EXPECT_EQ(verifyBundleSeal(bundle, key.keys()).value_or("sealed"), "sealed");
    // Mode 0664 is both writable by the group and different from the sealed mode, and the expected
    // problem names the writability, so that rule has to be tested first. Mode 0644 on the
    // executable breaks no such rule and is caught only by comparison with the sealed 0755. The
    // last two cases use the right key: one omits the prefix, the other signs correctly but states
    // schema 1.
    const struct
    {
        const char *name;
        // Runs after make(), on a bundle whose seal was valid until then.
        std::function<void()> change;
        QString problem;
    } cases[] = {
        {"group-writable file", [&] { chmodTo(bundle + "/Contents/Info.plist", 0664); },
         "Contents/Info.plist is writable by others"},
        {"world-writable folder", [&] { chmodTo(empty, 0757); },
         "Contents/Resources/empty is writable by others"},
        {"set-uid executable", [&] { chmodTo(exe, 04755); },
         "Contents/MacOS/Quarrow has a set-id or sticky bit"},
        {"execute bit dropped", [&] { chmodTo(exe, 0644); },
         "Contents/MacOS/Quarrow: the file mode was changed after signing"},
        {"folder closed to others", [&] { chmodTo(empty, 0700); },
         "Contents/Resources/empty: the folder mode was changed after signing"},
        {"empty folder added", [&] { QDir().mkpath(bundle + "/Contents/extra"); },
         "Contents/extra: a file was added after signing"},
        {"sealed empty folder removed", [&] { QDir().rmdir(empty); },
         "Contents/Resources/empty: a sealed file is missing"},
        {"signed as a manifest is signed",
         [&] { resign([&](const QByteArray &p) { return key.sign(p); }, [](QJsonObject &) {}); },
         "the signature is invalid"},
        {"an older schema, properly signed",
         [&] { resign(asSeal, [](QJsonObject &p) { p["schema"] = 1; }); },
         "the signature has an unknown schema"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make();
        c.change();
        // No problem is turned into the word "sealed", so a change that goes unnoticed shows up as
        // readable text in the failure.
        EXPECT_EQ(verifyBundleSeal(bundle, key.keys()).value_or("sealed"), c.problem);
    }
    // The forger's own re-signing, untouched, is what the checks above are measured against.
    make();
    // Nothing is edited and the prefix is right, so this shows that rewriting the seal file does
    // no harm by itself.
    resign(asSeal, [](QJsonObject &) {});
    EXPECT_EQ(verifyBundleSeal(bundle, key.keys()).value_or("sealed"), "sealed");
}
