#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include "cli/annotate.h"
#include "cli/commands.h"
#include "cli/database.h"
#include "cli/locations.h"
#include "cli/output.h"
#include "cli/queries.h"
#include "ipdb/in_memory.h"
#include "ipdb/ip_text.h"
#include "ipdb/numbers.h"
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

// The databases as the answers read them, and each location text made ready
// for output once, however many addresses share it.
class Locator {
 public:
  Locator(QqwryInMemory& ipv4, Ipv6Database& ipv6, Output& out, bool raw)
      : ipv4_(ipv4), ipv6_(ipv6), out_(out), raw_(raw) {}

  // The visible location of an IPv4 address, the first byte most significant.
  const std::string& Locate(std::uint32_t address) {
    // A few lookups read only the blocks they touch; a long stream of them
    // is cheaper from a copy in memory of what the reader reaches. Both give
    // the same texts.
    if (++lookups_ == kLookupsBeforeLoading)
      LoadQqwryCopy(ipv4_);
    if (ipv4_.generation != ipv4Generation_) {
      ipv4Texts_.clear();
      ipv4Generation_ = ipv4_.generation;
    }
    return Prepared(ipv4Texts_, LocateIpv4(ipv4_, address), ipv4_.texts);
  }

  // The visible location of an IPv6 address; an IPv4-mapped one is located
  // as the IPv4 address it carries.
  const std::string& Locate(const Ipv6Bytes& address) {
    if (const std::optional<std::uint32_t> ipv4 = MappedIpv4(address))
      return Locate(*ipv4);
    // A note on why the ipdb cannot be had follows the answers before it.
    if (!ipv6_.tried)
      out_.Flush();
    const IpdbInMemory* table = LoadIpv6Database(ipv6_);
    if (table == nullptr)
      return none_;
    return Prepared(ipv6Texts_, LocateIpv6(*table, address), table->texts);
  }

  // The visible location of an address that the finder of --annotate found:
  // IPv6 when it holds a colon, else a.b.c.d by ParseDottedQuad's rule.
  const std::string& Locate(std::string_view address) {
    if (address.find(':') != std::string_view::npos) {
      const std::optional<Ipv6Bytes> ipv6 = ParseIpv6(address);
      return ipv6 ? Locate(*ipv6) : none_;
    }
    const std::optional<std::uint32_t> ipv4 = ParseDottedQuad(address);
    return ipv4 ? Locate(*ipv4) : none_;
  }

 private:
  static constexpr std::size_t kLookupsBeforeLoading = 256;

  // The text of a number, converted for output the first time it is met.
  const std::string& Prepared(std::vector<std::optional<std::string>>& prepared,
                              std::uint32_t number, const std::vector<std::string>& texts) {
    if (number == kNoLocation)
      return none_;
    if (number >= prepared.size())
      prepared.resize(texts.size());
    std::optional<std::string>& text = prepared[number];
    if (!text)
      text = ForTerminal(texts[number], raw_);
    return *text;
  }

  QqwryInMemory& ipv4_;
  Ipv6Database& ipv6_;
  Output& out_;
  bool raw_;
  std::size_t lookups_ = 0;
  std::uint64_t ipv4Generation_ = 0;
  std::vector<std::optional<std::string>> ipv4Texts_;
  std::vector<std::optional<std::string>> ipv6Texts_;
  const std::string none_;
};

