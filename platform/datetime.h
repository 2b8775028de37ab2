// Local wall-clock date-times at whole-second resolution, with a status,
// and the spans between them. "Now" comes from an injectable clock.
#pragma once
#include <cstdint>
#include <string>

namespace qen {

class DateTimeSpan {
 public:
  DateTimeSpan() = default;
  explicit DateTimeSpan(int64_t totalSeconds) : secs_(totalSeconds) {}
  DateTimeSpan(int64_t days, int hours, int minutes, int seconds)
      : secs_(((days * 24 + hours) * 60 + minutes) * 60 + seconds) {}

  int64_t TotalSeconds() const { return secs_; }
  int64_t TotalHours() const { return secs_ / 3600; }
  int64_t Days() const { return secs_ / 86400; }
  // The fields of the span, as a clock shows them.
  int Hours() const { return static_cast<int>((secs_ / 3600) % 24); }
  int Minutes() const { return static_cast<int>((secs_ / 60) % 60); }
  int Seconds() const { return static_cast<int>(secs_ % 60); }
  // "%H:%M:%S" with the hours field (0..23), as the classic span formatting does.
  std::string FormatHms() const;
  // "HH:MM:SS" counting every hour, also past a day.
  std::string FormatTotalHms() const;

  friend bool operator==(DateTimeSpan a, DateTimeSpan b) { return a.secs_ == b.secs_; }

 private:
  int64_t secs_ = 0;
};

class DateTime {
 public:
  enum class Status { Valid, Invalid, Null };

  // Zero: 1899-12-30 00:00:00, valid (the automation date epoch).
  DateTime() = default;
  static DateTime FromLocal(int year, int month, int day, int hour, int minute, int second);
  static DateTime Invalid();
  static DateTime Null();

  Status GetStatus() const { return status_; }
  bool IsValid() const { return status_ == Status::Valid; }

  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;
  // Seconds since 1899-12-30 00:00:00 local.
  int64_t SecondsSinceEpoch() const { return secs_; }
  // Days since the epoch with the time of day as fraction (automation date).
  double AsAutomationDate() const { return static_cast<double>(secs_) / 86400.0; }

  // strftime formatting; "" for a date that is not valid.
  std::string Format(const char* strftimeFormat) const;
  // The user's locale date-only (%x) and time-only (%X) texts.
  std::string LocaleDate() const;
  std::string LocaleTime() const;
  // ISO texts "YYYY-MM-DD" and "HH:MM:SS".
  std::string IsoDate() const;
  std::string IsoTime() const;

  friend DateTimeSpan operator-(const DateTime& a, const DateTime& b) {
    return DateTimeSpan(a.secs_ - b.secs_);
  }
  friend DateTime operator+(DateTime a, DateTimeSpan s) {
    a.secs_ += s.TotalSeconds();
    return a;
  }
  friend DateTime operator-(DateTime a, DateTimeSpan s) {
    a.secs_ -= s.TotalSeconds();
    return a;
  }
  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.status_ == b.status_ && a.secs_ == b.secs_;
  }
  friend bool operator<(const DateTime& a, const DateTime& b) { return a.secs_ < b.secs_; }

 private:
  int64_t secs_ = 0;
  Status status_ = Status::Valid;
};

class IClock {
 public:
  virtual ~IClock() = default;
  // Local wall-clock time, truncated to whole seconds.
  virtual DateTime Now() = 0;
};

class SystemClock final : public IClock {
 public:
  DateTime Now() override;
};

// Sets LC_TIME from the user's environment once, so %x and %X follow the user's locale.
void UseUserTimeLocale();

}  // namespace qen
