/*
 * Builds the sign-in form and runs one sign-in attempt at a time against the session. Return in
 * the password or code field and the button all lead to submit(), which starts the _submit()
 * coroutine; cancel() ends the wait early. Both change the shared state (busy flag, error and its
 * tone, whether a code is asked for) and then call _render(), which brings the widgets into line
 * with it. A running attempt is known by its number in _attempt, so an answer that arrives after a
 * cancel is ignored.
 */
#include "app/ui/login_screen.h"

#include "app/api/errors.h"
#include "app/api/sign_in.h"
#include "app/state/session.h"
#include "wendrel_ui/src/badge.h"
#include "wendrel_ui/src/button.h"
#include "wendrel_ui/src/icon.h"
#include "wendrel_ui/src/label.h"
#include "wendrel_ui/src/scaffold.h"
#include "wendrel_ui/src/text_field.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kColumnWidth = 380;
constexpr int kLoginLabelWidth = 80;
const QString kEnterCode = QStringLiteral("Enter the six-digit code from your authenticator.");
} // namespace

LoginScreen::LoginScreen(SessionController &session, QWidget *parent)
    : QWidget(parent), _session(&session)
{
    setObjectName(QStringLiteral("login-screen"));

    auto *column = new QWidget;
    column->setFixedWidth(kColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto *glyph = new WendrelIcon(WendrelGlyph::people, 44, &WendrelPalette::accent);
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    auto *title = new WendrelLabel(QStringLiteral("Quarrow"), WendrelTextRole::title());
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto *subtitle = new WendrelLabel(QStringLiteral("Sign in with your staff account"),
                                      WendrelTextRole::secondary());
    subtitle->setAlignment(Qt::AlignHCenter);
    layout->addWidget(subtitle);

    _notice = new WendrelBanner(QString(), WendrelTone::accent);
    _notice->setObjectName(QStringLiteral("login-notice"));
    layout->addWidget(_notice);

    _user = new WendrelTextField;
    _user->setObjectName(QStringLiteral("login-user"));
    _user->setAccessibleName(QStringLiteral("User name"));
    // With the name filled in from the session, showEvent() can put the focus straight into the
    // password field.
    _user->setText(session.username());
    layout->addWidget(new WendrelFormRow(QStringLiteral("User name"), _user, kLoginLabelWidth));

    _password = new WendrelTextField;
    _password->setObjectName(QStringLiteral("login-password"));
    _password->setAccessibleName(QStringLiteral("Password"));
    _password->setObscure(true);
    _password->setOnSubmitted([this](const QString &) { submit(); });
    layout->addWidget(new WendrelFormRow(QStringLiteral("Password"), _password, kLoginLabelWidth));

    _code = new WendrelTextField;
    _code->setObjectName(QStringLiteral("login-totp"));
    _code->setAccessibleName(QStringLiteral("Code"));
    _code->setPlaceholder(QStringLiteral("123456"));
    _code->setOnSubmitted([this](const QString &) { submit(); });
    _codeRow = new WendrelFormRow(QStringLiteral("Code"), _code, kLoginLabelWidth);
    layout->addWidget(_codeRow);

    _errorBanner = new WendrelBanner(QString(), WendrelTone::danger);
    _errorBanner->setObjectName(QStringLiteral("login-error"));
    layout->addWidget(_errorBanner);

    // A sign-in over a path that carries nothing waits for its time-outs; the user need not.
    _cancelButton = new WendrelButton(QStringLiteral("Cancel"), WendrelButtonKind::secondary);
    _cancelButton->setObjectName(QStringLiteral("login-cancel"));
    _cancelButton->setOnPressed([this] { cancel(); });
    _submitButton = new WendrelButton(QStringLiteral("Sign in"), WendrelButtonKind::primary);
    _submitButton->setObjectName(QStringLiteral("login-submit"));
    _submitButton->setOnPressed([this] { submit(); });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(_cancelButton);
    buttons->addWidget(_submitButton);
    layout->addLayout(buttons);

    auto *centre = new QWidget;
    auto *outer = new QVBoxLayout(centre);
    // Equal stretches on all four sides keep the fixed-width column centred as the window is
    // resized.
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto *page = new WendrelScaffold(centre, nullptr, &WendrelPalette::barBackground);
    auto *pageLayout = new QVBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(page);

    // The session's notice can change while the form is open; _render() reads all state afresh, so
    // it may run at any time.
    connect(&session, &SessionController::changed, this, &LoginScreen::_render);
    // The banners, the code row and the Cancel button have been created without regard to state;
    // this first pass hides those that do not apply yet.
    _render();
}

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first showing places the focus; later ones leave it where the user had it.
    if (_shownOnce)
        return;
    _shownOnce = true;
    // Waits for the event loop, so the focus is set after the show has been handled. With this as
    // the context object, the call is dropped if the screen is destroyed first.
    QTimer::singleShot(0, this, [this] {
        (_user->text().isEmpty() ? _user : _password)->setFocus(Qt::OtherFocusReason);
    });
}

