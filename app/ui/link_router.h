#pragma once

#include "app/state/deep_link.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class Navigation;
class SessionController;

// Opens the quarrow:// links handed to the app: its command-line argument, a second start of it,
// the system's URL event. A link waits until someone is signed in; a malformed link, or one to
// something that does not exist, leaves a notice instead. Lives as long as the window.
class LinkRouter final : public QObject
{
    Q_OBJECT
public:
    enum class NoticeKind
    {
        waiting,  // the link opens after sign-in
        refused,  // the text is no link Quarrow opens
        notFound, // the server has nothing with that id
    };
    struct Notice
    {
        NoticeKind kind;
        QString message;
        bool operator==(const Notice &) const = default;
    };

    using QObject::QObject;

    // What links act on. Links received before wait for it. Attach after the root view, so
    // that a link opens after the root view has put the navigation where a session starts.
    void attach(SessionController &session, Navigation &navigation);

    // Text from outside: a link to open, or empty when the app was only started again.
    // Either way the window is asked to come to the front.
    void receive(const QString &text);
    // Forgets the notice, and a link waiting for sign-in with it.
    void dismiss();

    const std::optional<Notice> &notice() const { return _notice; }
    const std::optional<DeepLink> &pending() const { return _pending; }

signals:
    void changed(); // the notice or the waiting link changed
    void activationRequested();

private:
    bool _signedIn() const;
    void _sessionChanged();
    void _navigationChanged();
    void _forgetOpened();
    void _openPending();
    QCoro::Task<> _check(DeepLink link, quint64 generation);

    QPointer<SessionController> _session;
    QPointer<Navigation> _navigation;
    std::optional<DeepLink> _pending;
    std::optional<DeepLink> _opened; // the last link opened, while its check may still report
    std::optional<Notice> _notice;
    quint64 _generation = 0; // a newer link makes an older check's answer moot
};
