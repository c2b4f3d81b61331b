// ostrand-cli db: build, inspect, check and dump location databases.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <unordered_map>

#include "cli/commands.h"
#include "cli/data_terms.h"
#include "cli/database.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "ipdb/db_file.h"
#include "ipdb/in_memory.h"
#include "ipdb/inspect.h"
#include "ipdb/ipdb_reader.h"
#include "ipdb/lookup.h"
#include "ipdb/numbers.h"
#include "ipdb/qqwry_writer.h"
#include "ipdb/tsv_reader.h"
#include "ipdb/verify.h"
#include "platform/data_paths.h"
#include "platform/host.h"
#include "platform/replace.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// Prefixes every message this file writes to stderr.
constexpr const char* kProgram = "ostrand-cli";

// The database a command reads: --db's, else the search's; the empty text
// after saying that the search found none.
std::string DatabasePath(const DbOptions& options, DatabaseChoice* chosen = nullptr) {
  // When the path comes back empty, the message is written here, so each caller only has to return
  // kFailure.
  DatabaseChoice choice = ChooseDatabase(options.db);
  if (choice.path.empty())
    std::cerr << NoDatabaseMessage(choice, "");
  // The path is copied before the choice is moved out below.
  std::string path = choice.path;
  if (chosen != nullptr)
    *chosen = std::move(choice);
  return path;
}

// Reads a whole file named on the command line, or says why it cannot.
bool ReadInput(const std::string& path, std::string& content) {
  std::string error;
  if (ReadWholeFile(path, content, &error))
    return true;
  std::cerr << kProgram << ": cannot read " << GivenText(path) << ": " << ForTerminal(error, false)
            << "\n";
  return false;
}

// What the reader can reach of a database named on the command line, or
// says why it cannot be had.
bool ReadDatabase(const std::string& path, DatabaseCopy& copy) {
  std::string error;
  if (CopyDatabase(path, copy, &error))
    return true;
  std::cerr << kProgram << ": cannot read " << GivenText(path) << ": " << ForTerminal(error, false)
            << "\n";
  return false;
}

// "2026-09-16T02:52:35Z" of seconds since 1970.
std::string Rfc3339Utc(std::int64_t seconds) {
  using namespace std::chrono;
  // sys_seconds counts from 1970, so the input converts directly. floor puts a time before 1970 on
  // the right day: -1 gives 1969-12-31 and a remainder of 86399, so "1969-12-31T23:59:59Z".
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> clock(time - day);
  // snprintf truncates rather than overruns if a far year prints more digits.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()));
  return text;
}

// What db info says of the ipdb for IPv6 addresses: its build time and how
// much of each family it locates. False when one given with --db6 cannot be
// read; one that was only looked for beside the database is reported as
// missing or unusable.
struct IpdbInfo {
  // The ipdb tried, whether it was named by --db6 or chosen beside the database.
  std::string path;
  std::string problem;  // empty when read
  // Filled only when problem is empty; its build and coverage feed RunInfo.
  IpdbInMemory table;
};

bool ReadIpdbInfo(const DbOptions& options, const std::string& database, IpdbInfo& info) {
  // ChooseIpdb takes the database as a DatabaseChoice, so one is built holding only its path.
  DatabaseChoice chosen;
  chosen.path = database;
  info.path = ChooseIpdb(options.db6, chosen);
  std::string content;
  std::string error;
  // Without --db6, a missing file is no error: info shows "none found" and carries on.
  if (options.db6.empty() && !IsRegularFile(info.path)) {
    info.problem = "none found";
    return true;
  }
  if (!ReadWholeFile(info.path, content, &error)) {
    info.problem = "cannot be read: " + ForTerminal(error, false);
  } else if (!LoadIpdb(content, info.table, error, true)) {
    info.problem = "not a usable ipdb file: " + error;
  }
  // A problem with an ipdb that was only looked for stays in the report. With --db6 given, it
  // fails the command after saying why.
  if (!info.problem.empty() && !options.db6.empty()) {
    std::cerr << kProgram << ": " << GivenText(info.path) << " " << info.problem << "\n";
    return false;
  }
  return true;
}

