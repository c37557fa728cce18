#pragma once

#include "app/state/age_clock.h"

#include <QDateTime>
#include <QString>

#include <chrono>

// Pure formatting of instants, for the health texts and the screens. Instants are shown in the
// computer's local time zone; `now` is a parameter so that callers and tests can pin the
// current instant, and defaults to the age clock's.

// How long ago `time` was: "just now" (also for the future), "{n} min ago", "{n} h ago",
// "{n} d ago" from 48 hours on.
QString ago(const QDateTime &time, const QDateTime &now = AgeClock::now());

// Local "HH:mm" when `time` falls on today's local date, else "yyyy-MM-dd HH:mm": the one way
// the app writes a moment to the minute.
QString clockText(const QDateTime &time, const QDateTime &now = AgeClock::now());

// clockText, then the local UTC offset, e.g. "14:05 +01".
QString formatStamp(const QDateTime &time, const QDateTime &now = AgeClock::now());

// "+01", "-03:30", "+00": minutes only when the offset has them.
QString offsetLabel(std::chrono::seconds offset);

// formatStamp and ago together, e.g. "14:05 +01 (3 min ago)".
QString stampAge(const QDateTime &time, const QDateTime &now = AgeClock::now());
