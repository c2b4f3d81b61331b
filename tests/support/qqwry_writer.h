// The database writer of ipdb/, under the names the suites use, and the
// small sample database several suites share.
#pragma once

#include <cstdint>
#include <string>

#include "ipdb/qqwry_writer.h"

namespace ostrand::testing {

using ostrand::Le24;
using ostrand::Le32;
using ostrand::QqwryWriter;

std::uint32_t Ip(int a, int b, int c, int d);

// A small database with gaps and every record layout, used across suites:
// see the definition for the ranges it holds.
std::string SampleDatabase();

}  // namespace ostrand::testing
