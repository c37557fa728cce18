/*
 * Checks that a later start of the app finds the running one through a Unix socket and hands over
 * its link text. The folder tests feed directoryFor a runtime folder and a temporary folder and
 * expect a private folder or none. The SingleInstance tests call start() first and listen() only
 * when the answer is Start::first, with this process's event loop acting as the running side. The
 * last tests launch the real executable with its own home and runtime folder and read what it
 * prints.
 */
#include "host/single_instance.h"
#include "tests/support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString uidText()
{
    return QString::number(::geteuid());
}

// Sets the mode in a separate step because mkpath is subject to the umask: under 022 a new folder
// gets 0755, and only the chmod makes it exactly 0700 or 01777.
bool makeDir(const QString &path, mode_t mode)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// lstat does not follow links, so a link shows its own mode and not that of its target. If the
// path is missing the structure stays zeroed and the result is 0, which is never equal to 0700.
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// A private folder with the instance socket's folder in it, as $XDG_RUNTIME_DIR would give.
struct Place
{
    QTemporaryDir base;
    QString runtime() const { return base.filePath("run"); }
    QString tmp() const { return base.filePath("tmp"); }
    // Only the path; the constructor does not create this folder. Cases that need it to exist
    // beforehand make it themselves.
    QString fallback() const { return tmp() + "/quarrow-" + uidText(); }
    Place()
    {
        makeDir(runtime(), 0700);
        // Writable by everyone and sticky, as a shared temporary folder is.
        makeDir(tmp(), 01777);
    }
};

// The real app, started as the desktop entry would, on the offscreen platform, in a home and a
// runtime folder of its own; it prints what reaches its link router (QUARROW_REPORT_LINKS).
class App
{
public:
    // Two Apps given the same Place share a runtime folder and therefore a socket, which is how
    // the later one finds the first. The constructor returns without waiting for the process to be
    // up.
    App(const Place &place, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", place.base.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", place.runtime());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUARROW_REPORT_LINKS", "1");
        env.remove("DBUS_SESSION_BUS_ADDRESS"); // no keychain: the sign-in screen shows at once
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUARROW_APP_EXECUTABLE), arguments);
    }
    // Asks the process to quit and kills it after five seconds. The last wait collects it, so that
    // no app outlives the test and keeps using the temporary folder.
    ~App()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
    // Waits until the app has printed `line` (a whole line).
    bool said(const QString &line, std::chrono::milliseconds limit = 30s)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // Reads before testing whether the process still runs, so the last words of an app
            // that has exited are still examined. Everything is kept in out, so a line printed
            // earlier is found again and one that arrived in pieces is joined.
            out += QString::fromUtf8(process.readAllStandardOutput());
            if (out.split('\n').contains(line))
                return true;
            if (timer.elapsed() > limit.count() || process.state() == QProcess::NotRunning)
                return false;
            // Waits in short slices so that the time limit and the process state are checked again
            // even if nothing is printed.
            process.waitForReadyRead(100);
        }
    }

    QProcess process;
    QString out;
};

} // namespace

TEST(InstanceFolder, IsTheRuntimeFolderWhenOnlyThisUserMayEnterIt)
{
    // The columns are functions because every path depends on the Place made for that case. An
    // expected nullopt means that neither folder is acceptable. The deep folder has a name of 120
    // letters, more than the 108 bytes Linux gives a socket address.
    const struct
    {
        const char *what;
        std::function<void(const Place &)> arrange;
        std::function<QString(const Place &)> runtimeDir;
        std::function<std::optional<QString>(const Place &)> expected;
    } cases[] = {
        {"a private runtime folder", [](const Place &) {},
         [](const Place &p) { return p.runtime(); },
         [](const Place &p) { return std::optional(p.runtime() + "/quarrow"); }},
        {"no runtime folder", [](const Place &) {}, [](const Place &) { return QString(); },
         [](const Place &p) { return std::optional(p.fallback()); }},
        {"a relative runtime folder", [](const Place &) {},
         [](const Place &) { return QStringLiteral("run"); },
         [](const Place &p) { return std::optional(p.fallback()); }},
        {"a runtime folder others may enter",
         [](const Place &p) { ::chmod(QFile::encodeName(p.runtime()).constData(), 0755); },
         [](const Place &p) { return p.runtime(); },
         [](const Place &p) { return std::optional(p.fallback()); }},
        {"a runtime folder that is a link",
         [](const Place &p) { QFile::link(p.runtime(), p.base.filePath("link")); },
         [](const Place &p) { return p.base.filePath("link"); },
         [](const Place &p) { return std::optional(p.fallback()); }},
        {"an open quarrow folder in the runtime folder, left as it is",
         [](const Place &p) { makeDir(p.runtime() + "/quarrow", 0755); },
         [](const Place &p) { return p.runtime(); },
         [](const Place &p) { return std::optional(p.fallback()); }},
        {"a runtime folder too deep for a socket address",
         [](const Place &p) { makeDir(p.runtime() + "/" + QString(120, 'd'), 0700); },
         [](const Place &p) { return p.runtime() + "/" + QString(120, 'd'); },
         [](const Place &p) { return std::optional(p.fallback()); }},
        {"a fallback folder someone made open", [](const Place &p) { makeDir(p.fallback(), 0777); },
         [](const Place &) { return QString(); },
         [](const Place &) { return std::optional<QString>(); }},
        {"a fallback that is a link to a private folder",
         [](const Place &p) {
             // The target is private and owned by this user, so being a link is the only ground
             // for refusing it.
             makeDir(p.base.filePath("mine"), 0700);
             QFile::link(p.base.filePath("mine"), p.fallback());
         },
         [](const Place &) { return QString(); },
         [](const Place &) { return std::optional<QString>(); }},
    };
    for (const auto &c : cases) {
        Place place;
        c.arrange(place);
        const auto found = SingleInstance::directoryFor(c.runtimeDir(place), place.tmp());
        EXPECT_EQ(found, c.expected(place)) << c.what;
        if (found) {
            // In the first case nobody has created the quarrow folder, so this also shows that
            // directoryFor creates what it returns, with the right mode.
            EXPECT_EQ(modeOf(*found), 0700u) << c.what;
        }
    }
}

