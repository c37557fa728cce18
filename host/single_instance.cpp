/*
 * Decides whether this process serves a user's later starts or passes its link to the process that
 * already does. A caller takes the folder from directory(), then calls start(), which takes a file
 * lock there and tries the socket. Either it sends the framed link and waits for "ok", or it keeps
 * the lock until listen() has opened the socket. start() uses blocking system calls because no
 * event loop runs yet, while listen() and _accept() are driven by Qt's loop and end in received().
 * Both sides must agree on the frame: four length bytes, highest first, then UTF-8 text.
 */
#include "host/single_instance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// readAnswer() stops once it has this many bytes and start() accepts nothing but an exact match,
// so _accept() must send precisely this text.
constexpr QByteArrayView kAccepted("ok");
// A peer that has not sent its whole message by then is dropped.
constexpr auto kPeerTimeout = 5s;

// A folder (not a link to one) of this user that nobody else may enter or list.
bool isPrivateDirectory(const QByteArray &path)
{
    // lstat() does not follow a link, so a link to a folder fails the S_ISDIR test. Mode 0700
    // passes; 0750 leaves 050 under the mask and is refused.
    struct stat st = {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

std::optional<QString> privateDirectory(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing folder is taken only as it is: never chmod what might be someone else's.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // EEXIST is also what mkdir reports for a file or a link of that name, so this check decides
    // for a found path as well as for a new folder.
    if (!isPrivateDirectory(native))
        return std::nullopt;
    // The socket's whole path must fit into a socket address.
    if (QFile::encodeName(path + QStringLiteral("/instance")).size() >=
        qsizetype(sizeof(sockaddr_un::sun_path)))
        return std::nullopt;
    return path;
}

// The user at the other end, as the kernel reports it. An empty result compares unequal to any
// uid, so both callers turn away a peer whose user cannot be read.
std::optional<uid_t> peerUid(int fd)
{
#ifdef SO_PEERCRED
    ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
        return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) == 0)
        return uid;
#endif
    return std::nullopt;
}

// Closes its descriptor on every return path of start(). It cannot be copied, since two owners
// would close the same number twice.
class Fd
{
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return _fd; }
    // Leaves -1 behind so that the destructor closes nothing; closing the lock's descriptor would
    // drop the lock.
    int release() { return std::exchange(_fd, -1); }

private:
    int _fd;
};

bool writeAll(int fd, const QByteArray &data)
{
    // send() may take only part of the data, so the loop goes on from what was already accepted.
    qsizetype done = 0;
    while (done < data.size()) {
#ifdef MSG_NOSIGNAL
        const ssize_t n =
            ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
#else
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), 0);
#endif
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads what the peer sends until it closes or `wait` passes.
QByteArray readAnswer(int fd, std::chrono::milliseconds wait)
{
    QByteArray answer;
    QElapsedTimer timer;
    timer.start();
    while (answer.size() < kAccepted.size()) {
        // Worked out anew each round, so interruptions and partial answers never extend the total
        // wait.
        const qint64 left = wait.count() - timer.elapsed();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // Larger than the expected answer on purpose: surplus bytes arriving with it are kept and
        // make the comparison in start() fail.
        std::array<char, 16> buffer{};
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer.data(), n);
    }
    return answer;
}

// A link of 300 bytes gets the prefix 00 00 01 2C. An empty link is a valid message of four zero
// bytes. The cut counts UTF-8 bytes, not characters, and keeps the size within what _accept()
// allows.
QByteArray frame(const QString &link)
{
    QByteArray payload = link.toUtf8().left(SingleInstance::kMaxMessage);
    const auto size = quint32(payload.size());
    QByteArray message;
    message.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8));
    message.append(char(size));
    return message + payload;
}

} // namespace

std::optional<QString> SingleInstance::directoryFor(const QString &runtimeDir, const QString &tmp)
{
    // An unset variable arrives as an empty string, fails the slash test and leads to the fallback
    // below.
    if (runtimeDir.startsWith(QLatin1Char('/')) &&
        isPrivateDirectory(QFile::encodeName(runtimeDir))) {
        if (auto inRuntime = privateDirectory(runtimeDir + QStringLiteral("/quarrow")))
            return inRuntime;
    }
    return privateDirectory(tmp + QStringLiteral("/quarrow-") + QString::number(::geteuid()));
}

std::optional<QString> SingleInstance::directory()
{
    return directoryFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp"));
}

SingleInstance::SingleInstance(QString directory, QObject *parent)
    : QObject(parent), _directory(std::move(directory))
{
}

SingleInstance::~SingleInstance()
{
    // Matters when start() returned `first` but listen() was never reached; after listen() there
    // is nothing left to release.
    _releaseLock();
}