// Hands every read of the file (standard input when null) to onData. After
// each read the output is flushed when input is standard input, whose next
// read may wait; from a file it goes in large pieces. `readError` receives
// the reason of a failed read, or stays 0.
template <typename OnData>
bool ForEachRead(std::FILE* file, Output& out, OnData&& onData, int& readError) {
  constexpr std::size_t kRead = 1 << 16;
  std::vector<char> buffer(kRead);
  readError = 0;
  while (true) {
    std::ptrdiff_t got = 0;
    errno = 0;
    if (file == nullptr) {
      got = ReadStandardInput(buffer.data(), buffer.size());
    } else {
      got = static_cast<std::ptrdiff_t>(std::fread(buffer.data(), 1, buffer.size(), file));
      if (got == 0 && std::ferror(file))
        got = -1;
    }
    if (got < 0)
      readError = errno != 0 ? errno : EIO;
    if (got <= 0)
      break;
    onData(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    if (file == nullptr ? !out.Flush() : (out.FlushWhenFull(), out.failed()))
      return false;
  }
  return !out.failed() && readError == 0;
}

// The given text, visible, into the answer.
void Echo(std::string& text, std::string_view given) {
  if (IsPlainAscii(given))
    text.append(given);
  else
    text += GivenText(given);
}

// Names a text that got no location on standard error, after its answer.
void Note(Output& out, std::string_view given, QueryKind kind) {
  const char* note = QueryNote(kind);
  if (note == nullptr)
    return;
  out.Flush();
  std::cerr << "ostrand-cli: " << NoteText(given) << ": " << note << "\n";
}

// One answer: the text as given, a TAB, its location. A text that is no
// address and no name that resolves is answered with the empty text and
// named on standard error.
void AnswerLine(Output& out, std::string_view given, Queries& queries, Locator& locator) {
  if (!given.empty() && given.back() == '\r')
    given.remove_suffix(1);
  std::string& text = out.buffer();
  Echo(text, given);
  text += '\t';
  const Queries::Answer answer = queries.Read(given);
  if (answer.kind == QueryKind::kAddress)
    text += locator.Locate(answer.address.number);
  else if (answer.kind == QueryKind::kIpv6Address)
    text += locator.Locate(answer.ipv6);
  text += '\n';
  Note(out, given, answer.kind);
}

// Cuts what is read into lines for AnswerLine. A line is held up to
// kLineWindow bytes; one that grows longer can be no address and no name,
// and is written back as it comes, holding only its last bytes (an
// unfinished UTF-8 sequence, a CR that may end it).
class LineAnswers {
 public:
  LineAnswers(Output& out, Queries& queries, Locator& locator)
      : out_(out), queries_(queries), locator_(locator) {}

  void Add(std::string_view data) {
    while (!data.empty()) {
      const std::size_t newline = data.find('\n');
      const std::string_view part = data.substr(0, newline);
      if (newline == std::string_view::npos) {
        Hold(part);
        return;
      }
      if (!long_ && held_.empty()) {
        AnswerLine(out_, part, queries_, locator_);  // where it lies, the usual case
      } else if (!long_ && held_.size() + part.size() <= kLineWindow) {
        held_.append(part);
        AnswerLine(out_, held_, queries_, locator_);
        held_.clear();
      } else {
        Hold(part);
        EndLongLine();
      }
      data.remove_prefix(newline + 1);
    }
    out_.FlushWhenFull();
  }

  // The input ended: a last line without its newline is answered too.
  void Finish() {
    if (long_) {
      EndLongLine();
    } else if (!held_.empty()) {
      AnswerLine(out_, held_, queries_, locator_);
      held_.clear();
    }
  }

 private:
  static constexpr std::size_t kLineWindow = 1 << 16;

  void Hold(std::string_view part) {
    held_.append(part);
    if (held_.empty() || (!long_ && held_.size() <= kLineWindow))
      return;
    if (!long_) {
      long_ = true;
      numeric_ = true;
      head_.assign(held_, 0, kHeadBytes);
    }
    // Keep the last byte, and the start of a UTF-8 sequence that may go on.
    std::size_t cut = held_.size() - 1;
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(held_[cut]) & 0xC0) == 0x80; ++back)
      --cut;
    WriteLongPart(std::string_view(held_).substr(0, cut));
    held_.erase(0, cut);
  }

  void EndLongLine() {
    std::string_view rest = held_;
    if (!rest.empty() && rest.back() == '\r')
      rest.remove_suffix(1);
    WriteLongPart(rest);
    out_.buffer() += "\t\n";
    Note(out_, head_, numeric_ ? QueryKind::kNotAnAddress : QueryKind::kNoSuchName);
    held_.clear();
    head_.clear();
    long_ = false;
  }

  void WriteLongPart(std::string_view part) {
    for (const char c : part) {
      if (!(c >= '0' && c <= '9') && c != '.' && c != ':') {
        numeric_ = false;
        break;
      }
    }
    Echo(out_.buffer(), part);
    out_.FlushWhenFull();
  }

  // More than a note shows, so that it shows it was cut.
  static constexpr std::size_t kHeadBytes = 128;
  Output& out_;
  Queries& queries_;
  Locator& locator_;
  std::string held_;
  bool long_ = false;     // part of the line was written already
  bool numeric_ = false;  // the long line had only digits, dots and colons so far
  std::string head_;      // its first bytes, for the note
};

}  // namespace

