// The built ostrand-cli run end to end, for the suites that
// ostrand_add_cli_run_test (tests/cli/) makes: they name it in OSTRAND_CLI.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/run_command.h"

#ifndef OSTRAND_CLI
#error "OSTRAND_CLI names the built ostrand-cli: make the suite with ostrand_add_cli_run_test"
#endif

namespace ostrand::testing {

// ostrand-cli with `args`, run as RunCommand runs a program but under
// timeout(1), which ends it after `seconds`: a hang then fails its own case
// (timeout's exit status 124) instead of stopping the suite.
inline CommandResult RunCli(std::vector<std::string> args, const CommandOptions& options,
                            int seconds = 60) {
  args.insert(args.begin(), {"/usr/bin/timeout", std::to_string(seconds), OSTRAND_CLI});
  return RunCommand(args, options);
}

inline CommandResult RunCli(std::vector<std::string> args, const std::string& input = "") {
  CommandOptions options;
  options.input = input;
  return RunCli(std::move(args), options);
}

// How many lines `text` holds: its newlines.
inline std::size_t CountLines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace ostrand::testing
