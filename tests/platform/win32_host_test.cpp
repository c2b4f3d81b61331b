// The Windows host against the system it runs on (Wine in this project's
// runs). Children are copies of a small test program under unique names.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/data_paths.h"
#include "platform/host.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "platform/win32/host_internal.h"
#include "platform/win32/wide.h"
#include "tests/support/name_cases.h"

namespace ostrand {
namespace {

std::wstring ChildProgram() {
  std::wstring path = GbkToWide(OSTRAND_TEST_CHILD);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::string UniqueStem(const std::string& stem) {
  return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount() % 100000);
}

// A copy of the child program under the GBK file name `name`, running.
class NamedChild {
 public:
  explicit NamedChild(const std::string& name, const std::string& arguments = "") {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + GbkToWide(name);
    EXPECT_TRUE(CopyFileW(ChildProgram().c_str(), path_.c_str(), FALSE))
        << "copy to " << name << " failed: " << GetLastError();
    std::wstring commandLine = L"\"" + path_ + L"\" " + GbkToWide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(CreateProcessW(path_.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info_));
    CloseHandle(info_.hThread);
  }
  ~NamedChild() {
    if (info_.hProcess != nullptr) {
      TerminateProcess(info_.hProcess, 9);
      WaitForSingleObject(info_.hProcess, 5000);
      CloseHandle(info_.hProcess);
    }
    DeleteFileW(path_.c_str());
  }
  std::int32_t pid() const { return static_cast<std::int32_t>(info_.dwProcessId); }
  // The exit code once the child has ended within the time, or -1.
  long ExitCodeWithin(DWORD milliseconds) const {
    if (WaitForSingleObject(info_.hProcess, milliseconds) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  std::wstring path_;
  PROCESS_INFORMATION info_{};
};

const ProcessEntry* FindPid(const std::vector<ProcessEntry>& processes, std::int32_t pid) {
  for (const auto& entry : processes) {
    if (entry.pid == pid)
      return &entry;
  }
  return nullptr;
}

TEST(Win32Processes, ListsAChildUnderItsExecutableName) {
  // 测试 in the name: it arrives as GBK whatever the system code page is.
  const std::string name = UniqueStem("\xB2\xE2\xCA\xD4-child") + ".exe";
  NamedChild child(name);
  const auto processes = ListProcesses();
  const ProcessEntry* entry = FindPid(processes, child.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, name);
  EXPECT_EQ(GbkToUtf8(entry->name).substr(0, 6), "测试");
  EXPECT_FALSE(QueryProcessName(child.pid()).has_value());
}

TEST(Win32Processes, TerminatesAChildByNameIgnoringCase) {
  const std::string name = UniqueStem("Ostrand-Victim") + ".exe";
  NamedChild child(name);
  std::string shouted = name;
  std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_TRUE(TerminateProcessByName(shouted));
  EXPECT_EQ(child.ExitCodeWithin(5000), 0);
}

TEST(Win32Processes, TerminatesTheOwnerOfAWindowWithThatTitle) {
  const std::string title = UniqueStem("ostrand window title");
  NamedChild child(UniqueStem("windowed") + ".exe", "window \"" + title + "\"");
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    shown = FindWindowW(nullptr, GbkToWide(title).c_str()) != nullptr;
    if (!shown) {
      if (child.ExitCodeWithin(10) >= 0)
        GTEST_SKIP() << "this session cannot create windows";
    }
  }
  ASSERT_TRUE(shown);
  EXPECT_TRUE(TerminateProcessByName(title));
  EXPECT_EQ(child.ExitCodeWithin(5000), 0);
}

// A window with the name as its title decides the target, even when its
// owner cannot be read: the result is then 0, and a process of that
// executable name is not looked for.
TEST(Win32Processes, AWindowWhoseOwnerCannotBeReadEndsNothing) {
  const std::string name = UniqueStem("ostrand-titled") + ".exe";
  NamedChild child(name);
  const auto noWindow = [](const std::string&) { return std::optional<std::int32_t>(); };
  const auto unreadableOwner = [](const std::string&) { return std::optional<std::int32_t>(0); };
  const auto owner = [](const std::string&) { return std::optional<std::int32_t>(4242); };
  bool found = false;
  for (int i = 0; i < 200 && !found; ++i) {
    found = win32::TerminationTarget(name, noWindow) == child.pid();
    if (!found)
      Sleep(10);
  }
  EXPECT_TRUE(found) << "the snapshot names the child";
  EXPECT_EQ(win32::TerminationTarget(name, unreadableOwner), 0);
  EXPECT_EQ(win32::TerminationTarget(name, owner), 4242);
  EXPECT_EQ(win32::TerminationTarget("", owner), 0);
  EXPECT_EQ(child.ExitCodeWithin(0), -1) << "still running";
}

TEST(Win32Processes, TerminatesNothingForAnUnknownOrEmptyName) {
  EXPECT_FALSE(TerminateProcessByName(UniqueStem("no-such-process") + ".exe"));
  EXPECT_FALSE(TerminateProcessByName(""));
}

TEST(Win32Processes, ComparesNamesOnWholeCharacters) {
  for (const auto& c : testing::kNameCases)
    EXPECT_EQ(win32::SameNameIgnoringCase(c.a, c.b), c.same) << c.a << " " << c.b;
  // Windows folds every letter, full-width Ａ and ａ too.
  EXPECT_TRUE(win32::SameNameIgnoringCase("\xA3\xC1", "\xA3\xE1"));
}

TEST(Win32Host, NamesTheMissingFunctionAndItsLibrary) {
  EXPECT_EQ(GbkToUtf8(win32::MissingFunctionMessage("Iphlpapi.dll", "InternalGetTcpTable2")),
            "无法在 Iphlpapi.dll 中找到函数 InternalGetTcpTable2，程序将退出。");
}

TEST(Win32Host, AMissingTableFunctionIsAFailureCodeOutsideTheWindow) {
  // Wine lacks InternalGetTcpTable2. Only the window program asks for the box
  // and the end; any other program gets the code back instead of waiting on
  // a box that nobody sees.
  std::vector<unsigned char> block;
  const std::int32_t result = QueryTcpTable(block);
  if (result == 0)
    GTEST_SKIP() << "this host has InternalGetTcpTable2";
  EXPECT_EQ(result, ERROR_PROC_NOT_FOUND);
  EXPECT_TRUE(block.empty());
}

TEST(Win32Host, GivesTheSystemsTextOfAnErrorCode) {
  for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_PROC_NOT_FOUND}}) {
    const std::string text = HostErrorText(static_cast<std::int32_t>(code));
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '\n') << code;
    EXPECT_NE(text.back(), '.') << code;
  }
  EXPECT_NE(HostErrorText(ERROR_FILE_NOT_FOUND), HostErrorText(ERROR_PROC_NOT_FOUND));
}

