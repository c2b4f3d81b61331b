// ostrand-cli on files made to cost memory: a sparse file of 100 GB, a
// database padded to that size or with its index far beyond its records, an
// ipdb whose leaves each read a different long stretch of one run of letters,
// an ipdb with megabytes of "[" as metadata, and ranges that cannot fit in a
// database. Each run has a 512 MiB address space and must end with an answer
// or exit 1 and a message, never a signal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/ipdb_writer.h"
#include "tests/support/qqwry_writer.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::CountLines;
using testing::Ip;
using testing::QqwryWriter;

constexpr std::uint64_t kLimit = std::uint64_t{512} << 20;
constexpr std::uintmax_t kHuge = std::uintmax_t{100} << 30;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// AddressSanitizer cannot start in a small address space: it gets the same
// bound as a largest allocation instead.
CommandResult Cli(std::vector<std::string> args) {
  testing::CommandOptions options;
  if (kSanitized) {
    const char* given = std::getenv("ASAN_OPTIONS");
    options.environment.push_back(std::string("ASAN_OPTIONS=") + (given ? given : "") +
                                  ":allocator_may_return_null=1:max_allocation_size_mb=512");
  } else {
    options.addressSpaceLimit = kLimit;
  }
  return testing::RunCli(std::move(args), options, 120);
}

class MemoryTest : public testing::TempDirTest {
 protected:
  // Grows a file to 100 GB without writing; false where the file system
  // would store the zeros.
  bool MakeSparse(const std::string& path) {
    fs::resize_file(path, kHuge);
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_blocks) * 512 < kHuge;
  }
};

// 1.2.3.x answers ONE, everything else is a gap.
std::string SmallDatabase() {
  QqwryWriter w;
  w.Range(Ip(1, 2, 3, 0), w.DirectRecord(Ip(1, 2, 3, 255), "ONE", "AREA"));
  w.Range(Ip(9, 0, 0, 0), w.DirectRecord(Ip(9, 0, 0, 0), "NINE", ""));
  return w.Finish();
}

// The same database with its index moved 1 GiB on: the reader reaches it
// through the header's 4-byte offsets, the copy cannot hold the space between.
std::string FarIndexDatabase(std::string db, std::uint32_t at) {
  const auto le = [&](int from) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<unsigned char>(db[from + i]);
    return v;
  };
  const std::uint32_t first = le(0);
  const std::uint32_t last = le(4);
  std::string index = db.substr(first);
  db.resize(first);
  db.replace(0, 8, testing::Le32(at) + testing::Le32(at + (last - first)));
  db.resize(at, '\0');
  return db + index;
}

