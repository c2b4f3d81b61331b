#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <unordered_map>

#include "cli/annotate.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "ipdb/db_file.h"
#include "ipdb/lookup.h"
#include "ipdb/record_reader.h"
#include "platform/terminal.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// True for a text that needs neither conversion nor escapes: printable
// ASCII without a backslash. Most input is, and it then skips both.
bool IsPlainAscii(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F || b == '\\')
      return false;
  }
  return true;
}

// The database as the answers read it, and each location text made ready for
// output once, however many addresses share it.
class Locator {
 public:
  Locator(DbFile& db, std::string path, bool raw) : db_(db), path_(std::move(path)), raw_(raw) {}

  // The visible location of an address text (GBK), or the empty text.
  // A name that went to the resolver and did not resolve gets the empty
  // text, not the location of 0.0.0.0 that the lookup gives it; `status`,
  // when given, receives the lookup's status.
  const std::string& Locate(std::string_view address, LookupStatus* status = nullptr) {
    // A few lookups read only the blocks they touch; a long stream of them
    // is cheaper from a copy in memory of what the reader reaches. Both give the
    // same texts.
    if (++lookups_ == kLookupsBeforeLoading && OpenDatabaseCopy(path_, content_, db_)) {
      // The copy may be newer than what was read before.
      slots_.assign(slots_.size(), Slot{});
      used_ = 0;
      // The copy stays as it is: its index can be read once.
      index_ = MakeSortedIndex(db_);
    }
    LocationData data;
    if (index_) {
      data = FindLocationData(*index_, address);
    } else {
      address_.assign(address);
      data = FindLocationData(db_, address_);
    }
    if (status != nullptr)
      *status = data.status;
    if (!data.position || data.status == LookupStatus::kNameNotResolved)
      return none_;
    return texts_[TextAt(*data.position)];
  }

 private:
  static constexpr std::size_t kLookupsBeforeLoading = 256;
  DbFile& db_;
  std::string path_;
  bool raw_;
  std::size_t lookups_ = 0;
  DatabaseCopy content_;
  std::optional<SortedIndex> index_;
  std::string address_;
  // The text of the location data at a position, found by the position in an
  // open-addressed table: a search visits few records, and many records
  // share a text, which is read and converted once.
  std::size_t TextAt(std::int32_t position) {
    if (used_ * 2 >= slots_.size())
      Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash(position) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.text == kEmpty) {
        slot = {position, TextIndex(ReadLocationRecord(db_, position))};
        ++used_;
        return slot.text;
      }
      if (slot.position == position)
        return slot.text;
    }
  }
  std::uint32_t TextIndex(const std::string& gbk) {
    auto found = indexes_.find(gbk);
    if (found == indexes_.end()) {
      texts_.push_back(ForTerminal(gbk, raw_));
      found = indexes_.emplace(gbk, static_cast<std::uint32_t>(texts_.size() - 1)).first;
    }
    return found->second;
  }
  static std::size_t Hash(std::int32_t position) {
    return static_cast<std::size_t>(static_cast<std::uint32_t>(position) * 0x9E3779B1u);
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.text == kEmpty)
        continue;
      std::size_t i = Hash(slot.position) & mask;
      while (slots_[i].text != kEmpty)
        i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::int32_t position = 0;
    std::uint32_t text = kEmpty;
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::unordered_map<std::string, std::uint32_t> indexes_;
  std::vector<std::string> texts_;
  const std::string none_;
};

// Calls onLines with every run of whole lines ("\n" included) as they come;
// `more` is false on the last call, which may end without "\n". After each
// read the output is flushed when input is a terminal or a pipe, whose next
// read may wait; from a file it goes in large pieces.
template <typename OnLines>
bool ForEachLines(std::FILE* file, Output& out, OnLines&& onLines) {
  constexpr std::size_t kRead = 1 << 16;
  std::string pending;
  std::vector<char> buffer(kRead);
  while (true) {
    std::ptrdiff_t got = 0;
    if (file == nullptr)
      got = ReadStandardInput(buffer.data(), buffer.size());
    else
      got = static_cast<std::ptrdiff_t>(std::fread(buffer.data(), 1, buffer.size(), file));
    if (got <= 0)
      break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    const std::size_t lastNewline = chunk.rfind('\n');
    if (lastNewline == std::string_view::npos) {
      pending.append(chunk);
      continue;
    }
    if (!pending.empty()) {
      // Only the line that the previous read cut is joined up; the rest of
      // the chunk is answered where it lies.
      const std::size_t firstNewline = chunk.find('\n');
      pending.append(chunk.substr(0, firstNewline + 1));
      onLines(std::string_view(pending));
      pending.clear();
      chunk.remove_prefix(firstNewline + 1);
    }
    const std::size_t end = chunk.rfind('\n') + 1;  // 0 when the joined line was the only one
    if (end > 0)
      onLines(chunk.substr(0, end));
    pending.append(chunk.substr(end));
    if (file == nullptr ? !out.Flush() : (out.FlushWhenFull(), out.failed()))
      return false;
  }
  if (!pending.empty())
    onLines(std::string_view(pending));
  return !out.failed() && (file == nullptr || !std::ferror(file));
}