TEST(InstanceFolder, RefusesAFallbackOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    Place place;
    ASSERT_TRUE(makeDir(place.fallback(), 0700));
    // The mode stays 0700, which leaves the owner as the only thing wrong with the folder.
    ASSERT_EQ(::chown(QFile::encodeName(place.fallback()).constData(), 65534, 65534), 0);
    EXPECT_EQ(SingleInstance::directoryFor(QString(), place.tmp()), std::nullopt);
}

TEST(SingleInstanceTest, ALaterStartHandsItsTextOverAndAStaleSocketIsReplaced)
{
    Place place;
    const QString dir = place.runtime() + "/quarrow";
    ASSERT_TRUE(makeDir(dir, 0700));
    // A crashed instance's socket: bound, never unlinked, nobody listening.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(dir + "/instance");
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // bind creates the socket file, and closing the descriptor does not remove it. A later
        // connect finds the file but is refused, and a new bind to the same path would fail while
        // it is still there.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }
    SingleInstance running(dir);
    ASSERT_EQ(running.start("quarrow://relay/r1"), SingleInstance::Start::first);
    // Succeeds only if the stale file has been replaced.
    ASSERT_TRUE(running.listen()) << running.error().toStdString();
    // Masks the bits of group and others: 0600 gives 0, while 0660 would give 060 and fail.
    EXPECT_EQ(modeOf(running.socketPath()) & 077, 0u);
    QSignalSpy received(&running, &SingleInstance::received);

    // Later starts block while they wait for the answer: each runs beside the event loop.
    const auto later = [&](const QString &text) {
        // Starts with a value that no caller expects, so a thread that never got a result cannot
        // pass.
        SingleInstance::Start outcome = SingleInstance::Start::alone;
        std::atomic<bool> done = false;
        // Calling start() directly on this thread would block the event loop that has to answer
        // it, and the handover would run into its five seconds. waitUntil keeps that loop turning
        // instead.
        std::thread start([&] {
            outcome = SingleInstance(dir).start(text, 5s);
            done = true;
        });
        waitUntil([&] { return done.load(); }, 15s);
        // The join also makes outcome safe to read here, as it is a plain variable written by the
        // other thread.
        start.join();
        QCoreApplication::processEvents(); // the signal, emitted after the answer went out
        return outcome;
    };
    EXPECT_EQ(later("quarrow://tenant/acme/history"), SingleInstance::Start::handedOver);
    ASSERT_EQ(received.count(), 1);
    // takeFirst empties the spy, so each later count of 1 belongs to its own handover.
    EXPECT_EQ(received.takeFirst().at(0).toString(), "quarrow://tenant/acme/history");

    // A start without a link still has to emit the signal, with empty text, so that the running
    // app notices it.
    EXPECT_EQ(later(QString()), SingleInstance::Start::handedOver);
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.takeFirst().at(0).toString(), "");

    // Text of any length arrives cut to the limit: still longer than any link.
    EXPECT_EQ(later("quarrow://tenant/" + QString(100'000, 'a')),
              SingleInstance::Start::handedOver);
    // The 17 characters of the prefix and 100,000 letters make 100,017. The handover must still
    // succeed and deliver only the first part.
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.takeFirst().at(0).toString().size(), SingleInstance::kMaxMessage);
}

