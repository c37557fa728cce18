#include "app/ui/widgets/format.h"

#include <QLocale>

QString formatTime(const QDateTime &time)
{
    // Digits and patterns must not follow the user's locale settings.
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(time.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString shorten(const QString &text)
{
    if (text.size() < 24)
        return text;
    return text.left(12) + QChar(0x2026) + text.right(8);
}

QString formatCount(qint64 n)
{
    // Read at every call: the application sets its locale after start-up, tests pin theirs.
    return QLocale().toString(n);
}

QString pluralNoun(qint64 n, const QString &one, const QString &many)
{
    // The texts are English, whose only singular is one.
    return n == 1 ? one : many;
}

QString countNoun(qint64 n, const QString &one, const QString &many)
{
    return formatCount(n) + QLatin1Char(' ') + pluralNoun(n, one, many);
}

QString shownOfTotal(qint64 shown, qint64 total)
{
    return formatCount(shown) + QStringLiteral(" of ") + formatCount(total);
}

QString asOfSuffix(const std::optional<QDateTime> &since, const QDateTime &now)
{
    if (!since)
        return {};
    return QStringLiteral(" \u00b7 as of ") + clockText(*since, now);
}