CLI::App* AddWhereCommand(CLI::App& app, WhereOptions& options) {
  CLI::App* where = app.add_subcommand(
      "where", "Look addresses up in the location database (from standard input when none given)");
  where->add_option("--db", options.db, kDbOptionHelp);
  where->add_option("--db6", options.db6, kDb6OptionHelp);
  where->add_flag("--raw", options.raw, "Write the stored GBK bytes instead of UTF-8");
  where->add_flag("--annotate", options.annotate,
                  "Copy text (the files named, or standard input) with \" [LOCATION]\" after "
                  "every IPv4 address in it");
  where->add_option("ADDRESS", options.addresses,
                    "a.b.c.d, a.b.c.d:port or a host name; with --annotate, files to read (- for "
                    "standard input)");
  return where;
}

int RunWhere(const WhereOptions& options) {
  const DatabaseChoice choice = ChooseDatabase(options.db);
  QqwryInMemory ipv4;
  ipv4.path = choice.path;
  if (!OpenDatabase(choice, ipv4.file, false))
    return kFailure;
  Ipv6Database ipv6;
  ipv6.path = ChooseIpdb(options.db6, choice);
  ipv6.given = !options.db6.empty();
  if (!CheckGivenIpv6Database(ipv6))
    return kFailure;
  IgnoreBrokenPipes();
  Output out;
  Locator locator(ipv4, ipv6, out, options.raw);
  auto finish = [&out](int status) -> int {
    if (!out.Flush() && !out.ReaderWentAway()) {
      std::cerr << "ostrand-cli: cannot write: " << std::strerror(out.error()) << "\n";
      return kFailure;
    }
    return status;
  };

  if (options.annotate) {
    // What the finder takes for an address is one by ParseDottedQuad's or
    // ParseIpv6's rule too.
    auto locate = [&locator](std::string_view address) -> const std::string& {
      return locator.Locate(address);
    };
    // Each source is a text of its own; "-" is standard input.
    auto annotate = [&](std::FILE* file, int& readError) {
      AnnotatedStream stream;
      const bool read = ForEachRead(
          file, out, [&](std::string_view data) { stream.Add(out.buffer(), data, locate); },
          readError);
      stream.Finish(out.buffer(), locate);
      return read;
    };
    int readError = 0;
    if (options.addresses.empty()) {
      annotate(nullptr, readError);
      return finish(kOk);
    }
    int status = kOk;
    for (const std::string& name : options.addresses) {
      std::FILE* file = nullptr;
      if (name != "-") {
        file = std::fopen(name.c_str(), "rb");
        if (file == nullptr) {
          out.Flush();
          std::cerr << "ostrand-cli: cannot read " << GivenText(name) << ": "
                    << std::strerror(errno) << "\n";
          status = kFailure;
          continue;
        }
      }
      annotate(file, readError);
      if (file != nullptr)
        std::fclose(file);
      if (readError != 0) {
        out.Flush();
        std::cerr << "ostrand-cli: cannot read " << GivenText(name) << ": "
                  << std::strerror(readError) << "\n";
        status = kFailure;
      }
      if (out.failed())
        break;
    }
    return finish(status);
  }

  Queries queries;
  if (!options.addresses.empty()) {
    for (const std::string& address : options.addresses)
      AnswerLine(out, address, queries, locator);
    return finish(kOk);
  }
  LineAnswers lines(out, queries, locator);
  int readError = 0;
  ForEachRead(
      nullptr, out, [&](std::string_view data) { lines.Add(data); }, readError);
  lines.Finish();
  return finish(kOk);
}

}  // namespace ostrand::cli