void LoginScreen::submit()
{
    // Return can be pressed in a field as well as the button, so this keeps a second attempt from
    // starting while one runs.
    if (_busy)
        return;
    _submit();
}

void LoginScreen::cancel()
{
    if (!_busy || !_session)
        return;
    // Comes before cancelSignIn() so that, even if that call resumes the waiting coroutine at
    // once, the coroutine already finds its number outdated. For example, attempt 1 is running,
    // this makes the counter 2, and the next sign-in becomes 3.
    ++_attempt; // the attempt's answer, whenever it comes, is not shown
    _session->cancelSignIn();
    _busy = false;
    _error.reset();
    // Enables the fields again, which must happen before setFocus(), as a disabled widget does not
    // take the focus.
    _render();
    (_showCode ? _code : _password)->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> LoginScreen::_submit()
{
    // The screen may be destroyed while the sign-in is awaited; this pointer lives in the
    // coroutine and tells so afterwards.
    QPointer<LoginScreen> self(this);
    if (!_session)
        co_return;
    const quint64 attempt = ++_attempt;
    _busy = true;
    _error.reset();
    _render();

    // Named copies: g++ 12 mishandles temporaries made in a coroutine call's arguments.
    const QString user = _user->text();
    const QString password = _password->text();
    // While the code row is hidden, no code is sent.
    const QString code = _showCode ? _code->text() : QString();
    std::optional<ApiError> failure;
    std::optional<SignInRefusal> refusal;
    std::exception_ptr other;
    try {
        co_await _session->signIn(user, password, code);
    } catch (const SignInError &e) {
        // An ApiError has no place for the refusal, so it is kept separately to choose between the
        // code prompt and a plain error below.
        failure = e;
        refusal = e.refusal();
    } catch (const ApiError &e) {
        failure = e;
    } catch (...) {
        // Held back rather than left to escape here, because the form must first become usable
        // again; it is rethrown at the very end.
        other = std::current_exception();
    }
    // The self test comes first because _attempt is a member and may be read only while the screen
    // exists. An outdated attempt must touch nothing, since the busy flag may by now belong to a
    // newer one.
    if (!self || attempt != _attempt)
        co_return; // cancelled: the screen moved on
    if (!failure && !other) {
        _password->clear();
    } else if (failure) {
        // For a plain ApiError the refusal is empty and equals neither case, so the error's own
        // message is shown.
        if (refusal == SignInRefusal::wrongCode) {
            // A refusal, not the prompt: it must not look like the first request for a code.
            _showCode = true;
            _error = failure->message();
            _errorTone = WendrelTone::danger;
        } else if (refusal == SignInRefusal::needsCode) {
            // The password step has led to a request for a code, so the row appears with a prompt
            // in the accent tone instead of an error. The row stays for later attempts, whose code
            // is then sent along.
            _showCode = true;
            _error = kEnterCode;
            _errorTone = WendrelTone::accent;
        } else {
            _error = failure->message();
            _errorTone = _showCode ? WendrelTone::accent : WendrelTone::danger;
        }
    }
    _busy = false;
    _render();
    // The fields were disabled while the attempt ran, which took the focus away: give it to the
    // field the user types into next, so that typing and Return work without a click.
    if (failure || other)
        (_showCode ? _code : _password)->setFocus(Qt::OtherFocusReason);
    if (other)
        std::rethrow_exception(other);
}

void LoginScreen::_render()
{
    // Without a session there is no notice, and the banner stays hidden.
    const std::optional<QString> notice = _session ? _session->notice() : std::nullopt;
    _notice->setVisible(notice.has_value());
    if (notice)
        _notice->setMessage(*notice);

    _codeRow->setVisible(_showCode);
    _errorBanner->setVisible(_error.has_value());
    if (_error) {
        _errorBanner->setMessage(*_error);
        _errorBanner->setTone(_errorTone);
    }
    for (WendrelTextField *field : {_user, _password, _code})
        field->setEnabled(!_busy);
    _submitButton->setBusy(_busy);
    // Cancel is offered only during an attempt, which matches cancel() ignoring calls at other
    // times.
    _cancelButton->setVisible(_busy);
}
