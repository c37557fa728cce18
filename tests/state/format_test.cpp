/*
 * Checks the helpers that turn moments, offsets, long texts and counts into the strings the UI
 * shows. Moments are built in UTC and "now" is passed in, so no result depends on the clock. The
 * local zone and the default locale are process-wide, so small guard objects set them and put the
 * old value back when they go out of scope. A guard must therefore be alive while the helper under
 * test runs.
 */
#include "app/ui/widgets/format.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLocale>

#include <ctime>

using namespace std::chrono_literals;

namespace {

// Pins the local time zone for one test; POSIX zone strings need no zone database.
class LocalZone
{
public:
    // Both members are read from the environment before the body overwrites TZ, so they hold the
    // state to return to.
    explicit LocalZone(const char *tz) : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ"))
    {
        qputenv("TZ", tz);
        // The C library keeps the zone it has parsed; without this call it could go on using the
        // previous one.
        tzset();
    }
    ~LocalZone()
    {
        // qgetenv() gives an empty array for an unset variable as well as for an empty one, so the
        // flag decides whether to write the old value or remove the variable.
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool _had;
    QByteArray _old;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

} // namespace

TEST(Format, AgoWordsFollowTheTruncatedDistance)
{
    const QDateTime now = utc(2024, 3, 9, 12, 0);
    struct Case
    {
        // Negative when the moment lies after now.
        qint64 msAgo;
        const char *expected;
    };
    // Distances are cut, not rounded: 59 min 59 s is still "59 min ago". Hours run up to 47 and
    // days start at 48 h, so "1 d ago" does not occur. A moment in the future reads "just now",
    // however far ahead.
    const Case cases[] = {
        {0, "just now"},
        {59'999, "just now"},
        {60'000, "1 min ago"},
        {(59 * 60 + 59) * 1000LL, "59 min ago"},
        {3'600'000, "1 h ago"},
        {(47 * 60 + 59) * 60'000LL, "47 h ago"},
        {48 * 3'600'000LL, "2 d ago"},
        {(71 * 60 + 59) * 60'000LL, "2 d ago"},
        {72 * 3'600'000LL, "3 d ago"},
        {-60'000, "just now"},
        {-10 * 86'400'000LL, "just now"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ago(now.addMSecs(-c.msAgo), now), QString::fromUtf8(c.expected)) << c.msAgo;
}

TEST(Format, OffsetLabelShowsMinutesOnlyWhenPresent)
{
    EXPECT_EQ(offsetLabel(1h), "+01");
    // The sign belongs to the whole offset: -210 minutes is 3 h 30 min behind, not -4 h plus 30
    // min.
    EXPECT_EQ(offsetLabel(-(3h + 30min)), "-03:30");
    EXPECT_EQ(offsetLabel(0s), "+00");
    EXPECT_EQ(offsetLabel(5h + 30min), "+05:30");
    EXPECT_EQ(offsetLabel(14h), "+14");
    EXPECT_EQ(offsetLabel(-(12h)), "-12");
    // The hour part is zero here, so the minus cannot come from the hour number.
    EXPECT_EQ(offsetLabel(-(45min)), "-00:45");
}

TEST(Format, StampShowsOnlyTheTimeOnTheLocalDayOfNow)
{
    LocalZone zone("CET-1");                       // UTC+1 all year
    const QDateTime now = utc(2024, 3, 9, 22, 30); // 23:30 local
    EXPECT_EQ(formatStamp(utc(2024, 3, 9, 13, 5), now), "14:05 +01");
    // 23:10 UTC on the 8th is 00:10 local on the 9th: still today.
    EXPECT_EQ(formatStamp(utc(2024, 3, 8, 23, 10), now), "00:10 +01");
    // Yesterday evening, local.
    EXPECT_EQ(formatStamp(utc(2024, 3, 8, 20, 0), now), "2024-03-08 21:00 +01");
    EXPECT_EQ(stampAge(utc(2024, 3, 9, 22, 27), now), "23:27 +01 (3 min ago)");
}

TEST(Format, StampCarriesTheLocalOffsetWithMinutes)
{
    {
        // POSIX zone strings count westwards, so "-05:30" is ahead of UTC: 08:35 becomes 14:05.
        // Each block ends its guard before the next zone is set.
        LocalZone zone("IST-05:30");
        EXPECT_EQ(formatStamp(utc(2024, 3, 9, 8, 35), utc(2024, 3, 12, 0, 0)),
                  "2024-03-09 14:05 +05:30");
    }
    {
        // Behind UTC: 17:35 becomes 14:05 and now is 14:30 on the same local day, so the date is
        // left out.
        LocalZone zone("NST+03:30");
        EXPECT_EQ(formatStamp(utc(2024, 3, 9, 17, 35), utc(2024, 3, 9, 18, 0)), "14:05 -03:30");
    }
    {
        LocalZone zone("UTC0");
        EXPECT_EQ(formatStamp(utc(2024, 3, 9, 14, 5), utc(2024, 3, 9, 15, 0)), "14:05 +00");
    }
}

TEST(Format, FormatTimeIsLocalWithSecondsAndNoOffset)
{
    const LocalZone zone("XXX-05:30");
    // Adding 5 h 30 min crosses midnight, so the date has to move along with the time.
    EXPECT_EQ(formatTime(utc(2024, 3, 9, 23, 59, 7)), "2024-03-10 05:29:07");
}

TEST(Format, ShortenKeepsShortTextsAndCutsFrom24CodeUnits)
{
    const QString t23(23, QLatin1Char('a'));
    EXPECT_EQ(shorten(t23), t23);
    // The first 12 and the last 8 units stay around a one-unit ellipsis, which makes 21.
    const QString t24 = QStringLiteral("0123456789ABcdefWXYZ5678");
    ASSERT_EQ(t24.size(), 24);
    EXPECT_EQ(shorten(t24), QStringLiteral("0123456789AB\u2026WXYZ5678"));
    EXPECT_EQ(shorten(t24).size(), 21);
    // Code units, not characters: a pair of surrogates counts twice.
    const QString emoji = QString::fromUtf8("\U0001F600").repeated(12); // 24 units
    EXPECT_EQ(shorten(emoji).size(), 21);
}

namespace {

// Pins the application's locale for one test.
class AppLocale
{
public:
    explicit AppLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~AppLocale() { QLocale::setDefault(_old); }

private:
    // A default-constructed QLocale takes the current default, and members are built before the
    // constructor body, so this is the locale from before the change.
    QLocale _old;
};

} // namespace

TEST(Format, CountsGroupDigitsAsTheLocaleDoesAndTheNounFollowsTheCount)
{
    struct Case
    {
        QLocale locale;
        qint64 n;
        const char *count;
        const char *relays;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    // Only a count of 1 takes the singular; 0 takes the plural. The locale changes the digit
    // grouping but not the noun.
    const Case cases[] = {
        {english, 0, "0", "0 relays"},
        {english, 1, "1", "1 relay"},
        {english, 2, "2", "2 relays"},
        {english, 999, "999", "999 relays"},
        {english, 10'000, "10,000", "10,000 relays"},
        {english, 1'234'567, "1,234,567", "1,234,567 relays"},
        {german, 1, "1", "1 relay"},
        {german, 10'000, "10.000", "10.000 relays"},
    };
    for (const Case &c : cases) {
        // Made inside the loop, so each row puts the default back before the next one pins its
        // own.
        const AppLocale pinned(c.locale);
        SCOPED_TRACE(c.locale.name().toStdString() + " " + std::to_string(c.n));
        EXPECT_EQ(formatCount(c.n), QString::fromUtf8(c.count));
        EXPECT_EQ(countNoun(c.n, "relay", "relays"), QString::fromUtf8(c.relays));
    }
    const AppLocale pinned(english);
    EXPECT_EQ(shownOfTotal(100, 2509), "100 of 2,509");
    EXPECT_EQ(shownOfTotal(0, 0), "0 of 0");
}

// "as of" and the stamps write a moment the same way; only the stamps add the zone.
TEST(Format, AsOfWritesTheClockAsTheStampsDo)
{
    LocalZone zone("CET-1");
    const QDateTime now = utc(2024, 3, 9, 22, 30);
    for (const QDateTime &since : {utc(2024, 3, 9, 13, 3), utc(2024, 3, 8, 20, 0)}) {
        SCOPED_TRACE(since.toString(Qt::ISODate).toStdString());
        const QString stamp = formatStamp(since, now);
        // The expected text is the stamp without its zone. The cut is at the last space because a
        // dated stamp has two: "2024-03-08 21:00 +01" becomes "2024-03-08 21:00".
        EXPECT_EQ(asOfSuffix(since, now),
                  QStringLiteral(" \u00b7 as of ") + stamp.left(stamp.lastIndexOf(' ')));
    }
    // Literal texts as well, since the loop alone would pass if both helpers made the same
    // mistake.
    EXPECT_EQ(asOfSuffix(utc(2024, 3, 9, 13, 3), now), " \u00b7 as of 14:03");
    EXPECT_EQ(asOfSuffix(utc(2024, 3, 8, 20, 0), now), " \u00b7 as of 2024-03-08 21:00");
    EXPECT_EQ(asOfSuffix(std::nullopt, now), "");
}