TEST(SingleInstanceTest, TheRunningOneAnswersNoOtherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a peer of another user needs root to become that user";
    Place place;
    // Open folder and socket, so that only the check of the peer's credentials stands between.
    const QString dir = place.base.filePath("open");
    ASSERT_TRUE(makeDir(dir, 0755));
    ASSERT_EQ(::chmod(QFile::encodeName(place.base.path()).constData(), 0755), 0);
    SingleInstance running(dir);
    ASSERT_EQ(running.start(QString()), SingleInstance::Start::first);
    ASSERT_TRUE(running.listen());
    ASSERT_EQ(::chmod(QFile::encodeName(running.socketPath()).constData(), 0777), 0);
    QSignalSpy received(&running, &SingleInstance::received);

    // Encoded before the fork, so the child has little left to do besides system calls.
    const QByteArray path = QFile::encodeName(running.socketPath());
    const pid_t child = ::fork();
    // The group is changed first, because after setuid the child would no longer have the right to
    // do so. Every way out is _exit, which skips destructors; a normal exit could let the child
    // remove the temporary folder the parent is using.
    if (child == 0) {
        // Another user: connects, sends a whole message and reports whether it was taken.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(4);
        const char link[] = "quarrow://relay/r1";
        // A message is a four-byte length, highest byte first, followed by the text without its
        // terminating zero. The link has 18 characters, so the header is 0, 0, 0, 18 and the whole
        // message 22 bytes.
        char message[4 + sizeof link - 1] = {0, 0, 0, char(sizeof link - 1)};
        std::memcpy(message + 4, link, sizeof link - 1);
        // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would end
        // the child and no exit code would reach the parent.
        if (::send(fd, message, sizeof message, MSG_NOSIGNAL) < 0)
            ::_exit(0); // dropped already
        // Blocks until the running side answers or closes. Two bytes mean the message was taken,
        // exit code 1; an end of stream or an error counts as being dropped, exit code 0.
        char answer[2] = {};
        ::_exit(::read(fd, answer, 2) == 2 ? 1 : 0);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    // Remembers the success, because a second waitpid for a collected child fails and would make
    // the condition false again. WNOHANG keeps the wait from blocking the event loop that serves
    // the child's connection.
    bool reaped = false;
    ASSERT_TRUE(waitUntil(
        [&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); }, 10s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 3: could not become the user, 4: no way in";
    // Gives a signal still in the queue the chance to arrive before the test claims there was
    // none.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.count(), 0);
}

TEST(SingleInstanceTest, TheRealAppTakesLinksAndActivationsFromLaterStarts)
{
    Place place;
    QDir().mkpath(place.base.filePath("home"));
    App first(place, {"quarrow://relay/r1"});
    ASSERT_TRUE(first.said("link-notice Sign in to open quarrow://relay/r1."))
        << first.out.toStdString();
    const QString socket = place.runtime() + "/quarrow/instance";
    // The notice alone does not prove that the app is listening yet. A start made before the
    // socket exists could become a first instance itself.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socket); }, 30s));

    const struct
    {
        QStringList arguments;
        QString line; // what the running app then prints
    } later[] = {
        {{"quarrow://tenant/acme/history"},
         "link-notice Sign in to open quarrow://tenant/acme/history."},
        {{"quarrow://tenant/acme?tab=history"},
         "link-notice Quarrow cannot open this link. Quarrow links have no query or fragment."},
    };
    for (const auto &start : later) {
        App second(place, start.arguments);
        // A start that hands over must end by itself with code 0. Staying alive would mean that it
        // had opened as a second app.
        ASSERT_TRUE(second.process.waitForFinished(30'000)) << "the later start kept running";
        EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process.exitCode(), 0);
        // Looks at the first app's output: the later start only delivers the text, and the running
        // one judges it, including links it refuses.
        EXPECT_TRUE(first.said(start.line)) << first.out.toStdString();
    }
    // A plain start only brings the window to the front.
    const int activations = int(first.out.count("activated\n"));
    App plain(place, {});
    ASSERT_TRUE(plain.process.waitForFinished(30'000));
    EXPECT_EQ(plain.process.exitCode(), 0);
    ASSERT_TRUE(waitUntil(
        [&] {
            // Collects the output by hand because said() would be satisfied by an "activated" line
            // from one of the earlier starts. Only a count above the one taken before this start
            // proves a new activation.
            first.out += QString::fromUtf8(first.process.readAllStandardOutput());
            return first.out.count("activated\n") > activations;
        },
        10s));
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

TEST(QuarrowHelp, ListsTheOptionsAndExitsWithoutAWindow)
{
    QProcess help;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display to open, a window would end the process with an error.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    help.setProcessEnvironment(env);
    help.start(QStringLiteral(QUARROW_APP_EXECUTABLE), {"--help"});
    ASSERT_TRUE(help.waitForFinished(20'000));
    // Checked along with the code, since an exit code means something only if the process was not
    // ended by a crash.
    EXPECT_EQ(help.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(help.exitCode(), 0);
    const QString out = QString::fromUtf8(help.readAllStandardOutput());
    for (const char *option :
         {"--version", "--install-update", "--appearance=light|dark", "--screenshot=FILE",
          "quarrow://tenant/ID", "quarrow://relay/ID", "quarrow://gateway/ID"})
        EXPECT_TRUE(out.contains(option)) << option << "\n" << out.toStdString();
}
