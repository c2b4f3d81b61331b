/*
 * Picks the link caption's colour, checking the hot state before visited.
 */
#include "app/site_link.h"

namespace ostrand {

Rgb LinkTextColor(bool hot, bool visited) {
  if (hot)
    return {10, 36, 106};
  if (visited)
    return {128, 0, 0};
  return {0, 0, 255};
}

}  // namespace ostrand
