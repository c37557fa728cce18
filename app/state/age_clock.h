#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

// The clock that relative times ("3 min ago", "just now") are told by, and its tick: views
// that show such times tell them again on every tick while they are on screen, so data that
// stops changing does not look fresher than it is. One per process, GUI thread only.
class AgeClock final : public QObject
{
    Q_OBJECT
public:
    // Ages count whole minutes: a tick every half minute keeps them at most that far behind.
    static constexpr std::chrono::seconds kTickEvery{30};

    static AgeClock &instance();
    // The current instant, from the source when one is set (tests), else the system clock.
    static QDateTime now();

    // Ticks so far: a text made at an older count may tell an age that has moved on.
    static quint64 ticks();
    // Replaces the system clock (empty: back to it).
    static void setSource(std::function<QDateTime()> source);
    // Ticks at once, as the timer does.
    void tick();

signals:
    void ticked();

private:
    AgeClock();

    QTimer _timer;
};
