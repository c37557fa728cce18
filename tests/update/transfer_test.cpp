// How fetching the manifest and downloading an archive fail, each way a network or a server
// can let them down, and what the updater shows afterwards.
#include "tests/support/wait.h"
#include "tests/update/update_fixtures.h"
#include "wendrel_update/src/installer.h"
#include "wendrel_update/src/ui.h"
#include "wendrel_update/src/updater.h"

#include <QLabel>
#include <QLineEdit>

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A loopback server that misbehaves in one chosen way.
class BadServer
{
public:
    enum class Mode
    {
        silentBeforeTls,    // takes the connection, never starts TLS
        silentAfterRequest, // TLS stands, the request is read, no answer ever starts
        stallsInTheBody,    // answers 200 and a first chunk, then sends nothing more
    };

    // Only one of the two servers listens, chosen by the mode. Port 0 lets the system pick a free
    // port, so several of these can run side by side.
    explicit BadServer(Mode mode) : _mode(mode)
    {
        if (mode == Mode::silentBeforeTls) {
            QObject::connect(&_plain, &QTcpServer::newConnection, &_plain, [this] {
                while (QTcpSocket *s = _plain.nextPendingConnection())
                    s->setParent(&_plain); // held open, never answered
            });
            _plain.listen(QHostAddress::LocalHost, 0);
            return;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(readDevFile("store.crt")));
        tls.setPrivateKey(QSslKey(readDevFile("store.key"), QSsl::Ec));
        _tls.setSslConfiguration(tls);
        // pendingConnectionAvailable comes once the TLS handshake is done and the socket is
        // queued. newConnection fires earlier, when nextPendingConnection may still return null.
        QObject::connect(&_tls, &QTcpServer::pendingConnectionAvailable, &_tls, [this] {
            auto *socket = qobject_cast<QSslSocket *>(_tls.nextPendingConnection());
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
                // In silentAfterRequest this is all that ever happens: the request is drained and
                // the connection stays open.
                socket->readAll();
                // One request can arrive in several pieces and raise readyRead each time. The flag
                // sits on the socket, so each connection gets the answer's start once.
                if (_mode == Mode::stallsInTheBody && !socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    // Announces 100000 bytes and sends 1000, so the client goes on waiting for the
                    // other 99000.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
                    socket->write(QByteArray(1000, 'z'));
                }
            });
        });
        _tls.listen(QHostAddress::LocalHost, 0);
    }

    ~BadServer()
    {
        _tls.close();
        _plain.close();
        // Sockets still open go before their server, while the event loop can take them.
        for (QObject *child : _tls.children())
            if (auto *socket = qobject_cast<QSslSocket *>(child))
                socket->abort();
        // abort() leads to disconnected, which only schedules the socket's deletion through
        // deleteLater. Running the deferred deletions here removes the sockets while _tls still
        // exists. The null receiver means that deletions pending for other objects run too.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QString url(const QString &path) const
    {
        // The server that is not listening would report port 0.
        const quint16 port =
            _mode == Mode::silentBeforeTls ? _plain.serverPort() : _tls.serverPort();
        return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
    }

private:
    Mode _mode;
    QTcpServer _plain;
    QSslServer _tls;
};

// A loopback port where nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // Read before close(), because a server that no longer listens reports port 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Gives each test its own folder, signing key, well-behaved store and three misbehaving servers.
// The table from cases() drives both the archive download and the manifest fetch, so a failure
// added there is checked on both paths.
class TransferTest : public ::testing::Test
{
protected:
    // One failure with the wording expected on each path: downloads speak of the "update server",
    // manifest fetches of the "update store".
    struct Case
    {
        const char *name;
        // A function and not a fixed address, since the two tests ask the same server for
        // different paths.
        std::function<QString(const QString &path)> url; // where the case's server answers
        bool trusted = true;                            // whether the store's CA is trusted
        QString downloadMessage;
        QString manifestMessage;
    };

    // Most of the url functions capture the fixture, so the list must not outlive it. closedPort()
    // runs once per call, and its result is copied into the function that uses it.
    std::vector<Case> cases()
    {
        const auto onStore = [this](const QString &path) { return store.url(path); };
        return {
            {"an answer other than 200", onStore, true, "The update server answered 503.",
             "The update store answered 503."},
            {"no TLS within the connect limit",
             [this](const QString &path) { return silentTcp.url(path); }, true,
             "The update server did not answer in time.",
             "The update store did not answer in time."},
            {"no answer within the response limit",
             [this](const QString &path) { return silentTls.url(path); }, true,
             "The update server did not answer in time.",
             "The update store did not answer in time."},
            {"a body that stops between chunks",
             [this](const QString &path) { return stalling.url(path); }, true,
             "The update server did not answer in time.",
             "The update store did not answer in time."},
            {"nobody listening",
             [port = closedPort()](const QString &path) {
                 return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(path);
             },
             true, "Cannot reach the update server (Connection refused).",
             "Cannot reach the update store (Connection refused)."},
            {"a certificate from an untrusted authority", onStore, false,
             "The update server could not be trusted (%1).",
             "The update store could not be trusted (%1)."},
        };
    }

