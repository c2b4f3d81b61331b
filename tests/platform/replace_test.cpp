// Files replaced through platform/replace.h against the real file system, on
// every system: what lies at the target, and two writers of one path. The
// Linux-only cases (links, pipes, devices, signals) are in
// replace_linux_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipdb/db_file.h"
#include "platform/replace.h"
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

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using ReplaceFileTest = testing::TempDirTest;

// What lies at the target before, and what a replacement then does. The
// folder holds afterwards exactly what the case lists: no temporary is left.
TEST_F(ReplaceFileTest, WhatLiesAtTheTarget) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;
    const char* target;   // relative to the test's folder
    bool replaced;        // the new bytes are the target's content
    const char* message;  // a part of the error when refused
    std::vector<std::string> after;
  };
  const std::string bytes("new\0bytes", 9);
  const std::vector<Case> cases = {
      {"a new file", [](const fs::path&) {}, "QQWry.dat", true, "", {"QQWry.dat"}},
      {"a regular file of other, longer data",
       [](const fs::path& dir) {
         std::ofstream(dir / "QQWry.dat", std::ios::binary) << "old content, longer than the new";
       },
       "QQWry.dat",
       true,
       "",
       {"QQWry.dat"}},
      {"a folder",
       [](const fs::path& dir) { fs::create_directory(dir / "QQWry.dat"); },
       "QQWry.dat",
       false,
       "QQWry.dat",
       {"QQWry.dat"}},
      {"a missing folder", [](const fs::path&) {}, "missing/QQWry.dat", false, "missing", {}},
      {"a folder that is a regular file",
       [](const fs::path& dir) { std::ofstream(dir / "file", std::ios::binary) << "data"; },
       "file/QQWry.dat",
       false,
       "file",
       {"file"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    c.arrange(dir_);
    const std::string before = fs::is_regular_file(dir_ / c.target) ? Content(dir_ / c.target) : "";
    const std::string target = (dir_ / fs::path(c.target).make_preferred()).string();
    std::string error;
    const bool ok = ReplaceFileContents(target, bytes, error);
    EXPECT_EQ(ok, c.replaced) << error;
    if (c.replaced) {
      EXPECT_EQ(Content(target), bytes);
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
      if (fs::is_regular_file(dir_ / "file")) {
        EXPECT_EQ(Content(dir_ / "file"), "data");
      }
      EXPECT_EQ(fs::is_regular_file(target) ? Content(target) : "", before);
    }
    EXPECT_EQ(Names(dir_), c.after);
  }
}

// Steps begun and abandoned, at any point, leave the target as it was and
// no temporary; steps after an abandon fail instead of writing anywhere.
TEST_F(ReplaceFileTest, AnAbandonedReplacementLeavesTheTargetAlone) {
  const std::string target = Write("QQWry.dat", "old");
  for (int writes = 0; writes < 3; ++writes) {
    SCOPED_TRACE(writes);
    PendingFile file;
    std::string error;
    ASSERT_TRUE(BeginFileReplacement(target, file, error)) << error;
    EXPECT_NE(file.handle, -1);
    EXPECT_TRUE(fs::exists(file.temporary));
    EXPECT_EQ(fs::path(file.temporary).parent_path(), fs::path(target).parent_path());
    for (int i = 0; i < writes; ++i)
      ASSERT_TRUE(WritePendingFile(file, "new", 3, error)) << error;
    AbandonFileReplacement(file);
    AbandonFileReplacement(file);
    EXPECT_EQ(file.handle, -1);
    EXPECT_FALSE(WritePendingFile(file, "x", 1, error));
    EXPECT_FALSE(CommitFileReplacement(file, error));
    EXPECT_EQ(Content(target), "old");
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"QQWry.dat"});
  }
  PendingFile never;
  AbandonFileReplacement(never);
}

// Two writers of one path, each replacing it again and again with its own
// large content while a reader watches: the file is always exactly one of
// the two, every replacement succeeds, and no temporary stays behind.
TEST_F(ReplaceFileTest, TwoWritersOfOnePathLeaveOneWholeFile) {
  const std::string target = Path("QQWry.dat");
  const std::string contents[2] = {std::string(3 << 20, 'a') + "end of a",
                                   std::string(2 << 20, 'b') + "end of b"};
  std::atomic<int> writing{2};
  std::atomic<int> failures{0};
  std::atomic<int> damaged{0};
  std::string firstError;
  std::vector<std::thread> writers;
  for (const std::string& content : contents) {
    writers.emplace_back([&, content] {
      for (int i = 0; i < 12; ++i) {
        std::string error;
        if (!ReplaceFileContents(target, content, error) && failures.fetch_add(1) == 0)
          firstError = error;
      }
      --writing;
    });
  }
  // The reader pauses between reads: Windows renames nothing over a file
  // that is open, and a replacement waits only so long for it to close.
  int reads = 0;
  while (writing > 0) {
    std::string seen;
    if (ReadWholeFile(target, seen)) {
      ++reads;
      if (seen != contents[0] && seen != contents[1])
        ++damaged;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& t : writers)
    t.join();
  EXPECT_EQ(failures, 0) << firstError;
  EXPECT_EQ(damaged, 0) << "of " << reads << " reads";
  const std::string last = Content(target);
  EXPECT_TRUE(last == contents[0] || last == contents[1]) << last.size() << " bytes";
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"QQWry.dat"});
}

}  // namespace
}  // namespace ostrand
