// The times of `ostrand-cli history`: what --since and --until accept, and
// how a recorded time is written out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrand::cli {

// A point in time as Unix seconds from a text of --since or --until: a
// duration back from `now` (ParseDuration: "90s", "15m", "2h", "7d"), or an ISO 8601
// date and time "2026-12-13T08:00:00" (a space for the T, seconds optional, a
// date alone is its midnight), local time unless "Z" or an offset "+08:00"
// follows. nullopt with a one-line message otherwise.
std::optional<std::int64_t> ParseHistoryTime(std::string_view text, std::int64_t now,
                                             std::string& error);

// RFC 3339 in UTC with whole seconds: "2026-12-13T08:00:00Z".
std::string Rfc3339Utc(std::int64_t seconds);

}  // namespace ostrand::cli