    void SetUp() override
    {
        // The store's answer until a test calls serve(). It is what the "other than 200" case
        // relies on; the untrusted case fails in the handshake and never gets this far.
        store.setHandler([](const devserver::HttpRequest &) {
            return devserver::HttpResponse::text(503, "busy\n");
        });
    }

    // Without the development authority, the store's certificate is one nobody vouches for.
    static QList<QSslCertificate> rootsFor(bool trusted)
    {
        return trusted ? TestStore::roots() : QSslConfiguration::systemCaCertificates();
    }

    // An updater of this test's folder fetching `manifestUrl`; an app in a writable folder, so
    // that it may install.
    UpdaterOptions options(const QString &manifestUrl, bool trusted = true)
    {
        UpdaterOptions o;
        o.manifestUrl = QUrl(manifestUrl);
        o.updateDir = dir.filePath("update");
        o.keys = key.keys();
        o.roots = rootsFor(trusted);
        // Stays on the development authority whatever `trusted` says: that flag only affects the
        // updater's own roots, not the installer's.
        o.installer.roots = TestStore::roots();
        // Only the Applications folder is created. The executable path below it is just a name
        // that places the app there.
        QDir().mkpath(dir.filePath("Applications"));
        o.executable = dir.filePath("Applications/Quarrow.app/Contents/MacOS/Quarrow");
        return o;
    }

    // Members are destroyed in reverse order, so the servers and the store are gone before the
    // folder is removed.
    QTemporaryDir dir;
    TestStore store;
    BadServer silentTcp{BadServer::Mode::silentBeforeTls};
    BadServer silentTls{BadServer::Mode::silentAfterRequest};
    BadServer stalling{BadServer::Mode::stallsInTheBody};
    TestKey key;
};

bool matches(const QString &actual, const QString &expected)
{
    // "%1" stands for the TLS library's own words, which vary between versions.
    const qsizetype hole = expected.indexOf(QStringLiteral("%1"));
    if (hole < 0)
        return actual == expected;
    // The size check makes sure that the hole is filled: the expected text counts the two
    // characters of "%1", so at least three have to stand in their place. "The update store could
    // not be trusted ()." therefore does not match.
    return actual.startsWith(expected.left(hole)) && actual.endsWith(expected.mid(hole + 2)) &&
           actual.size() > expected.size();
}

} // namespace

TEST_F(TransferTest, DownloadFailuresSayWhatHappened)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        InstallerOptions o;
        o.roots = rootsFor(c.trusted);
        // Short limits keep the silent cases quick. Setting all three means that whichever phase a
        // server stalls in, its limit ends the wait.
        o.connectTimeout = o.responseTimeout = o.chunkTimeout = std::chrono::milliseconds(600);
        Installer installer(AppIdentity::current(), dir.filePath("update"), o);
        Release release;
        release.build = 11;
        release.zip_url = c.url("/quarrow-11.zip");
        // Equals the length the stalling server announces, so that case has to fail on time and
        // not on a size that differs.
        release.zip_size = 100000;
        release.zip_sha256 = QString(64, 'a');
        // Matches none of the expected messages, so a download that ends without an exception
        // fails the case too.
        QString message = "no failure";
        try {
            awaitTask(installer.download(release, {}));
        } catch (const UpdateException &e) {
            message = e.message();
        }
        EXPECT_TRUE(matches(message, c.downloadMessage)) << message.toStdString();
        // A failed download must leave nothing under the archive's final name.
        EXPECT_FALSE(QFile::exists(dir.filePath("update/quarrow-11.zip")));
    }
}

TEST_F(TransferTest, ManifestFetchFailuresSayWhatHappened)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.name);
        UpdaterOptions o = options(c.url("/manifest.json"), c.trusted);
        o.connectTimeout = o.responseTimeout = o.chunkTimeout = std::chrono::milliseconds(600);
        Updater updater(o);
        // Unlike download(), the check is not expected to throw: the failure is read from error()
        // afterwards.
        awaitTask(updater.checkManifest(true));
        const QString message = updater.error().value_or("no failure");
        EXPECT_TRUE(matches(message, c.manifestMessage)) << message.toStdString();
        // A failed check must not leave the updater busy.
        EXPECT_EQ(updater.phase(), UpdatePhase::idle);
        EXPECT_FALSE(updater.checkInFlight());
    }
}

TEST_F(TransferTest, ManifestBodiesThatAreNoManifestAreRefused)
{
    // The first body is 1024 * 1024 + 1 bytes, one over the limit. The second holds the byte 0xff,
    // which never occurs in UTF-8.
    const struct
    {
        const char *name;
        QByteArray body;
        QString message;
    } bodies[] = {
        {"over 1 MiB", QByteArray(1'048'577, ' '), "The update manifest is too large."},
        {"not UTF-8", QByteArray("{\"schema\":1,\xff}"),
         "Cannot check for updates: the manifest is not valid UTF-8"},
    };
    for (const auto &b : bodies) {
        SCOPED_TRACE(b.name);
        store.serve(b.body);
        // A new updater for each body, so an error left by the first cannot pass for the second's.
        Updater updater(options(store.url("/manifest.json")));
        awaitTask(updater.checkManifest(true));
        EXPECT_EQ(updater.error().value_or("no failure"), b.message);
        // A refused manifest must not lead to an offer either.
        EXPECT_EQ(updater.decision().need, UpdateNeed::none);
    }
}

