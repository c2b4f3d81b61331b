/*
 * Registers the `record` subcommand's options with CLI11, which keeps each value as the text given
 * in RecordOptions, and later turns those texts into a RecordPlan. ReadRecordOptions checks
 * --interval, --keep and --max-size in that order, stops at the first value it refuses and writes
 * only that one to standard error. ParseByteSize reads the sizes, and the help texts name the same
 * limits that the checks apply.
 */
#include <CLI/CLI.hpp>

#include <charconv>
#include <iostream>
#include <sstream>

#include "cli/database.h"
#include "cli/durations.h"
#include "cli/output.h"
#include "cli/record.h"

namespace ostrand::cli {

namespace {

// "a whole number of bytes, or of KiB, MiB or GiB with K, M or G after it,
// at least 64K"
std::string SizeFormsText() {
  // kSmallestHistoryBytes >> 10 turns 65536 into 64, so the text says "at least 64K", the floor
  // that ReadValues enforces.
  return "a whole number of bytes, or of KiB, MiB or GiB with K, M or G after it, at least " +
         std::to_string(kSmallestHistoryBytes >> 10) + "K";
}

// 0.1, 1, 86400: as a person writes them.
std::string NumberText(double value) {
  // The stream's default format drops trailing zeros: 0.1 prints as "0.1" and 86400 as "86400".
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

CLI::App* AddRecordCommand(CLI::App& app, RecordOptions& options) {
  CLI::App* record = app.add_subcommand(
      "record",
      "Record the connections that list --family all --protocol all shows into a history file "
      "(SQLite), one row per connection, until interrupted (Linux)");
  record
      ->add_option("--history", options.history,
                   "The history file (default $XDG_STATE_HOME/ostrand/history.sqlite, else "
                   "~/.local/state/ostrand/history.sqlite)")
      ->option_text("PATH");
  record
      ->add_option("--interval", options.interval,
                   "A poll every SECONDS (default " + NumberText(kDefaultIntervalSeconds) +
                       ", from " + NumberText(kShortestIntervalSeconds) + " to " +
                       NumberText(kLongestIntervalSeconds) + ")")
      ->option_text("SECONDS");
  record
      ->add_option("--keep", options.keep,
                   "Delete rows last seen longer ago than DURATION, once an hour (default 30d; " +
                       DurationFormsText() + ")")
      ->option_text("DURATION");
  record
      ->add_option(
          "--max-size", options.maxSize,
          "Delete the oldest rows once the file takes more than BYTES (" + SizeFormsText() + ")")
      ->option_text("BYTES");
  record->add_option("--db", options.db, kDbOptionHelp)->option_text("PATH");
  record->add_option("--db6", options.db6, kDb6OptionHelp)->option_text("PATH");
  return record;
}

// A final K, M or G sets a shift of 10, 20 or 30 and is cut off. The rest must be decimal digits
// only: "64K" gives 64 << 10 = 65536. Lowercase suffixes are not read, so "64k" fails because
// from_chars stops before the 'k'. `bytes` is left untouched on every failure.
bool ParseByteSize(const std::string& text, std::uint64_t& bytes) {
  std::string_view number = text;
  unsigned shift = 0;
  if (!number.empty()) {
    switch (number.back()) {
      case 'K':
        shift = 10;
        break;
      case 'M':
        shift = 20;
        break;
      case 'G':
        shift = 30;
        break;
      default:
        break;
    }
  }
  if (shift != 0)
    number.remove_suffix(1);
  // Refuses empty text, a lone suffix such as "K", and anything whose first character is not a
  // digit, such as a sign or a space.
  if (number.empty() || number.front() < '0' || number.front() > '9')
    return false;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The last test keeps the shift from overflowing. With G, the value may be at most UINT64_MAX >>
  // 30.
  if (ec != std::errc() || end != number.data() + number.size() || value > (UINT64_MAX >> shift))
    return false;
  bytes = value << shift;
  return true;
}

namespace {

// An empty --interval keeps the default. --keep is always parsed, even when it is empty. An empty
// --max-size leaves maxBytes at 0, which means no limit.
bool ReadValues(const RecordOptions& options, RecordPlan& plan, std::string& problem) {
  plan.intervalSeconds = kDefaultIntervalSeconds;
  if (!options.interval.empty() && !ParseIntervalSeconds(options.interval, plan.intervalSeconds)) {
    problem = "--interval \"" + GivenText(options.interval) + "\": the interval is " +
              IntervalFormsText();
    return false;
  }
  if (!ParseDuration(options.keep, plan.keepSeconds)) {
    problem = "--keep \"" + GivenText(options.keep) + "\": a duration is " + DurationFormsText();
    return false;
  }
  plan.maxBytes = 0;
  // A size below 64K gets the same message as one that cannot be read.
  if (!options.maxSize.empty() &&
      (!ParseByteSize(options.maxSize, plan.maxBytes) || plan.maxBytes < kSmallestHistoryBytes)) {
    problem = "--max-size \"" + GivenText(options.maxSize) + "\": a size is " + SizeFormsText();
    return false;
  }
  return true;
}

}  // namespace

bool ReadRecordOptions(const RecordOptions& options, RecordPlan& plan) {
  std::string problem;
  if (ReadValues(options, plan, problem))
    return true;
  std::cerr << "ostrand-cli: " << problem << "\n";
  return false;
}

}  // namespace ostrand::cli
