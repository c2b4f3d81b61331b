/*
 * Turns the text of a --since or --until value into Unix seconds, and writes recorded seconds back
 * out as UTC text. ParseHistoryTime first tries a duration, subtracted from the caller's `now`.
 * Failing that, it walks a fixed-position date with the index `at`, then the optional time of day,
 * then the optional UTC offset; each step moves `at` past what it read. The text is refused unless
 * `at` ends exactly at its end. Ranges are checked only once the shape is known, so a malformed
 * text gets a message about its form rather than its values.
 */
#include "cli/history_time.h"

#include <ctime>

#include "cli/durations.h"

namespace ostrand::cli {

namespace {

// The forms of a time, for the message about one refused.
std::string TimeFormsText() {
  return "a duration back from now (" + DurationFormsText() +
         ") or a date and time as 2026-12-13T08:00:00 (local time), 2026-12-13T08:00:00Z or "
         "2026-12-13T08:00:00+08:00, or a date alone as 2026-12-13";
}

// Exactly `count` decimal digits at `at`, as a number.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size())
    return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
    // At most four digits are read by any caller, so the value stays below 10000 and cannot
    // overflow an int.
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12: in ParseHistoryTime the month's range check comes first in
  // the same condition, and its short-circuit keeps the index inside the table.
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

std::optional<std::int64_t> ParseHistoryTime(std::string_view text, std::int64_t now,
                                             std::string& error) {
  const std::string given = "\"" + std::string(text) + "\"";
  // Because the duration is tried first, a text that ParseDuration accepts never reaches the date
  // parse; the result is that many seconds before now.
  if (std::int64_t duration = 0; ParseDuration(text, duration))
    return now - duration;
  // YYYY-MM-DD, then optionally [T ]HH:MM[:SS], then optionally Z or +HH:MM.
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  // The digit checks short-circuit before the separators are read. Finding the day at positions 8
  // and 9 proves the text is at least ten characters long, so text[4] and text[7] are in range.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') {
    error = given + " is not a time: give " + TimeFormsText();
    return std::nullopt;
  }
  std::size_t at = 10;
  int hour = 0, minute = 0, second = 0;
  // A date alone skips this block with hour, minute and second left at zero, which is its
  // midnight.
  if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
    const auto h = Digits(text, at + 1, 2), m = Digits(text, at + 4, 2);
    if (!h || !m || text[at + 3] != ':') {
      error = given + ": the time of day is HH:MM or HH:MM:SS after the date, as 2026-12-13T08:00";
      return std::nullopt;
    }
    hour = *h;
    minute = *m;
    // Six characters: the separator, HH, ':' and MM, so a full date and time of day leaves `at` at
    // 16.
    at += 6;
    if (at < text.size() && text[at] == ':') {
      const auto s = Digits(text, at + 1, 2);
      if (!s) {
        error = given + ": the seconds are two digits, as 08:00:30";
        return std::nullopt;
      }
      second = *s;
      at += 3;
    }
  }
  std::optional<int> offsetMinutes;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    offsetMinutes = 0;
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const auto h = Digits(text, at + 1, 2), m = Digits(text, at + 4, 2);
    if (!h || !m || text[at + 3] != ':' || *h > 23 || *m > 59) {
      error = given + ": an offset from UTC is +HH:MM or -HH:MM, as +08:00";
      return std::nullopt;
    }
    // The sign applies to the whole offset. Example: -05:30 gives -(5 * 60 + 30) = -330 minutes.
    offsetMinutes = (text[at] == '-' ? -1 : 1) * (*h * 60 + *m);
    at += 6;
  }
  if (at != text.size()) {
    error = given + " is not a time: give " + TimeFormsText();
    return std::nullopt;
  }
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month) ||
      hour > 23 || minute > 59 || second > 59) {
    error = given +
            " is no date and time: the year from 1970, the month 1 to 12, the day one "
            "of that month, hours 0 to 23, minutes and seconds 0 to 59";
    return std::nullopt;
  }
  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm reads the fields as UTC, and subtracting the offset gives the true UTC instant.
  // Example: 08:00 at +08:00 has an offset of 480 minutes, so 28800 seconds are taken off, giving
  // 00:00 UTC.
  if (offsetMinutes)
    return static_cast<std::int64_t>(timegm(&fields)) - std::int64_t{*offsetMinutes} * 60;
  // Local time: the system's rules for its zone (TZ), summer time included.
  fields.tm_isdst = -1;
  const std::time_t local = std::mktime(&fields);
  // mktime normalises fields that name a wall time the clocks skip, so a changed hour or minute
  // shows that the given time never occurred locally; -1 is its failure.
  if (local == static_cast<std::time_t>(-1) || fields.tm_hour != hour || fields.tm_min != minute) {
    error = given + " does not exist in local time (the clocks skip it); give an offset, as " +
            std::string(text.substr(0, at)) + "+08:00";
    return std::nullopt;
  }
  return static_cast<std::int64_t>(local);
}

std::string Rfc3339Utc(std::int64_t seconds) {
  const auto time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  // A time that gmtime_r cannot break into fields gives an empty text.
  if (gmtime_r(&time, &fields) == nullptr)
    return {};
  char text[32];
  // strftime returns the count of characters written, without the terminator, and that count
  // bounds the string built.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return std::string(text, length);
}

}  // namespace ostrand::cli
