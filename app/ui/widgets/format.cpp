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

QString asOfSuffix(const std::optional<QDateTime> &since, const QDateTime &now)
{
    if (!since)
        return {};
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QDateTime local = since->toLocalTime();
    const bool today = local.date() == now.toLocalTime().date();
    return QStringLiteral(" \u00b7 as of ") +
           locale.toString(local,
                           today ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
}
