// Files replaced through platform/replace.h where Linux offers more to meet
// at a path: links planted at the target or where a temporary could be,
// named pipes, devices; and signals that end a program mid-write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/replace.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir_test.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool IsLink(const fs::path& path) {
  return fs::is_symlink(fs::symlink_status(path));
}

using ReplaceFileLinuxTest = testing::TempDirTest;

// What lies at the target, or at a name a temporary could have been given,
// and what a replacement of QQWry.dat does with it. "victim" is a file that
// no replacement may touch unless a link at the target names it.
TEST_F(ReplaceFileLinuxTest, WhatLiesAtTheTargetAndBesideIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;
    bool replaced;
    const char* said;  // a part of the message: the error, or the note when replaced
    std::function<void(const fs::path& dir)> check;
  };
  const auto victimUntouched = [](const fs::path& dir) {
    EXPECT_EQ(Content(dir / "victim"), "victim");
  };
  const std::vector<Case> cases = {
      {"a private regular file of other data",
       [](const fs::path& dir) {
         std::ofstream(dir / "QQWry.dat") << "old data, longer than the new";
         fs::permissions(dir / "QQWry.dat", fs::perms::owner_read | fs::perms::owner_write);
       },
       true, "",
       [](const fs::path& dir) {
         EXPECT_EQ(fs::status(dir / "QQWry.dat").permissions(),
                   fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a link at the target to a file",
       [](const fs::path& dir) { fs::create_symlink("victim", dir / "QQWry.dat"); }, true,
       "the file it names",
       [](const fs::path& dir) {
         EXPECT_TRUE(IsLink(dir / "QQWry.dat"));
         EXPECT_EQ(Content(dir / "victim"), "new");
       }},
      {"a link planted at the name of the old temporary",
       [](const fs::path& dir) {
         std::ofstream(dir / "QQWry.dat") << "old";
         fs::create_symlink("victim", dir / "QQWry.dat.partial");
       },
       true, "",
       [&](const fs::path& dir) {
         victimUntouched(dir);
         EXPECT_TRUE(IsLink(dir / "QQWry.dat.partial"));
       }},
      {"a folder planted at the name of the old temporary",
       [](const fs::path& dir) { fs::create_directory(dir / "QQWry.dat.partial"); }, true, "",
       [](const fs::path& dir) { EXPECT_TRUE(fs::is_empty(dir / "QQWry.dat.partial")); }},
      {"a named pipe",
       [](const fs::path& dir) { ASSERT_EQ(mkfifo((dir / "QQWry.dat").c_str(), 0600), 0); }, false,
       "named pipe", [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "QQWry.dat")); }},
      {"a link to a folder",
       [](const fs::path& dir) {
         fs::create_directory(dir / "folder");
         fs::create_symlink("folder", dir / "QQWry.dat");
       },
       false, "folder",
       [](const fs::path& dir) {
         EXPECT_TRUE(IsLink(dir / "QQWry.dat"));
         EXPECT_TRUE(fs::is_empty(dir / "folder"));
       }},
      {"a link to a missing file",
       [](const fs::path& dir) { fs::create_symlink("absent", dir / "QQWry.dat"); }, false,
       "missing", [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "absent")); }},
      {"a link to a device",
       [](const fs::path& dir) { fs::create_symlink("/dev/null", dir / "QQWry.dat"); }, false,
       "character device",
       [](const fs::path& dir) {
         EXPECT_TRUE(IsLink(dir / "QQWry.dat"));
         EXPECT_TRUE(fs::is_character_file("/dev/null"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Write("victim", "victim");
    c.arrange(dir_);
    std::string error;
    std::string note;
    const bool ok = ReplaceFileContents(Path("QQWry.dat"), "new", error, &note);
    EXPECT_EQ(ok, c.replaced) << error;
    if (ok) {
      EXPECT_EQ(Content(dir_ / "QQWry.dat"), "new");
    }
    const std::string& said = ok ? note : error;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    if (!ok) {
      EXPECT_NE(error.find(Path("QQWry.dat")), std::string::npos) << error;
    }
    c.check(dir_);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "QQWry.dat" || name == "victim" || name == "QQWry.dat.partial" ||
                  name == "folder")
          << "left behind: " << name;
    }
  }
}

