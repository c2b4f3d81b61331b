// The part of SiteLink that does not depend on a window system: its colour in
// each state.
#pragma once

namespace ostrand {

struct Rgb {
  unsigned char r = 0;
  unsigned char g = 0;
  unsigned char b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The pointer over the link wins over the visited state.
Rgb LinkTextColor(bool hot, bool visited);

}  // namespace ostrand
