/*
 * Keeps a date-time as whole seconds since 1899-12-30 00:00:00 plus a status, and converts between
 * that count and calendar fields with day-count arithmetic on the proleptic Gregorian calendar.
 * Each field getter splits the count into a day and a second of the day, then turns the day into
 * year, month and day. Formatting either builds ISO text directly or fills a std::tm for strftime.
 * Spans are plain differences in seconds.
 */
#include "platform/datetime.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <vector>

namespace qen {
namespace {

constexpr int64_t kSecsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the previous year and a leap day is
  // always the last day of its year.
  y -= m <= 2;
  // Floors the division for negative years, so each 400-year era of 146097 days starts at a
  // multiple of 400.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t y;
  unsigned m;
  unsigned d;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted in the previous March-based year, so they add one back.
  return Civil{static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The automation epoch as days since 1970. It is negative, and Split adds it to turn epoch days
// into 1970 days.
const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Splits into days since 1970 and seconds into the day.
void Split(int64_t secsSinceEpoch, int64_t* unixDays, int64_t* secOfDay) {
  // One second before the epoch (-1) gives day -1 and second 86399, which is 1899-12-29 23:59:59.
  // Plain division would put it on the epoch day with a negative time.
  const int64_t days = FloorDiv(secsSinceEpoch, kSecsPerDay);
  *secOfDay = secsSinceEpoch - days * kSecsPerDay;
  *unixDays = days + kEpochDays;
}

std::string FormatHmsOf(int64_t secs, bool totalHours) {
  const bool negative = secs < 0;
  // Negating in unsigned arithmetic works even for the smallest int64_t, which has no positive
  // counterpart.
  const uint64_t a = negative ? 0 - static_cast<uint64_t>(secs) : static_cast<uint64_t>(secs);
  uint64_t hours = a / 3600;
  // -90061 seconds (one day, one hour, one minute and one second) formats as -25:01:01 with total
  // hours and as -01:01:01 otherwise.
  if (!totalHours) hours %= 24;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%02llu:%02llu:%02llu", negative ? "-" : "",
                static_cast<unsigned long long>(hours), static_cast<unsigned long long>((a / 60) % 60),
                static_cast<unsigned long long>(a % 60));
  return buf;
}

}  // namespace

std::string DateTimeSpan::FormatHms() const { return FormatHmsOf(secs_, false); }
std::string DateTimeSpan::FormatTotalHms() const { return FormatHmsOf(secs_, true); }

DateTime DateTime::FromLocal(int year, int month, int day, int hour, int minute, int second) {
  // Years outside 100..9999 and any field out of range yield Invalid rather than a normalized
  // value. This includes 29 February outside a leap year.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return Invalid();
  }
  DateTime t;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDays;
  // For 1900-01-01 00:00:00, days is 2 because 1899-12-30 is day 0, so secs_ is 172800.
  t.secs_ = days * kSecsPerDay + (hour * 60 + minute) * 60 + second;
  return t;
}

DateTime DateTime::Invalid() {
  DateTime t;
  t.status_ = Status::Invalid;
  return t;
}

DateTime DateTime::Null() {
  DateTime t;
  t.status_ = Status::Null;
  return t;
}

// Fields of a date that is not valid read as -1, as the classic date type answers.
int DateTime::Year() const {
  if (!IsValid()) return -1;
  int64_t days, sod;
  Split(secs_, &days, &sod);
  return static_cast<int>(CivilFromDays(days).y);
}

int DateTime::Month() const {
  if (!IsValid()) return -1;
  int64_t days, sod;
  Split(secs_, &days, &sod);
  return static_cast<int>(CivilFromDays(days).m);
}

int DateTime::Day() const {
  if (!IsValid()) return -1;
  int64_t days, sod;
  Split(secs_, &days, &sod);
  return static_cast<int>(CivilFromDays(days).d);
}

int DateTime::Hour() const {
  if (!IsValid()) return -1;
  int64_t days, sod;
  Split(secs_, &days, &sod);
  // Split keeps the second of the day in 0..86399 even before the epoch, so the hour is always
  // 0..23.
  return static_cast<int>(sod / 3600);
}

int DateTime::Minute() const {
  if (!IsValid()) return -1;
  int64_t days, sod;
  Split(secs_, &days, &sod);
  return static_cast<int>((sod / 60) % 60);
}

int DateTime::Second() const {
  if (!IsValid()) return -1;
  int64_t days, sod;
  Split(secs_, &days, &sod);
  return static_cast<int>(sod % 60);
}

std::string DateTime::Format(const char* fmt) const {
  if (!IsValid() || fmt == nullptr || *fmt == '\0') return std::string();
  int64_t days, sod;
  Split(secs_, &days, &sod);
  const Civil c = CivilFromDays(days);
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.y - 1900);
  tm.tm_mon = static_cast<int>(c.m) - 1;
  tm.tm_mday = static_cast<int>(c.d);
  tm.tm_hour = static_cast<int>(sod / 3600);
  tm.tm_min = static_cast<int>((sod / 60) % 60);
  tm.tm_sec = static_cast<int>(sod % 60);
  // 1970-01-01 was a Thursday.
  tm.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  // The day of the year counts from 0 at January 1, as std::tm expects.
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(c.y, 1, 1));
  tm.tm_isdst = -1;
  // strftime answers 0 both for "too small" and for an empty result; grow a few times, then give up.
  std::vector<char> buf(256);
  // The buffer grows fourfold from 256 bytes to 256 KiB over six tries. A format whose result is
  // empty therefore returns an empty string only after the last try.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const size_t n = std::strftime(buf.data(), buf.size(), fmt, &tm);
    if (n > 0) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return std::string();
}

// Both follow LC_TIME, which stays at the C locale until UseUserTimeLocale runs.
std::string DateTime::LocaleDate() const { return Format("%x"); }
std::string DateTime::LocaleTime() const { return Format("%X"); }
// Built by hand so years before 1000 keep four digits.
std::string DateTime::IsoDate() const {
  if (!IsValid()) return std::string();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", Year(), Month(), Day());
  return buf;
}

std::string DateTime::IsoTime() const {
  if (!IsValid()) return std::string();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", Hour(), Minute(), Second());
  return buf;
}

DateTime SystemClock::Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // A failed clock read or a failed local conversion gives an Invalid value.
  if (t == static_cast<std::time_t>(-1) || localtime_r(&t, &tm) == nullptr) return DateTime::Invalid();
  // A leap second (tm_sec 60) reads as the last second of the minute.
  return DateTime::FromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                             tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

void UseUserTimeLocale() {
  static std::once_flag once;
  // call_once runs setlocale only for the first caller. LC_TIME is process-wide, so later calls
  // change nothing.
  std::call_once(once, [] { std::setlocale(LC_TIME, ""); });
}

}  // namespace qen