// The updater's own state through a failed download, a hint during one and overlapping checks.
TEST_F(TransferTest, UpdaterStaysConsistentAroundAFailedDownload)
{
    UpdaterOptions o = options(store.url("/manifest.json"));
    // Leaves a second and a half between the first chunk and the failure, in which the checks
    // below look at a running download.
    o.installer.chunkTimeout = std::chrono::milliseconds(1500);
    o.quit = [] { ADD_FAILURE() << "a failed download must not quit the app"; };
    Updater updater(o);

    // The archive starts, then stalls: long enough to see the download under way.
    const QString archiveUrl = stalling.url("/quarrow-11.zip");
    // Build 11 is offered to an app of build 10, and nothing in the entry demands it, hence the
    // optional verdict below.
    store.serve(signedManifest(key, payloadJson(1, entryJson(releaseJson(11, archiveUrl)))));
    awaitTask(updater.checkManifest(false));
    ASSERT_EQ(updater.decision().need, UpdateNeed::optional);

    updater.installNow();
    // Becomes true once part of the 1000 bytes that the stalling server sends has been counted; a
    // missing progress value is taken as 0.
    ASSERT_TRUE(waitUntil([&] { return updater.progress().value_or(0) > 0; }));
    EXPECT_EQ(updater.phase(), UpdatePhase::downloading);

    // A manual check during the download does nothing and shows nothing new.
    const int fetches = updater.fetchCount();
    updater.checkNow();
    EXPECT_EQ(updater.fetchCount(), fetches);
    EXPECT_FALSE(updater.info());

    // A server's refusal changes the verdict, not what the updater is doing.
    ServerSignals refusal;
    // Filled in directly, without going through metadata.
    refusal.refusal = QStringLiteral("This build may no longer be used.");
    updater.noteSignals(refusal);
    EXPECT_EQ(updater.decision().need, UpdateNeed::mandatory);
    EXPECT_EQ(updater.phase(), UpdatePhase::downloading);

    // The stall ends the download after about 1.5 seconds; the ten seconds only bound the wait.
    ASSERT_TRUE(waitUntil([&] { return updater.phase() == UpdatePhase::idle; },
                          std::chrono::seconds(10)));
    EXPECT_EQ(updater.error().value_or(""), "The update server did not answer in time.");
    // Progress is cleared, not left at the last value reached.
    EXPECT_FALSE(updater.progress());
}

TEST_F(TransferTest, AManualCheckWhileABackgroundOneRunsAddsNothing)
{
    // A server that never answers keeps the launch check in flight for up to 800 ms, so the manual
    // check is sure to overlap with it.
    UpdaterOptions o = options(silentTls.url("/manifest.json"));
    o.connectTimeout = o.responseTimeout = o.chunkTimeout = std::chrono::milliseconds(800);
    Updater updater(o);
    updater.checkAtLaunch();
    ASSERT_TRUE(updater.checkInFlight());
    updater.checkNow();
    EXPECT_EQ(updater.fetchCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return !updater.checkInFlight(); }, std::chrono::seconds(5)));
    // The background check's failure stays quiet; the manual one never ran to say otherwise.
    EXPECT_FALSE(updater.error());
    // Still 1 after the first check has ended: the manual one was dropped, not queued for later.
    EXPECT_EQ(updater.fetchCount(), 1);
}

TEST_F(TransferTest, CardShowsTheDownloadStartingWithoutButtons)
{
    UpdaterOptions o = options(store.url("/manifest.json"));
    // Holds the download at 0% long enough to inspect the card before the failure arrives.
    o.installer.responseTimeout = std::chrono::milliseconds(1500);
    Updater updater(o);
    // Created after the updater it points to, and so destroyed before it.
    UpdateHost host(new QLineEdit, &updater);
    host.resize(1000, 700);
    host.show();

    // The archive's server takes the request and never answers.
    store.serve(signedManifest(
        key, payloadJson(1, entryJson(releaseJson(11, silentTls.url("/quarrow-11.zip"))))));
    awaitTask(updater.checkManifest(true));
    updater.installNow();
    // Lets posted events run, so the card can catch up with the new phase before it is searched.
    QCoreApplication::processEvents();
    ASSERT_EQ(updater.phase(), UpdatePhase::downloading);
    ASSERT_TRUE(host.card());
    const auto *progress = host.card()->findChild<QLabel *>("update-progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->text(), "Downloading… 0%");
    // The lookup goes by object name, so these names have to change together with the card's.
    for (const char *name : {"update-now", "update-later", "update-ok"})
        EXPECT_FALSE(host.card()->findChild<QWidget *>(name)) << name;

    ASSERT_TRUE(waitUntil([&] { return updater.phase() == UpdatePhase::idle; },
                          std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    EXPECT_EQ(updater.error().value_or(""), "The update server did not answer in time.");
}