TEST(Win32TextOrder, ComparesCharactersUnderTheUsersLocale) {
  // The test runs with LANG=C.UTF-8, under which Wine orders Chinese by code
  // point: 一 (U+4E00) before 啊 (U+554A), though GBK's bytes put 啊 first.
  const std::string yi = "\xD2\xBB";
  const std::string a = "\xB0\xA1";
  EXPECT_LT(CompareTextsForUser(yi, a), 0);
  EXPECT_GT(CompareTextsForUser(a, yi), 0);
  EXPECT_EQ(CompareTextsForUser(a, a), 0);
  // Letters before case, unlike byte order.
  EXPECT_LT(CompareTextsForUser("a", "B"), 0);
  // A sort's keys order as the texts do.
  for (const auto& [x, y] : {std::pair<std::string, std::string>{yi, a},
                             {a, yi},
                             {a, a},
                             {"a", "B"},
                             {"", "a"},
                             {"10", "9"}}) {
    EXPECT_EQ(CompareUserSortKeys(UserSortKey(x).c_str(), UserSortKey(y).c_str()),
              CompareTextsForUser(x, y))
        << x << " " << y;
  }
}

// After the current folder: this program's folder, then
// %LOCALAPPDATA%\Ostrand; the user's data folder is the program's folder
// while it can be written (the build folder can).
TEST(Win32DataPaths, ProgramFolderThenLocalAppData) {
  wchar_t module[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  std::wstring folder = module;
  folder.resize(folder.find_last_of(L"\\/"));
  const std::string program = WideToGbk(folder);
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\Users\\someone\\AppData\\Local");
  EXPECT_EQ(DatabaseSearchPaths(),
            (std::vector<std::string>{".\\QQWry.dat", program + "\\QQWry.dat",
                                      "C:\\Users\\someone\\AppData\\Local\\Ostrand\\QQWry.dat"}));
  EXPECT_EQ(UserDataFolder(), program);
  EXPECT_TRUE(IsRegularFile(WideToGbk(module)));
  EXPECT_FALSE(IsRegularFile(program));
  EXPECT_FALSE(IsRegularFile(program + "\\missing.dat"));
}

// The live view's wait notices a pipe on standard output whose reader has
// gone, so a stream that has nothing to write still ends; a pipe still read
// only waits. The quit it sets stays, so the pipe still read comes first.
TEST(Win32Terminal, AWaitEndsOnceTheOutputPipeHasNoReader) {
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  SetStdHandle(STD_OUTPUT_HANDLE, write);
  EXPECT_EQ(WaitForKey(0.05), -1);
  EXPECT_FALSE(QuitRequested());
  // The reader goes while the wait runs.
  std::thread reader([read]() {
    Sleep(300);
    CloseHandle(read);
  });
  const ULONGLONG started = GetTickCount64();
  EXPECT_EQ(WaitForKey(30), -1);
  reader.join();
  EXPECT_TRUE(QuitRequested());
  EXPECT_LT(GetTickCount64() - started, 3000u);
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(write);
}

}  // namespace
}  // namespace ostrand