int RunInfo(const DbOptions& options) {
  DatabaseChoice choice;
  // The choice is kept so that the places searched can be listed below.
  const std::string path = DatabasePath(options, &choice);
  if (path.empty())
    return kFailure;
  if (options.pathOnly) {
    // For scripts (the menu's launcher): the path as it is, nothing else.
    Output out;
    out.Put(path + "\n");
    return out.Finish() ? kOk : kFailure;
  }
  DatabaseCopy content;
  if (!ReadDatabase(path, content))
    return kFailure;
  const DatabaseInfo info = ReadDatabaseInfo(content.View(), content.fileSize);
  if (!info.ok) {
    // info.error completes the sentence "<path> is ...".
    std::cerr << kProgram << ": " << GivenText(path) << " is " << info.error << "\n";
    return kFailure;
  }
  // The edition is stored as GBK, and both output forms show it as UTF-8.
  const std::string edition = GbkToUtf8(info.edition);
  IpdbInfo ipdb;
  // Read before anything is put to Output, so a failing --db6 leaves standard output empty.
  if (!ReadIpdbInfo(options, path, ipdb))
    return kFailure;
  const IpdbCoverage& coverage = ipdb.table.coverage;
  Output out;
  // In JSON a missing date or build is null; the text form writes "unknown" instead.
  if (options.format == "json") {
    nlohmann::json ipdbJson = {{"path", ipdb.path}};
    if (!ipdb.problem.empty()) {
      ipdbJson["problem"] = ipdb.problem;
    } else {
      ipdbJson["build"] =
          ipdb.table.build ? nlohmann::json(Rfc3339Utc(*ipdb.table.build)) : nlohmann::json();
      ipdbJson["ipv4_addresses"] = coverage.ipv4Addresses;
      ipdbJson["ipv4_prefixes"] = coverage.ipv4Prefixes;
      ipdbJson["ipv6_prefixes"] = coverage.ipv6Prefixes;
      ipdbJson["ipv6_ranges"] = coverage.ipv6Ranges;
    }
    nlohmann::json j = {{"path", path},
                        {"size", info.size},
                        {"records", info.records},
                        {"edition", edition},
                        {"date", info.date.empty() ? nlohmann::json() : nlohmann::json(info.date)},
                        {"searched", choice.searched},
                        {"ipdb", ipdbJson},
                        {"terms", kDataTerms}};
    // Indent 2, non-ASCII kept as UTF-8 rather than escaped, and invalid UTF-8 replaced with
    // U+FFFD instead of making dump throw.
    out.Put(VisibleJson(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
    out.Put("\n");
  } else {
    out.Put("path: " + GivenText(path) + "\n");
    // Printed only when there is a list of places searched; the entry at choice.chosen is starred.
    if (!choice.searched.empty()) {
      out.Put("searched (* the one read):\n");
      for (std::size_t i = 0; i < choice.searched.size(); ++i)
        out.Put((i == choice.chosen ? "  * " : "    ") + GivenText(choice.searched[i]) + "\n");
    }
    out.Put("size: " + std::to_string(info.size) + " bytes\n");
    out.Put("records: " + std::to_string(info.records) + "\n");
    out.Put("edition: " + GivenText(edition) + "\n");
    out.Put("date: " + (info.date.empty() ? std::string("unknown") : info.date) + "\n");
    out.Put("ipdb: " + GivenText(ipdb.path) + (ipdb.problem.empty() ? "" : ": " + ipdb.problem) +
            "\n");
    if (ipdb.problem.empty()) {
      out.Put("ipdb build: " +
              (ipdb.table.build ? Rfc3339Utc(*ipdb.table.build) : std::string("unknown")) + "\n");
      char share[16];
      // The share of the 2^32 IPv4 addresses. For example, 1073741824 located addresses print as
      // 25.0.
      std::snprintf(share, sizeof share, "%.1f",
                    100.0 * double(coverage.ipv4Addresses) / 4294967296.0);
      out.Put("ipdb IPv4: " + std::to_string(coverage.ipv4Addresses) + " addresses located (" +
              share + "%), " + std::to_string(coverage.ipv4Prefixes) + " prefixes\n");
      out.Put("ipdb IPv6: " + std::to_string(coverage.ipv6Prefixes) + " prefixes located, " +
              std::to_string(coverage.ipv6Ranges) + " ranges\n");
    }
    // Each line after the first is indented by seven spaces, the width of "terms: ". For example,
    // "a\nb" becomes "a\n       b". The next search starts inside the inserted spaces, which hold
    // no newline.
    std::string terms = kDataTerms;
    for (std::size_t at = terms.find('\n'); at != std::string::npos; at = terms.find('\n', at + 1))
      terms.insert(at + 1, "       ");
    out.Put("terms: " + terms + "\n");
  }
  // Finish failing, such as a failed write, turns into kFailure.
  return out.Finish() ? kOk : kFailure;
}

int RunVerify(const DbOptions& options) {
  const std::string path = DatabasePath(options);
  if (path.empty())
    return kFailure;
  DatabaseCopy content;
  if (!ReadDatabase(path, content))
    return kFailure;
  // The check is done as the "checking" stage, and Done is called before any report line is put.
  Progress progress("db verify");
  const VerifyReport report =
      VerifyDatabase(content.View(), content.fileSize, progress.Stage("checking"));
  progress.Done();
  const bool sound = report.Sound();
  Output out;
  out.Put(GivenText(path) + ": " + (sound ? "sound" : "damaged") + " (" +
          std::to_string(report.fileSize) + " bytes, " + std::to_string(report.header.count) +
          " index records)\n");
  for (const std::string& problem : report.header.problems)
    out.Put("  header: " + problem + "\n");
  // Kind 0 is skipped; each other kind with a nonzero count gets one line with its count and its
  // kept positions.
  for (std::size_t kind = 1; kind < kDamageKinds; ++kind) {
    const DamageFound& found = report.damages[kind];
    if (found.count == 0)
      continue;
    std::string line = "  " + std::string(DamageText(static_cast<Damage>(kind))) + ": " +
                       std::to_string(found.count) + ", at";
    for (std::size_t i = 0; i < found.positions.size(); ++i)
      line += (i > 0 ? ", " : " ") + std::to_string(found.positions[i]);
    // positions may hold fewer entries than count. With a count of 5 and 3 positions kept, the
    // line ends "at 10, 20, 30, ...".
    if (found.count > found.positions.size())
      line += ", ...";
    out.Put(line + "\n");
  }
  const int written = out.Finish() ? kOk : kFailure;
  // A damaged file exits with kFailure even when its report was written; a sound one fails only if
  // output failed.
  return sound ? written : kFailure;
}

int RunDump(const DbOptions& options) {
  const std::string path = DatabasePath(options);
  if (path.empty())
    return kFailure;
  DatabaseCopy content;
  if (!ReadDatabase(path, content))
    return kFailure;
  Output out;
  Progress progress("db dump");
  // Texts are shared by many ranges: each is converted and escaped once,
  // and the pair of them once for all records that redirect to it. What is
  // kept is bounded: a file may hold millions of pairs of one long text.
  constexpr std::size_t kKeptBytes = 64 << 20;
  std::size_t shownBytes = 0;
  std::size_t pairBytes = 0;
  std::unordered_map<std::string, std::string> shown;
  auto text = [&](const std::string& gbk) -> const std::string& {
    auto found = shown.find(gbk);
    if (found == shown.end()) {
      // When the cache is over the bound, it is emptied whole before the next insert, and counting
      // starts again. The returned reference holds only until the next call that clears.
      if (shownBytes > kKeptBytes) {
        shown.clear();
        shownBytes = 0;
      }
      found = shown.emplace(gbk, ForTerminal(gbk, options.raw)).first;
      // An estimate: the size of the map entry, plus the characters of the GBK key and of the
      // shown text.
      shownBytes += sizeof *found + found->first.size() + found->second.size();
    }
    return found->second;
  };
  auto pair = [&](const LocationTexts& texts) {
    // One text at a time: making the second may drop the first from `shown`.
    std::string both = "\t";
    both += text(texts.country);
    both += '\t';
    both += text(texts.area);
    both += '\n';
    return both;
  };
  // Keyed by sharedAt, so every range that redirects to the same place reuses one built tail.
  std::unordered_map<std::int64_t, std::string> pairs;
  shown.reserve(1 << 18);
  pairs.reserve(1 << 18);
  std::string line;
  std::string error;
  const bool read = ForEachRange(
      content.View(), content.fileSize,
      [&](const StoredRange& range) {
        line.clear();
        AppendDottedQuad(line, range.start);
        line += '\t';
        AppendDottedQuad(line, range.end);
        // A negative sharedAt means the texts are not shared, and the tail is built for this range
        // alone.
        if (range.sharedAt >= 0) {
          auto found = pairs.find(range.sharedAt);
          if (found == pairs.end()) {
            if (pairBytes > kKeptBytes) {
              pairs.clear();
              pairBytes = 0;
            }
            // pair returns by value, so the entry keeps its own copy even if building it cleared
            // `shown`.
            found = pairs.emplace(range.sharedAt, pair(*range.texts)).first;
            pairBytes += sizeof *found + found->second.size();
          }
          line += found->second;
        } else {
          line += pair(*range.texts);
        }
        out.Put(line);
        // The result tells ForEachRange whether to go on; it turns false once writing has failed.
        return !out.failed();
      },
      error, progress.Stage("dumping"));
  progress.Done();
  if (!read) {
    std::cerr << kProgram << ": " << GivenText(path) << " is " << error << "\n";
    return kFailure;
  }
  return out.Finish() ? kOk : kFailure;
}

int RunBuild(const DbOptions& options) {
  // Both empty or both given is refused. The parser's excludes catches both given, but not
  // neither.
  if (options.fromIpdb.empty() == options.fromTsv.empty()) {
    std::cerr << kProgram << ": db build needs exactly one of --from-ipdb and --from-tsv\n";
    return kUsage;
  }
  const bool fromIpdb = !options.fromIpdb.empty();
  const std::string& input = fromIpdb ? options.fromIpdb : options.fromTsv;
  std::string content;
  // Only the ipdb is read whole; the TSV is read by block from its path.
  if (fromIpdb && !ReadInput(input, content))
    return kFailure;
  Progress progress("db build");
  LocationTable table;
  std::size_t replaced = 0;
  if (fromIpdb) {
    IpdbTable read = ReadIpdb(content, progress.Stage("reading the ipdb file"));
    progress.Done();
    if (!read.ok) {
      std::cerr << kProgram << ": " << GivenText(input) << " cannot be used: " << read.error
                << "; nothing was written\n";
      return kFailure;
    }
    table = std::move(read.table);
    // The count of characters written as "?"; the warning about them waits until the file is
    // written.
    replaced = read.replaced;
  } else {
    // Read a block at a time: the ranges, not the text, stay in memory.
    TsvTable read;
    std::string error;
    const bool opened = ReadRangesTsvFile(input, read, error, progress.Stage("reading the ranges"));
    progress.Done();
    if (!opened) {
      std::cerr << kProgram << ": cannot read " << GivenText(input) << ": "
                << ForTerminal(error, false) << "\n";
      return kFailure;
    }
    if (!read.ok) {
      for (const std::string& e : read.errors)
        std::cerr << kProgram << ": " << GivenText(input) << ": " << e << "\n";
      // errors holds only some of the bad lines. With 25 bad lines and 10 messages, this adds "and
      // 15 more bad lines".
      if (read.badLines > read.errors.size())
        std::cerr << kProgram << ": " << GivenText(input) << ": and "
                  << read.badLines - read.errors.size() << " more bad lines\n";
      std::cerr << kProgram << ": nothing was written\n";
      return kFailure;
    }
    table = std::move(read.table);
    replaced = read.replaced;
  }
  // Releases the ipdb bytes before the database is built, so input and output are not held at
  // once.
  content = std::string();

  // kOffsetLimit bounds how many bytes of records and texts the build may place.
  const BuildResult built = BuildDatabase(table, kOffsetLimit, progress.Stage("writing"));
  progress.Done();
  if (!built.ok) {
    std::cerr << kProgram << ": " << built.error << "; nothing was written\n";
    return kFailure;
  }
  // What is written must read back whole: a last check before the file
  // replaces anything.
  if (!VerifyDatabase(built.bytes).Sound()) {
    std::cerr << kProgram << ": the database built does not pass db verify; nothing was written\n";
    return kFailure;
  }
  std::string error;
  std::string note;
  // The target is replaced only after the build and the check have passed, so on any failure the
  // old file stays.
  if (!ReplaceFileContents(options.output, built.bytes, error, &note)) {
    std::cerr << kProgram << ": " << GivenText(error) << "; nothing was written\n";
    return kFailure;
  }
  if (!note.empty())
    std::cerr << kProgram << ": note: " << GivenText(note) << "\n";
  // The warning follows the write, since the replaced characters did not stop the build.
  if (replaced > 0)
    std::cerr << kProgram << ": warning: " << replaced
              << " characters that GBK lacks were written as \"?\"\n";
  std::cout << "wrote " << GivenText(options.output) << ": " << built.ranges << " ranges, "
            << built.distinctTexts << " texts, " << built.bytes.size()
            << " bytes (records and texts " << built.dataBytes << " of the " << kOffsetLimit
            << " that offsets reach)\n";
  return kOk;
}

}  // namespace

CLI::App* AddDbCommand(CLI::App& app, DbOptions& options) {
  CLI::App* db = app.add_subcommand("db", "Build, inspect, check and dump location databases");
  // Exactly one of info, verify, dump, build or update must follow "db".
  db->require_subcommand(1);
  const std::string dbHelp = kDbOptionHelp;

  CLI::App* info = db->add_subcommand(
      "info", "Size, index records and edition of a database, and the places searched for it");
  info->add_option("--db", options.db, dbHelp);
  info->add_option("--db6", options.db6, kDb6OptionHelp);
  info->add_flag("--path", options.pathOnly,
                 "Print only the path of the database that would be read (exit 1: none found)");
  // Any format other than text or json is refused during parsing.
  info->add_option("--format", options.format, "text or json")
      ->check(CLI::IsMember({"text", "json"}));
  // Each callback records which subcommand was parsed, and RunDb dispatches on that name. options
  // is captured by reference, so it must outlive parsing.
  info->callback([&options] { options.command = "info"; });

  CLI::App* verify = db->add_subcommand(
      "verify", "Check the whole file as the reader meets it; exit 1 and report damage");
  verify->add_option("--db", options.db, dbHelp);
  verify->callback([&options] { options.command = "verify"; });

  CLI::App* dump = db->add_subcommand(
      "dump", "Every range: start, end, country and area text, TAB-separated, one a line");
  dump->add_option("--db", options.db, dbHelp);
  dump->add_flag("--raw", options.raw, "Write the stored GBK bytes instead of UTF-8");
  dump->callback([&options] { options.command = "dump"; });

  CLI::App* build = db->add_subcommand("build", "Write a QQWry.dat from an ipdb file or a dump");
  auto* ipdb = build->add_option("--from-ipdb", options.fromIpdb, "An IPIP.net ipdb file");
  auto* tsv = build->add_option("--from-tsv", options.fromTsv, "Ranges as db dump writes them");
  // Giving both options is refused during parsing; RunBuild also refuses when neither is given.
  ipdb->excludes(tsv);
  build->add_option("-o,--output", options.output, "The database to write")->required();
  build->callback([&options] { options.command = "build"; });
  // Adds "update", which RunDb hands to RunUpdate with options.update.
  AddUpdateCommand(*db, options);
  return db;
}

int RunDb(const DbOptions& options) {
  // Set up once, before any subcommand writes.
  IgnoreBrokenPipes();
  if (options.command == "info")
    return RunInfo(options);
  if (options.command == "verify")
    return RunVerify(options);
  if (options.command == "dump")
    return RunDump(options);
  if (options.command == "build")
    return RunBuild(options);
  if (options.command == "update")
    return RunUpdate(options.update);
  // A command this file does not know is treated as a usage error.
  return kUsage;
}

}  // namespace ostrand::cli
