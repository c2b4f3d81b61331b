// Lengths of time as the command line takes them: the recorder's --interval
// (decimal seconds, as `list --watch` takes them) and its --keep, and the
// history's spans (a whole number with a unit: 90s, 30m, 2h, 7d).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrand::cli {

inline constexpr double kDefaultIntervalSeconds = 1.0;
inline constexpr double kShortestIntervalSeconds = 0.1;
inline constexpr double kLongestIntervalSeconds = 86400;  // a day

// A decimal number of seconds from kShortestIntervalSeconds to
// kLongestIntervalSeconds, as 0.5 or 2; no sign, no exponent, no unit.
bool ParseIntervalSeconds(std::string_view text, double& seconds);
// What the message about a refused interval says of the valid forms.
std::string IntervalFormsText();

// The longest span a duration may name: a hundred years, far inside every
// clock's range.
inline constexpr std::int64_t kLongestDurationSeconds = std::int64_t{36500} * 86400;

// A whole number of seconds, minutes, hours or days: "90s", "30m", "2h",
// "7d"; at least a second and at most kLongestDurationSeconds.
bool ParseDuration(std::string_view text, std::int64_t& seconds);
// What the message about a refused duration says of the valid forms.
std::string DurationFormsText();

}  // namespace ostrand::cli
