#include "app/state/age_clock.h"

namespace {

// Apart from the instance, so that telling the time never starts the tick's timer.
std::function<QDateTime()> &source()
{
    static std::function<QDateTime()> set;
    return set;
}

quint64 tickCount = 0;

} // namespace

AgeClock::AgeClock()
{
    _timer.setInterval(kTickEvery);
    _timer.setTimerType(Qt::VeryCoarseTimer);
    connect(&_timer, &QTimer::timeout, this, &AgeClock::tick);
    _timer.start();
}

AgeClock &AgeClock::instance()
{
    static AgeClock *clock = new AgeClock; // lives as long as the process, like the loop
    return *clock;
}

QDateTime AgeClock::now()
{
    return source() ? source()() : QDateTime::currentDateTimeUtc();
}

void AgeClock::setSource(std::function<QDateTime()> from)
{
    source() = std::move(from);
}

quint64 AgeClock::ticks()
{
    return tickCount;
}

void AgeClock::tick()
{
    ++tickCount;
    emit ticked();
}
