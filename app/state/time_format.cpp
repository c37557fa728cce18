/*
 * Builds the texts in layers: stampAge joins formatStamp and ago, and formatStamp appends
 * offsetLabel to clockText. The functions share no state except one fixed locale object, built on
 * first use.
 */
#include "app/state/time_format.h"

#include <QLocale>

#include <cstdlib>

namespace {

// Digits and patterns must not follow the user's locale settings.
const QLocale &usLocale()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

} // namespace

QString ago(const QDateTime &time, const QDateTime &now)
{
    // Integer divisions truncate toward zero, so every future time reads "just now".
    const qint64 ms = time.msecsTo(now);
    if (ms / 1'000 < 60)
        return QStringLiteral("just now");
    const qint64 minutes = ms / 60'000;
    if (minutes < 60)
        return QStringLiteral("%1 min ago").arg(minutes);
    const qint64 hours = ms / 3'600'000;
    // Hours run on past one day, so the day count starts at 2: 47 h 59 min reads "47 h ago", 48 h
    // reads "2 d ago".
    if (hours > 47)
        return QStringLiteral("%1 d ago").arg(ms / 86'400'000);
    return QStringLiteral("%1 h ago").arg(hours);
}

QString clockText(const QDateTime &time, const QDateTime &now)
{
    const QDateTime local = time.toLocalTime();
    const bool today = local.date() == now.toLocalTime().date();
    return usLocale().toString(local, today ? QStringLiteral("HH:mm")
                                            : QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString formatStamp(const QDateTime &time, const QDateTime &now)
{
    const QDateTime local = time.toLocalTime();
    // The offset is the one in force at that instant, not at `now`, so a stamp from before a clock
    // change keeps its own offset.
    return clockText(local, now) + QLatin1Char(' ') +
           offsetLabel(std::chrono::seconds(local.offsetFromUtc()));
}

QString offsetLabel(std::chrono::seconds offset)
{
    const qint64 total = offset.count();
    // The sign is taken from the total and the digits from the magnitude: -12600 s gives 3 h and
    // 30 min, hence "-03:30", and an offset of -1800 s still shows its minus as "-00:30".
    const qint64 magnitude = std::llabs(total);
    const qint64 hours = magnitude / 3600;
    const qint64 minutes = (magnitude % 3600) / 60;
    QString label = (total < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
                    QStringLiteral("%1").arg(hours, 2, 10, QLatin1Char('0'));
    if (minutes != 0)
        label += QStringLiteral(":%1").arg(minutes, 2, 10, QLatin1Char('0'));
    return label;
}

QString stampAge(const QDateTime &time, const QDateTime &now)
{
    return formatStamp(time, now) + QStringLiteral(" (") + ago(time, now) + QLatin1Char(')');
}
