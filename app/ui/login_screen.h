#pragma once

#include "wendrel_ui/src/palette.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class SessionController;
class WendrelBanner;
class WendrelButton;
class WendrelFormRow;
class WendrelTextField;

// Sign-in with user name, password and, once a server asks for it, the six-digit code.
// Shown by the root view while nobody is signed in.
class LoginScreen final : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(SessionController &session, QWidget *parent = nullptr);

    bool busy() const { return _busy; }
    bool showCode() const { return _showCode; }
    const std::optional<QString> &error() const { return _error; }

    // Starts a sign-in unless one is running.
    void submit();
    // Stops waiting for the sign-in that is running; the form is ready again at once.
    void cancel();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> _submit();
    void _render();

    QPointer<SessionController> _session;
    WendrelTextField *_user;
    WendrelTextField *_password;
    WendrelTextField *_code;
    WendrelFormRow *_codeRow;
    WendrelBanner *_notice;
    WendrelBanner *_errorBanner;
    WendrelButton *_submitButton;
    WendrelButton *_cancelButton;

    bool _showCode = false;
    bool _busy = false;
    bool _shownOnce = false;
    quint64 _attempt = 0;
    std::optional<QString> _error;
    WendrelTone _errorTone = WendrelTone::danger;
};
