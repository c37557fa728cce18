#pragma once

#include <QPointer>
#include <QWidget>

class SessionController;

// Shown in place of the shell's content when the user has no role that allows reading.
class NoRoleScreen final : public QWidget
{
    Q_OBJECT
public:
    explicit NoRoleScreen(SessionController &session, QWidget *parent = nullptr);

private:
    QPointer<SessionController> _session;
};
