#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QShortcut;
class QWidget;

// The ways back from a detail, while its screen is shown: Escape, the platform's Back keys
// (Alt+Left; Command-[ on macOS) and the mouse's back button. A focused field that still has a
// use for Escape (a search with text clears first) keeps it. Owned by the screen.
class BackKeys final : public QObject
{
    Q_OBJECT
public:
    BackKeys(QWidget *screen, std::function<void()> back);

    // A screen with nowhere to go back to turns them off.
    void setEnabled(bool enabled);
    bool isEnabled() const { return _enabled; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _screen;
    std::function<void()> _back;
    QList<QShortcut *> _shortcuts;
    bool _enabled = true;
};
