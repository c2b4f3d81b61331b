// Where the command line looks for the location database: the orders built
// from the environment's values, and the first regular file among them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/database.h"
#include "platform/data_paths.h"
#include "platform/fake/fake_host.h"
#include "platform/generic/data_paths.h"

namespace ostrand {
namespace {

using generic::WindowsValues;
using generic::XdgValues;
using Paths = std::vector<std::string>;

// An empty optional means the variable is not set at all. Several cases instead set a variable to
// the empty string, which must be treated the same way for XDG_DATA_HOME and XDG_DATA_DIRS.
const std::optional<std::string> kUnset;

// The XdgValues fields go XDG_DATA_HOME, XDG_DATA_DIRS, HOME. Each expected list puts the user
// entry first when one can be formed, then /var/lib/ostrand, then the data dirs. In the skipping
// case, "::rel:/opt//:/opt:/:" splits into empty, "rel", "/opt//", "/opt", "/" and empty. "/opt//"
// becomes /opt, the second /opt is dropped, and "/" yields /ostrand/QQWry.dat.
TEST(DataPathsTest, XdgOrderFromTheEnvironment) {
  const std::string var = "/var/lib/ostrand/QQWry.dat";
  const std::string local = "/usr/local/share/ostrand/QQWry.dat";
  const std::string usr = "/usr/share/ostrand/QQWry.dat";
  // Each case names itself, gives the three values, and expects the search list and the user
  // folder. The folder is empty whenever no absolute base for user data is given, as in the HOME
  // unset and HOME relative rows.
  const struct {
    const char* what;
    XdgValues values;
    Paths paths;
    std::string userFolder;
  } cases[] = {
      {"defaults",
       {kUnset, kUnset, "/home/u"},
       {"/home/u/.local/share/ostrand/QQWry.dat", var, local, usr},
       "/home/u/.local/share/ostrand"},
      {"XDG_DATA_HOME wins over HOME",
       {"/data", kUnset, "/home/u"},
       {"/data/ostrand/QQWry.dat", var, local, usr},
       "/data/ostrand"},
      {"a relative XDG_DATA_HOME is ignored",
       {"rel/data", kUnset, "/home/u"},
       {"/home/u/.local/share/ostrand/QQWry.dat", var, local, usr},
       "/home/u/.local/share/ostrand"},
      {"an empty XDG_DATA_HOME is ignored",
       {"", kUnset, "/home/u/"},
       {"/home/u/.local/share/ostrand/QQWry.dat", var, local, usr},
       "/home/u/.local/share/ostrand"},
      {"HOME unset", {kUnset, kUnset, kUnset}, {var, local, usr}, ""},
      {"HOME relative", {kUnset, kUnset, "home"}, {var, local, usr}, ""},
      {"XDG_DATA_DIRS in its order",
       {kUnset, "/opt/share:/usr/share", "/h"},
       {"/h/.local/share/ostrand/QQWry.dat", var, "/opt/share/ostrand/QQWry.dat", usr},
       "/h/.local/share/ostrand"},
      {"empty, relative and repeated entries skipped",
       {"/d/", "::rel:/opt//:/opt:/:", kUnset},
       {"/d/ostrand/QQWry.dat", var, "/opt/ostrand/QQWry.dat", "/ostrand/QQWry.dat"},
       "/d/ostrand"},
      {"an empty XDG_DATA_DIRS is the default", {kUnset, "", kUnset}, {var, local, usr}, ""},
      {"a user folder equal to a system one is listed once",
       {"/usr/share", kUnset, kUnset},
       {usr, var, local},
       "/usr/share/ostrand"},
  };
  // In the last case the user entry equals the default /usr/share one, so it stays first and the
  // later copy is dropped, leaving three paths. The label goes into the failure message so a
  // broken row can be told apart.
  for (const auto& c : cases) {
    EXPECT_EQ(generic::XdgDatabasePaths(c.values), c.paths) << c.what;
    EXPECT_EQ(generic::XdgUserDataFolder(c.values), c.userFolder) << c.what;
  }
}

// WindowsValues goes program folder, whether it is writable, LOCALAPPDATA. A non-empty program
// folder's file comes first. LOCALAPPDATA adds Ostrand\QQWry.dat only when absolute, and its
// trailing backslash is not doubled. The user folder is a known, writable program folder, else
// LOCALAPPDATA\Ostrand, else empty.
TEST(DataPathsTest, WindowsOrderFromTheEnvironment) {
  const std::string program = R"(C:\Tools\Ostrand)";
  const struct {
    const char* what;
    WindowsValues values;
    Paths paths;
    std::string userFolder;
  } cases[] = {
      {"program folder writable",
       {program, true, R"(C:\Users\u\AppData\Local)"},
       {R"(C:\Tools\Ostrand\QQWry.dat)", R"(C:\Users\u\AppData\Local\Ostrand\QQWry.dat)"},
       program},
      {"program folder read-only",
       {program, false, R"(C:\Users\u\AppData\Local\)"},
       {R"(C:\Tools\Ostrand\QQWry.dat)", R"(C:\Users\u\AppData\Local\Ostrand\QQWry.dat)"},
       R"(C:\Users\u\AppData\Local\Ostrand)"},
      {"LOCALAPPDATA unset", {program, false, kUnset}, {R"(C:\Tools\Ostrand\QQWry.dat)"}, ""},
      {"LOCALAPPDATA relative", {program, false, "AppData"}, {R"(C:\Tools\Ostrand\QQWry.dat)"}, ""},
      {"a network share",
       {R"(\\server\tools)", true, kUnset},
       {R"(\\server\tools\QQWry.dat)"},
       R"(\\server\tools)"},
      {"program folder unknown",
       {"", true, R"(D:\L)"},
       {R"(D:\L\Ostrand\QQWry.dat)"},
       R"(D:\L\Ostrand)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(generic::WindowsDatabasePaths(c.values), c.paths) << c.what;
    EXPECT_EQ(generic::WindowsUserDataFolder(c.values), c.userFolder) << c.what;
  }
}

// The first place that holds a file is read; --db is read whatever exists.
TEST(DataPathsTest, TheFirstFileThatExistsIsChosen) {
  // The order searched is DefaultDatabasePath() followed by this XDG list. The first row, which
  // picks ./QQWry.dat over the user file, holds only if that default is ./QQWry.dat. The file
  // under HOME's .local/share is never searched, because XDG_DATA_HOME=/x takes its place.
  const XdgValues values{"/x", kUnset, "/home/u"};
  const std::string here = "./QQWry.dat";
  const std::string user = "/x/ostrand/QQWry.dat";
  const std::string var = "/var/lib/ostrand/QQWry.dat";
  const std::string usr = "/usr/share/ostrand/QQWry.dat";
  const struct {
    Paths files;
    std::string given;
    std::string chosen;
  } cases[] = {
      {{here, user, var, usr}, "", here},
      {{user, var, usr}, "", user},
      {{var, usr}, "", var},
      {{usr}, "", usr},
      {{}, "", ""},
      {{"/home/u/.local/share/ostrand/QQWry.dat"}, "", ""},  // XDG_DATA_HOME replaces it
      {{usr}, "/elsewhere.dat", "/elsewhere.dat"},
      {{}, "/elsewhere.dat", "/elsewhere.dat"},
  };
  for (const auto& c : cases) {
    // Clears the files and search paths left by the previous case, so each row starts from
    // nothing.
    fake::Reset();
    Paths order{DefaultDatabasePath()};
    for (const std::string& path : generic::XdgDatabasePaths(values))
      order.push_back(path);
    fake::SetDatabaseSearchPaths(order);
    for (const std::string& file : c.files)
      fake::SetFile(file, "x");
    // An empty given path asks for the search. A non-empty one is taken as it is, even when no
    // file exists there, as the last row shows.
    const cli::DatabaseChoice choice = cli::ChooseDatabase(c.given);
    EXPECT_EQ(choice.path, c.chosen) << ::testing::PrintToString(c.files) << " " << c.given;
    if (c.given.empty()) {
      EXPECT_EQ(choice.searched, order);
      if (!c.chosen.empty()) {
        // chosen is an index into searched and must point at the path that was picked.
        EXPECT_EQ(choice.searched[choice.chosen], c.chosen);
      }
    } else {
      // Naming a database skips the search, so nothing is reported as searched.
      EXPECT_TRUE(choice.searched.empty());
    }
  }
}

// What a search that found nothing says: every place, and how to get data;
// a hostile path shows its control characters, never sends them.
TEST(DataPathsTest, NothingFoundNamesThePlacesAndTheRemedy) {
  fake::Reset();
  // The second place holds a raw escape byte. The message must print it as the four characters
  // \x1B, so a terminal showing the message does not act on it. Each searched place gets its own
  // line, indented by two spaces.
  fake::SetDatabaseSearchPaths({"./QQWry.dat", "/evil\x1b[2J/ostrand/QQWry.dat"});
  const cli::DatabaseChoice choice = cli::ChooseDatabase("");
  // The message is only checked for a search that chose nothing. ASSERT stops the test before it
  // could describe a non-empty choice.
  ASSERT_TRUE(choice.path.empty());
  EXPECT_EQ(cli::NoDatabaseMessage(choice, ""),
            "ostrand-cli: cannot read the location database: found no file at any of these "
            "places:\n"
            "  ./QQWry.dat\n"
            "  /evil\\x1B[2J/ostrand/QQWry.dat\n"
            "ostrand-cli: install ostrand-data or run `ostrand-cli db update`, or name a "
            "database with --db\n");
}

}  // namespace
}  // namespace ostrand