TEST_F(MemoryTest, HugeAndHostileFilesEndWithAnAnswerOrAMessage) {
  const std::string sparse = Write("sparse.dat", "");
  if (!MakeSparse(sparse))
    GTEST_SKIP() << "the file system here stores no sparse files";
  const std::string padded = Write("padded.dat", SmallDatabase());
  ASSERT_TRUE(MakeSparse(padded));
  const std::string farIndex =
      Write("far.dat", FarIndexDatabase(SmallDatabase(), (1u << 30) + 123));

  // Every leaf reads a different 20 KB of one run of letters: a "P" and
  // the letter after it are a record's length of 0x5041 to 0x505A bytes.
  testing::IpdbWriter letters({"country_name"}, {{"CN", 0}});
  constexpr int kDepth = 14;
  std::string run;
  std::uint32_t random = 1;
  for (int i = 0; i < 2 * (1 << kDepth) + 0x5060; ++i) {
    random = random * 1103515245u + 12345u;
    run += i % 2 == 0 ? 'P' : static_cast<char>('A' + (random >> 16) % 26);
  }
  letters.Tail(run);
  for (std::uint32_t k = 0; k < (1u << kDepth); ++k)
    letters.LeafInto(k << (32 - kDepth), kDepth, 2 * k);
  const std::string lettersPath = Write("letters.ipdb", letters.Finish());

  // Metadata of 8 MiB of "[", which parse into ever deeper arrays.
  const std::uint32_t brackets = 8u << 20;
  const std::string bracketsPath =
      Write("brackets.ipdb", std::string{static_cast<char>(brackets >> 24),
                                         static_cast<char>(brackets >> 16), '\0', '\0'} +
                                 std::string(brackets, '[') + std::string(64, '\0'));

  // A million ranges of a million different 100-byte texts: no database
  // holds them.
  std::string tsv;
  tsv.reserve(130u << 20);
  for (std::uint32_t i = 0; i < 1000000; ++i) {
    const std::string a = std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                          std::to_string(i & 255) + ".0";
    std::string text(100, 'a' + i % 26);
    text.replace(0, std::to_string(i).size(), std::to_string(i));
    tsv += a + "\t" + a + "\t" + text + "\t\n";
  }
  const std::string tsvPath = Write("many.tsv", tsv);
  tsv = std::string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* in;  // expected in the message (standard error), or in the output when it succeeds
  };
  const std::vector<Case> cases = {
      {"sparse info", {"db", "info", "--db", sparse}, 1, "not a location database"},
      {"sparse verify", {"db", "verify", "--db", sparse}, 1, ""},
      {"sparse dump", {"db", "dump", "--db", sparse}, 1, "not a location database"},
      {"sparse tsv", {"db", "build", "--from-tsv", sparse, "-o", Path("o.dat")}, 1, "sparse.dat"},
      {"padded info", {"db", "info", "--db", padded}, 0, "size: 107374182400 bytes"},
      {"padded verify", {"db", "verify", "--db", padded}, 0, ": sound ("},
      {"padded dump", {"db", "dump", "--db", padded}, 0, "1.2.3.0\t1.2.3.255\tONE\tAREA"},
      {"letters",
       {"db", "build", "--from-ipdb", lettersPath, "-o", Path("o.dat")},
       1,
       "bytes that 3-byte offsets reach"},
      {"brackets",
       {"db", "build", "--from-ipdb", bracketsPath, "-o", Path("o.dat")},
       1,
       "its metadata (8388608 bytes) are larger"},
      {"ranges",
       {"db", "build", "--from-tsv", tsvPath, "-o", Path("o.dat")},
       1,
       "reading stopped here"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Cli(c.args);
    EXPECT_EQ(r.signal, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.exitStatus, c.status) << c.name << ": " << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.in), std::string::npos) << c.name << ": " << r.out;
    } else {
      // One line, or a bad line and "nothing was written".
      EXPECT_GE(CountLines(r.err), c.name == std::string("sparse verify") ? 0u : 1u) << c.name;
      EXPECT_LE(CountLines(r.err), 2u) << c.name << ": " << r.err;
      EXPECT_NE(r.err.find(c.in), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("o.dat"))) << c.name;
  }

  // where loads its database after 256 lookups: every address is answered
  // from a file of any size, from the copy or, where none can be made, in
  // place.
  std::vector<std::string> where = {"where", "--db", ""};
  for (int i = 0; i < 300; ++i)
    where.push_back("1.2.3." + std::to_string(i % 256));
  for (const std::string& db : {sparse, padded, farIndex}) {
    where[2] = db;
    const CommandResult r = Cli(where);
    EXPECT_EQ(r.signal, 0) << db << ": " << r.err;
    EXPECT_EQ(r.exitStatus, 0) << db << ": " << r.err;
    EXPECT_EQ(CountLines(r.out), 300u) << db;
    const std::string answer = db == sparse ? "\t\n" : "\tONE AREA\n";
    std::size_t answered = 0;
    for (std::size_t at = 0; (at = r.out.find(answer, at)) != std::string::npos; at += 1)
      ++answered;
    EXPECT_EQ(answered, 300u) << db << ": " << r.out.substr(0, 200);
  }
}

}  // namespace
}  // namespace ostrand