// A device node is refused and stays what it is. The node is the test's
// own, made like /dev/null: were the refusal ever lost, a run as root would
// otherwise replace the host's /dev/null with a regular file.
TEST_F(ReplaceFileLinuxTest, ADeviceIsRefused) {
  const fs::path node = dir_ / "null";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node (" << strerror(errno)
                 << "): only root may, where the system lets it";
  struct stat before {};
  ASSERT_EQ(stat(node.c_str(), &before), 0);
  std::string error;
  EXPECT_FALSE(ReplaceFileContents(node.string(), "new", error));
  EXPECT_NE(error.find(node.string()), std::string::npos) << error;
  EXPECT_NE(error.find("character device"), std::string::npos) << error;
  struct stat after {};
  ASSERT_EQ(stat(node.c_str(), &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A link that another user made in a folder where everyone may create
// files is not followed, whoever it names; the owner's own link is.
TEST_F(ReplaceFileLinuxTest, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (geteuid() != 0)
    GTEST_SKIP() << "not root: a link of another user cannot be made";
  fs::create_directory(dir_ / "shared");
  ASSERT_EQ(chmod((dir_ / "shared").c_str(), 01777), 0);
  const std::string victim = Write("victim", "victim");
  const struct {
    uid_t owner;
    bool followed;
  } cases[] = {{65534, false}, {0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    const fs::path link = dir_ / "shared" / "QQWry.dat";
    fs::remove(link);
    fs::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    std::string error;
    EXPECT_EQ(ReplaceFileContents(link.string(), "new", error), c.followed) << error;
    EXPECT_EQ(Content(victim), c.followed ? "new" : "victim");
    if (!c.followed) {
      EXPECT_NE(error.find("another user"), std::string::npos) << error;
    }
    EXPECT_TRUE(IsLink(link));
  }
}

// Temporaries are new, and new each time: two replacements of one target
// at once never share one, and none is the target's name with a suffix
// that someone could know in advance.
TEST_F(ReplaceFileLinuxTest, TemporariesAreNewEachTime) {
  const std::string target = Write("QQWry.dat", "old");
  PendingFile first, second;
  std::string error;
  ASSERT_TRUE(BeginFileReplacement(target, first, error)) << error;
  ASSERT_TRUE(BeginFileReplacement(target, second, error)) << error;
  EXPECT_NE(first.temporary, second.temporary);
  EXPECT_NE(first.temporary, target + ".partial");
  struct stat info {};
  ASSERT_EQ(lstat(first.temporary.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  AbandonFileReplacement(first);
  AbandonFileReplacement(second);
}

// Reads one line from fd, waiting at most 10 seconds.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  pollfd wait{fd, POLLIN, 0};
  while (poll(&wait, 1, 10000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

// A program that has begun a replacement and is ended by a signal leaves no
// temporary, and ends as the signal would have ended it; a signal it ignored
// before stays ignored, a handler of its own still runs.
TEST_F(ReplaceFileLinuxTest, ASignalRemovesTheTemporary) {
  struct Case {
    int signal;
    const char* before;  // what the program did with its signals: plain, ignored, handled
    int exitStatus;      // -1: ended by the signal
  };
  const std::vector<Case> cases = {
      {SIGINT, "plain", -1},   {SIGTERM, "plain", -1},  {SIGHUP, "plain", -1},
      {SIGTERM, "handled", 3}, {SIGINT, "ignored", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + c.before);
    const std::string target = Write("QQWry.dat", "old");
    testing::RunningCommand child =
        testing::StartCommand({OSTRAND_REPLACE_CHILD, target, c.before});
    ASSERT_GT(child.pid, 0);
    const std::string temporary = ReadLine(child.output);
    ASSERT_FALSE(temporary.empty());
    EXPECT_TRUE(fs::exists(temporary));
    int endWith = c.signal;
    if (std::string(c.before) == "ignored") {
      ASSERT_EQ(kill(child.pid, SIGINT), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "an ignored interrupt ended it";
      EXPECT_TRUE(fs::exists(temporary));
      endWith = SIGTERM;
    }
    ASSERT_EQ(kill(child.pid, endWith), 0);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.pid = -1;
    testing::FinishCommand(child);
    if (c.exitStatus < 0) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), endWith);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
    }
    EXPECT_FALSE(fs::exists(temporary)) << temporary;
    EXPECT_EQ(Content(target), "old");
  }
}

}  // namespace
}  // namespace ostrand
