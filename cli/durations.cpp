/*
 * Checks command-line texts for lengths of time and turns them into seconds. Intervals are plain
 * decimals, and durations are a whole number followed by a unit letter. Each parser is paired with
 * a text that names its accepted forms, for the message shown when a value is refused.
 */
#include "cli/durations.h"

#include <charconv>
#include <sstream>

namespace ostrand::cli {

bool ParseIntervalSeconds(std::string_view text, double& seconds) {
  std::size_t digits = 0, dots = 0;
  // Counting digits and dots rejects signs, exponents, spaces and units before from_chars sees
  // them. For example, "1e3" has 2 digits and 0 dots against 3 characters, so it is refused.
  for (char c : text) {
    digits += c >= '0' && c <= '9';
    dots += c == '.';
  }
  // Twelve characters hold every number of the range with room for
  // fractions; a longer text is no interval anybody means.
  if (digits == 0 || digits + dots != text.size() || dots > 1 || text.size() > 12)
    return false;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return false;
  if (value < kShortestIntervalSeconds || value > kLongestIntervalSeconds)
    return false;
  seconds = value;
  return true;
}

std::string IntervalFormsText() {
  std::ostringstream text;
  text << "a number of seconds, " << kShortestIntervalSeconds << " or more and at most "
       << kLongestIntervalSeconds << " (a day), as 0.5 or 2";
  return text.str();
}

bool ParseDuration(std::string_view text, std::int64_t& seconds) {
  // Two characters is the shortest form, one digit plus the unit.
  if (text.size() < 2 || text.size() > 16)
    return false;
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return false;
  }
  const std::string_view number = text.substr(0, text.size() - 1);
  if (number.front() < '0' || number.front() > '9')
    return false;  // from_chars would take a minus sign
  std::int64_t count = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
  // Comparing count with the limit divided by unit keeps count * unit from passing
  // kLongestDurationSeconds or overflowing. "36500d" gives 3153600000 and is taken; "36501d" is
  // refused.
  if (ec != std::errc() || end != number.data() + number.size() || count < 1 ||
      count > kLongestDurationSeconds / unit)
    return false;
  seconds = count * unit;
  return true;
}

std::string DurationFormsText() {
  return "a whole number with s, m, h or d after it (seconds, minutes, hours, days), as 90s, "
         "30m, 2h or 7d, at most " +
         std::to_string(kLongestDurationSeconds / 86400) + "d";
}

}  // namespace ostrand::cli
