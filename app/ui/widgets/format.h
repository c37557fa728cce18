#pragma once

// The formatting of instants lives with the state that needs it; screens include it from here.
#include "app/state/time_format.h"

#include <optional>
#include <string>

// A text from the wire (UTF-8) as a QString.
inline QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}

// Local time as "yyyy-MM-dd HH:mm:ss", without an offset.
QString formatTime(const QDateTime &time);

// Long values (keys, tokens) for one line: the text itself below 24 UTF-16 code units, else its
// first 12 units, "…" and its last 8 units.
QString shorten(const QString &text);

// Counts as the reader's locale writes them: the application's locale (QLocale()) chooses the
// digits and the grouping, "10,000" in English. Fixed numbers (ports, versions, the health
// texts) stay plain decimal and do not come through here.
QString formatCount(qint64 n);
// The noun for `n` things: `one` for exactly one, else `many`.
QString pluralNoun(qint64 n, const QString &one, const QString &many);
// "1 relay", "10,000 relays".
QString countNoun(qint64 n, const QString &one, const QString &many);
// "{shown} of {total}" for a list that shows part of what there is.
QString shownOfTotal(qint64 shown, qint64 total);

// " · as of 14:03" while `since` is set (live changes are not followed since then), else
// nothing: appended to a list's subtitle, it says where the data is that it may be old. The date
// is written too when `since` is not today.
QString asOfSuffix(const std::optional<QDateTime> &since, const QDateTime &now = AgeClock::now());
