// How long operations (reading an ipdb or a dump text, building, checking a
// database) tell their caller how far they are.
#pragma once

#include <cstdint>
#include <functional>

namespace ostrand {

// done out of total units of work, called now and then by long operations.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace ostrand