SingleInstance::Start SingleInstance::start(const QString &link, std::chrono::milliseconds wait)
{
    QElapsedTimer timer;
    timer.start();
    // Starts in progress take turns: between finding no one and listening, a start holds the
    // lock, so two quick starts never both become the first.
    const QByteArray lockPath = QFile::encodeName(_directory + QStringLiteral("/lock"));
    // O_NOFOLLOW refuses a link in place of the lock file. O_CLOEXEC keeps the descriptor out of
    // programs this process executes, which would otherwise go on holding the lock. The file may
    // stay behind: only the lock on it counts, and the kernel drops that when its holder ends.
    Fd lock(::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) {
        _error =
            QStringLiteral("Cannot open %1: %2")
                .arg(QFile::decodeName(lockPath), QString::fromLocal8Bit(std::strerror(errno)));
        return Start::alone;
    }
    // Polling instead of a blocking flock() lets `wait` bound the time spent here.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (timer.elapsed() >= wait.count()) {
            _error = QStringLiteral("Another start of Quarrow did not finish in time.");
            return Start::alone;
        }
        std::this_thread::sleep_for(50ms);
    }

    const QByteArray path = QFile::encodeName(socketPath());
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // No length check here: the path must fit, which privateDirectory() ensures for the folders it
    // returns.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (socket.get() < 0 || ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address),
                                      sizeof address) != 0) {
        // ENOENT means no socket file, ECONNREFUSED a file nobody listens on; both mean that none
        // runs. After another error someone may still be there, and listen() would remove their
        // socket, so this start stays alone.
        if (socket.get() >= 0 && errno != ENOENT && errno != ECONNREFUSED) {
            _error = QStringLiteral("Cannot reach the running Quarrow: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return Start::alone;
        }
        _lock = lock.release(); // none runs: hold the lock until listening
        return Start::first;
    }
    // Checked before anything is written, so the link never goes to another user's process.
    if (peerUid(socket.get()) != ::geteuid()) {
        _error = QStringLiteral("The socket %1 is not served by this user.").arg(socketPath());
        return Start::alone;
    }
    // The answer gets at least a second: with 9,700 of 10,000 ms spent on the lock, the 300 left
    // become 1,000.
    const qint64 left = std::max<qint64>(wait.count() - timer.elapsed(), 1000);
    if (!writeAll(socket.get(), frame(link)) ||
        readAnswer(socket.get(), std::chrono::milliseconds(left)) != kAccepted) {
        _error = QStringLiteral("The running Quarrow did not answer.");
        return Start::alone;
    }
    return Start::handedOver;
}

bool SingleInstance::listen()
{
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    _server->setMaxPendingConnections(8);
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *peer = _server->nextPendingConnection())
            _accept(peer);
    });
    // Holding the lock, and nobody answered: a socket left there is a crashed instance's.
    QLocalServer::removeServer(socketPath());
    const bool listening = _server->listen(socketPath());
    if (!listening)
        _error = _server->errorString();
    // Released only after listening, so that the next start in line finds a socket to connect to;
    // released after a failure too, or later starts would wait in vain.
    _releaseLock();
    return listening;
}

void SingleInstance::_accept(QLocalSocket *peer)
{
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    if (peerUid(int(peer->socketDescriptor())) != ::geteuid()) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    // A child of the socket, so it is deleted with it and cannot fire for a peer that is gone.
    auto *timeout = new QTimer(peer);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    timeout->start(kPeerTimeout);
    // A message may arrive in pieces over several readyRead signals; the shared buffer keeps them
    // together between calls.
    auto buffer = std::make_shared<QByteArray>();
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer, timeout] {
        buffer->append(peer->readAll());
        if (buffer->size() < 4)
            return;
        const auto *b = reinterpret_cast<const uchar *>(buffer->constData());
        const quint32 size = quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
        // With a size of 300 the buffer must reach exactly 304 bytes: more is refused here, fewer
        // wait for the next signal.
        if (size > quint32(kMaxMessage) || buffer->size() > 4 + qsizetype(size)) {
            peer->abort();
            peer->deleteLater();
            return;
        }
        if (buffer->size() < 4 + qsizetype(size))
            return;
        timeout->stop();
        const QString link = QString::fromUtf8(buffer->mid(4));
        buffer->clear();
        // Answered before the signal, so the other start need not wait for what the receivers do.
        // disconnectFromServer() still sends pending bytes before it closes.
        peer->write(kAccepted.data(), kAccepted.size());
        peer->flush();
        peer->disconnectFromServer();
        emit received(link);
    });
}

void SingleInstance::_releaseLock()
{
    // Closing the descriptor gives up the lock, and the -1 makes a second call do nothing.
    if (_lock >= 0)
        ::close(std::exchange(_lock, -1));
}
