// Date-times, their fields and texts, and spans.
#include <gtest/gtest.h>

#include <vector>

#include "platform/datetime.h"

namespace {

using qen::DateTime;
using qen::DateTimeSpan;

// The expected serials count seconds from 1899-12-30 midnight, so 1900-01-01 is two whole days
// later, 1970-01-01 is day 25569, and 2000-02-29 12:30:15 adds 12*3600 + 30*60 + 15 = 45015
// seconds to day 36585. The last case is one second before the start of day 2958466, and the
// year-100 case shows serials below zero are accepted.
TEST(DateTime, FieldsRoundTripAndKnownSerials) {
  struct Case {
    int y, mo, d, h, mi, s;
    int64_t secs;  // seconds since 1899-12-30, from well-known automation dates
  };
  const std::vector<Case> cases = {
      {1899, 12, 30, 0, 0, 0, 0},
      {1899, 12, 29, 23, 59, 59, -1},
      {1900, 1, 1, 0, 0, 0, 2 * 86400},
      {1970, 1, 1, 0, 0, 0, 25569LL * 86400},
      {2000, 2, 29, 12, 30, 15, 36585LL * 86400 + 45015},
      {100, 1, 1, 0, 0, 0, -657434LL * 86400},
      {9999, 12, 31, 23, 59, 59, 2958466LL * 86400 - 1},
  };
  for (const auto& c : cases) {
    const DateTime t = DateTime::FromLocal(c.y, c.mo, c.d, c.h, c.mi, c.s);
    ASSERT_TRUE(t.IsValid()) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(t.SecondsSinceEpoch(), c.secs) << c.y;
    EXPECT_EQ(t.Year(), c.y);
    EXPECT_EQ(t.Month(), c.mo);
    EXPECT_EQ(t.Day(), c.d);
    EXPECT_EQ(t.Hour(), c.h);
    EXPECT_EQ(t.Minute(), c.mi);
    EXPECT_EQ(t.Second(), c.s);
  }
  // A default-constructed DateTime must compare equal to serial zero.
  EXPECT_EQ(DateTime(), DateTime::FromLocal(1899, 12, 30, 0, 0, 0));
}

// The invalid cases include month 0 and 13, day 0, April 31, hour 24 and -1, minute or second 60,
// and years outside 100..9999. Feb 29 is rejected in 2023 and in 1900, because 1900 is a century
// year not divisible by 400.
TEST(DateTime, OutOfRangeFieldsAreInvalid) {
  struct Case {
    int y, mo, d, h, mi, s;
  };
  const std::vector<Case> invalid = {
      {2024, 0, 1, 0, 0, 0},   {2024, 13, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},   {2024, 4, 31, 0, 0, 0},
      {2023, 2, 29, 0, 0, 0},  {1900, 2, 29, 0, 0, 0},  {2024, 1, 1, 24, 0, 0},  {2024, 1, 1, -1, 0, 0},
      {2024, 1, 1, 0, 60, 0},  {2024, 1, 1, 0, 0, 60},  {99, 1, 1, 0, 0, 0},     {10000, 1, 1, 0, 0, 0},
  };
  for (const auto& c : invalid) {
    const DateTime t = DateTime::FromLocal(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(t.GetStatus(), DateTime::Status::Invalid)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    // An invalid value renders as an empty string rather than as garbage fields.
    EXPECT_EQ(t.Format("%Y"), "");
    EXPECT_EQ(t.IsoDate(), "");
  }
  // 2000 is leap because it is divisible by 400, and 2024 because it is divisible by 4.
  EXPECT_TRUE(DateTime::FromLocal(2000, 2, 29, 0, 0, 0).IsValid());
  EXPECT_TRUE(DateTime::FromLocal(2024, 2, 29, 0, 0, 0).IsValid());
  // Null is a separate status from Invalid, and it also formats as empty.
  EXPECT_EQ(DateTime::Null().GetStatus(), DateTime::Status::Null);
  EXPECT_EQ(DateTime::Null().LocaleTime(), "");
}

// Day-of-year checks: 2024-03-01 is 31 + 29 + 1 = 61 in a leap year, 1899-12-30 is day 364 of a
// 365-day year, and 2024-12-31 is day 366. 1899-12-29 has a negative serial and must still come
// out one weekday before Saturday, which is Friday.
TEST(DateTime, FormatFillsWeekdayAndYearDay) {
  // The process runs in the "C" locale unless a test asks otherwise.
  struct Case {
    DateTime t;
    const char* fmt;
    const char* text;
  };
  const std::vector<Case> cases = {
      {DateTime::FromLocal(2024, 3, 1, 13, 5, 9), "%Y-%m-%d %H:%M:%S %a %j", "2024-03-01 13:05:09 Fri 061"},
      {DateTime::FromLocal(1899, 12, 30, 0, 0, 0), "%A %j", "Saturday 364"},
      {DateTime::FromLocal(2024, 12, 31, 23, 59, 59), "%a %j", "Tue 366"},
      {DateTime::FromLocal(1899, 12, 29, 0, 0, 0), "%a %d", "Fri 29"},
      {DateTime::FromLocal(2024, 3, 1, 13, 5, 9), "%x %X", "03/01/24 13:05:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.Format(c.fmt), c.text) << c.fmt;

  const DateTime t = DateTime::FromLocal(2024, 3, 1, 13, 5, 9);
  // In the C locale, %x gives mm/dd/yy and %X gives HH:MM:SS.
  EXPECT_EQ(t.LocaleDate(), "03/01/24");
  EXPECT_EQ(t.LocaleTime(), "13:05:09");
  EXPECT_EQ(t.IsoDate(), "2024-03-01");
  EXPECT_EQ(t.IsoTime(), "13:05:09");
  // IsoDate pads the year to four digits.
  EXPECT_EQ(DateTime::FromLocal(100, 1, 2, 3, 4, 5).IsoDate(), "0100-01-02");
  EXPECT_EQ(t.Format(""), "");
}

// From Feb 28 23:00 to Mar 1 01:30 is 1 h to midnight, plus 24 h for Feb 29, plus 1 h 30 m, which
// is 26 h 30 m.
TEST(DateTime, ArithmeticAcrossMonthsAndLeapDays) {
  const DateTime a = DateTime::FromLocal(2024, 2, 28, 23, 0, 0);
  const DateTime b = DateTime::FromLocal(2024, 3, 1, 1, 30, 0);
  EXPECT_EQ((b - a).TotalSeconds(), 26 * 3600 + 30 * 60);  // through the leap day
  EXPECT_EQ(a + (b - a), b);
  // 23:00 plus 25 h lands at 00:00 on Mar 1, skipping past Feb 29.
  EXPECT_EQ((a + DateTimeSpan(0, 25, 0, 0)).IsoDate(), "2024-03-01");
  // Subtracting one day from Mar 1 01:30 must land on the leap day.
  EXPECT_EQ((b - DateTimeSpan(1, 0, 0, 0)).IsoDate(), "2024-02-29");
  EXPECT_TRUE(a < b);
}

// The two-argument-count constructors take either total seconds or days, hours, minutes and
// seconds. FormatHms drops whole days, so 25 h shows as 01:00:00. FormatTotalHms folds days into
// hours, so 4 d 4 h shows as 100 h. A negative span shows its magnitude after a leading minus, so
// -3661 s is -01:01:01.
TEST(DateTimeSpan, Formats) {
  struct Case {
    DateTimeSpan span;
    const char* hms;
    const char* total;
  };
  const std::vector<Case> cases = {
      {DateTimeSpan(0), "00:00:00", "00:00:00"},
      {DateTimeSpan(0, 1, 1, 1), "01:01:01", "01:01:01"},
      {DateTimeSpan(0, 23, 59, 59), "23:59:59", "23:59:59"},
      {DateTimeSpan(0, 25, 0, 0), "01:00:00", "25:00:00"},
      {DateTimeSpan(4, 4, 0, 7), "04:00:07", "100:00:07"},
      {DateTimeSpan(-3661), "-01:01:01", "-01:01:01"},
      {DateTimeSpan(-(25 * 3600 + 1)), "-01:00:01", "-25:00:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.span.FormatHms(), c.hms) << c.span.TotalSeconds();
    EXPECT_EQ(c.span.FormatTotalHms(), c.total) << c.span.TotalSeconds();
  }
  const DateTimeSpan s(1, 2, 3, 4);
  EXPECT_EQ(s.Days(), 1);
  EXPECT_EQ(s.Hours(), 2);
  EXPECT_EQ(s.Minutes(), 3);
  EXPECT_EQ(s.Seconds(), 4);
  // TotalHours folds days in (1 * 24 + 2 = 26), while Hours is only the part within the day.
  EXPECT_EQ(s.TotalHours(), 26);
}

}  // namespace
