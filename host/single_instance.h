#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

// One Quarrow per user. The first start listens on a local socket in a folder only its user may
// enter; a later start hands its link (or, without one, only the wish to be shown) to it and
// exits. The running one answers only peers of its own user. Owned by the host's main().
class SingleInstance final : public QObject
{
    Q_OBJECT
public:
    enum class Start
    {
        first,      // none runs: this one holds the start lock until listen()
        handedOver, // the running one took the link: exit
        alone,      // neither reachable nor safe to serve (error()): run without the service
    };

    // A message is the link's UTF-8 text; longer text is cut, which leaves it longer than any
    // link and so still refused.
    static constexpr qsizetype kMaxMessage = 4096;

    // The socket's folder: "<runtimeDir>/quarrow" when `runtimeDir` is an absolute folder of
    // this user's alone (as $XDG_RUNTIME_DIR is), else "<tmp>/quarrow-<uid>", made private to
    // this user; none when neither is.
    static std::optional<QString> directoryFor(const QString &runtimeDir, const QString &tmp);
    // From $XDG_RUNTIME_DIR, falling back to /tmp.
    static std::optional<QString> directory();

    explicit SingleInstance(QString directory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Tries to hand `link` to a running instance, waiting at most `wait` for another start in
    // progress and for the answer. Blocks; call it before the event loop runs.
    Start start(const QString &link, std::chrono::milliseconds wait = std::chrono::seconds(10));
    // After start() returned `first`: serves later starts, then lets them through the lock.
    bool listen();

    QString socketPath() const { return _directory + QStringLiteral("/instance"); }
    const QString &error() const { return _error; }

signals:
    // A later start's link, as it was given (empty: it only asks to be shown). Not yet checked.
    void received(const QString &link);

private:
    void _accept(QLocalSocket *peer);
    void _releaseLock();

    QString _directory;
    QString _error;
    QLocalServer *_server = nullptr;
    int _lock = -1;
};
