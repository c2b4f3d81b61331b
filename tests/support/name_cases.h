// Executable names that the end by name takes as the same or as different on
// every system: letters match in either case, and a byte of a double-byte
// GBK character is never read as a letter of its own.
#pragma once

namespace ostrand::testing {

struct NameCase {
  const char* a;
  const char* b;
  bool same;
};

inline constexpr NameCase kNameCases[] = {
    {"Chrome.EXE", "chrome.exe", true},
    {"chrome.exe", "chrome.ex", false},
    {"a-b_1.exe", "A-B_1.EXE", true},
    {"\xD6\xD0\xCE\xC4.exe", "\xD6\xD0\xCE\xC4.EXE", true},  // 中文.exe
    // A GBK trail byte in the ASCII letter range is no letter.
    {"\x81\x40", "\x81\x40", true},
    {"\x81\x41", "\x81\x61", false},
    {"\x81\x5A", "\x81\x7A", false},
    {"@", "`", false},  // neighbours of the letter ranges are not folded
    {"", "", true},
    {"", "a", false},
};

}  // namespace ostrand::testing