// One answer: the address as given, a TAB, its location. A name that does
// not resolve is answered with the empty text and named on standard error.
void AnswerLine(Output& out, std::string_view given, bool raw, Locator& locator) {
  if (!given.empty() && given.back() == '\r')
    given.remove_suffix(1);
  LookupStatus status = LookupStatus::kFound;
  std::string& text = out.buffer();
  const bool plain = IsPlainAscii(given);
  text += plain ? std::string(given) : GivenText(given);
  text += '\t';
  text += plain ? locator.Locate(given, &status)
                : locator.Locate(raw ? std::string(given) : Utf8ToGbk(given), &status);
  text += '\n';
  // An empty text (or a bare ":PORT") was no name: it is answered empty, silently.
  const bool named = !given.substr(0, given.find(':')).empty();
  if (status == LookupStatus::kNameNotResolved && named) {
    out.Flush();  // the note follows the answer it explains
    std::cerr << "ostrand-cli: " << GivenText(given) << ": "
              << LookupStatusText(LookupStatus::kNameNotResolved) << "\n";
  }
}

}  // namespace

CLI::App* AddWhereCommand(CLI::App& app, WhereOptions& options) {
  CLI::App* where = app.add_subcommand(
      "where", "Look addresses up in the location database (from standard input when none given)");
  where->add_option("--db", options.db, "Database file (default: QQWry.dat in this directory)");
  where->add_flag("--raw", options.raw, "Write the stored GBK bytes instead of UTF-8");
  where->add_flag("--annotate", options.annotate,
                  "Copy text (the files named, or standard input) with \" [LOCATION]\" after "
                  "every IPv4 address in it");
  where->add_option("ADDRESS", options.addresses,
                    "a.b.c.d, a.b.c.d:port or a host name; with --annotate, files to read");
  return where;
}

int RunWhere(const WhereOptions& options) {
  const std::string path = options.db.empty() ? DefaultDatabasePath() : options.db;
  std::string error;
  DbFile db = OpenFileForReading(path, &error);
  if (!db.IsOpen()) {
    std::cerr << "ostrand-cli: cannot read the location database " << GivenText(path) << ": "
              << GbkToUtf8(error) << "\n";
    return kFailure;
  }
  unsigned char header[8];
  if (ReadFileBytes(db, header, 8) < 8) {
    std::cerr << "ostrand-cli: " << GivenText(path)
              << " is not a location database: it is shorter than its 8-byte header\n";
    return kFailure;
  }
  IgnoreBrokenPipes();
  Locator locator(db, path, options.raw);
  Output out;
  auto finish = [&out](int status) -> int {
    if (!out.Flush() && !out.ReaderWentAway()) {
      std::cerr << "ostrand-cli: cannot write: " << std::strerror(out.error()) << "\n";
      return kFailure;
    }
    return status;
  };

  if (options.annotate) {
    auto annotate = [&](std::string_view lines) {
      AppendAnnotated(out.buffer(), lines, [&](std::string_view address) -> const std::string& {
        return locator.Locate(address);
      });
    };
    if (options.addresses.empty()) {
      ForEachLines(nullptr, out, annotate);
      return finish(kOk);
    }
    int status = kOk;
    for (const std::string& name : options.addresses) {
      std::FILE* file = std::fopen(name.c_str(), "rb");
      if (file == nullptr) {
        out.Flush();
        std::cerr << "ostrand-cli: cannot read " << GivenText(name) << ": " << std::strerror(errno)
                  << "\n";
        status = kFailure;
        continue;
      }
      const bool read = ForEachLines(file, out, annotate);
      const bool readError = std::ferror(file) != 0;
      std::fclose(file);
      if (!read && readError) {
        out.Flush();
        std::cerr << "ostrand-cli: cannot read " << GivenText(name) << "\n";
        status = kFailure;
      }
      if (out.failed())
        break;
    }
    return finish(status);
  }

  if (!options.addresses.empty()) {
    for (const std::string& address : options.addresses)
      AnswerLine(out, address, options.raw, locator);
    return finish(kOk);
  }
  ForEachLines(nullptr, out, [&](std::string_view lines) {
    std::size_t at = 0;
    while (at < lines.size()) {
      std::size_t end = lines.find('\n', at);
      if (end == std::string_view::npos)
        end = lines.size();
      AnswerLine(out, lines.substr(at, end - at), options.raw, locator);
      at = end + 1;
    }
    out.FlushWhenFull();
  });
  return finish(kOk);
}

}  // namespace ostrand::cli
