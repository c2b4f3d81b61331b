/*
 * Keeps every fake host answer in one function-local State that Reset replaces wholesale: tests
 * configure it through the setters, and the host functions in namespace ostrand read and count
 * against it. An opened file holds a shared pointer to the stored content, so the OpenFake behind
 * ReadAt and Close outlives a later SetFile or RemoveFile of the same path. MakeTcpTable, PutPort
 * and Connection build the table block, with its count and fields written least significant byte
 * first, that QueryTcpTable returns.
 */
#include "platform/fake/fake_host.h"

#include <cstring>
#include <memory>
#include <set>

namespace ostrand::fake {

namespace {

struct State {
  std::map<std::string, std::shared_ptr<const std::string>> files;
  int openCalls = 0;
  std::map<std::string, std::string> resolver;
  std::set<std::string> resolverUnavailable;
  std::vector<std::string> resolverRequests;
  std::int32_t tableResult = 0;
  // Starts as four zero bytes, a count of zero and no rows, so QueryTcpTable answers an empty
  // table until SetTcpTable.
  std::vector<unsigned char> table = MakeTcpTable({});
  int tableCalls = 0;
  std::vector<ProcessEntry> processes;
  bool perProcessAnswers = false;
  int listCalls = 0;
  int nameCalls = 0;
  bool terminateResult = false;
  std::vector<std::string> terminateRequests;
  std::function<int(const std::string&, const std::string&)> order;
  int sortKeyCalls = 0;
  ScreenSize screen{1920, 1080};
  std::int64_t largestPid = 0;
  // After Reset the search order is the current directory's file alone.
  std::vector<std::string> searchPaths{DefaultDatabasePath()};
  std::string userDataFolder;
};

State& S() {
  static State state;
  return state;
}

// An open fake file keeps its content alive even if the test replaces it.
struct OpenFake {
  std::shared_ptr<const std::string> content;
};

std::size_t ReadAt(void* context, std::uint64_t pos, unsigned char* out, std::size_t n) {
  const std::string& content = *static_cast<OpenFake*>(context)->content;
  // A position at or past the end reads nothing; otherwise take is clamped to the bytes left, so
  // 10 bytes asked at 95 of a 100-byte file return 5.
  if (pos >= content.size())
    return 0;
  const std::size_t take = std::min<std::size_t>(n, content.size() - pos);
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): raw bytes, not a C string
  std::memcpy(out, content.data() + pos, take);
  return take;
}

void Close(void* context) {
  // Each opened source needs exactly one Close, which frees the OpenFake that OpenHostFile
  // allocated and drops its share of the content.
  delete static_cast<OpenFake*>(context);
}

}  // namespace

void Reset() {
  // Assigning a fresh State clears every file, counter and answer; sockets keep their own state,
  // so they are reset as well.
  S() = State{};
  ResetSockets();
}

void SetFile(const std::string& path, std::string content) {
  // Replacing the pointer leaves any source opened earlier still reading the old content.
  S().files[path] = std::make_shared<const std::string>(std::move(content));
}
void RemoveFile(const std::string& path) {
  S().files.erase(path);
}
int OpenCalls() {
  return S().openCalls;
}
bool HasFile(const std::string& path) {
  return S().files.count(path) > 0;
}

void SetDatabaseSearchPaths(std::vector<std::string> paths) {
  S().searchPaths = std::move(paths);
}
const std::vector<std::string>& DatabaseSearchPathsSet() {
  return S().searchPaths;
}
void SetUserDataFolder(std::string folder) {
  S().userDataFolder = std::move(folder);
}
const std::string& UserDataFolderSet() {
  return S().userDataFolder;
}

void SetResolver(std::map<std::string, std::string> answers, std::set<std::string> unavailable) {
  S().resolver = std::move(answers);
  S().resolverUnavailable = std::move(unavailable);
}
int ResolverCalls() {
  return static_cast<int>(S().resolverRequests.size());
}
const std::vector<std::string>& ResolverRequests() {
  return S().resolverRequests;
}

void SetTcpTable(std::int32_t result, std::vector<unsigned char> block) {
  S().tableResult = result;
  S().table = std::move(block);
}
int TcpTableCalls() {
  return S().tableCalls;
}

int SortKeyCalls() {
  return S().sortKeyCalls;
}

void SetProcesses(std::vector<ProcessEntry> processes, bool perProcessAnswers) {
  S().processes = std::move(processes);
  S().perProcessAnswers = perProcessAnswers;
}
int ListProcessesCalls() {
  return S().listCalls;
}

int ProcessNameCalls() {
  return S().nameCalls;
}

void SetTerminateResult(bool result) {
  S().terminateResult = result;
}
const std::vector<std::string>& TerminateRequests() {
  return S().terminateRequests;
}

void SetTextOrder(std::function<int(const std::string&, const std::string&)> order) {
  S().order = std::move(order);
}

void SetScreenSize(ScreenSize size) {
  S().screen = size;
}

void SetLargestProcessId(std::int64_t pid) {
  S().largestPid = pid;
}

std::vector<unsigned char> MakeTcpTable(const std::vector<TcpRow>& rows) {
  // Four bytes of count, then 28 bytes per row: state at 0, local address at 4, local port at 8,
  // remote address at 12, remote port at 16, pid at 20, and the last 4 bytes of each row stay
  // zero. Two rows make 60 bytes.
  std::vector<unsigned char> block(4 + 28 * rows.size(), 0);
  auto put32 = [&block](std::size_t at, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
      block[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(0, static_cast<std::int32_t>(rows.size()));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::size_t at = 4 + 28 * k;
    put32(at, rows[k].state);
    std::memcpy(&block[at + 4], rows[k].local, 4);
    std::memcpy(&block[at + 8], rows[k].localPort, 4);
    std::memcpy(&block[at + 12], rows[k].remote, 4);
    std::memcpy(&block[at + 16], rows[k].remotePort, 4);
    put32(at + 20, rows[k].pid);
  }
  return block;
}

void PutPort(unsigned char field[4], int port) {
  // Port 8080 (0x1F90) becomes 1F 90 00 00.
  field[0] = static_cast<unsigned char>((port >> 8) & 0xFF);
  field[1] = static_cast<unsigned char>(port & 0xFF);
  field[2] = 0;
  field[3] = 0;
}

TcpRow Connection(std::int32_t state, std::array<unsigned char, 4> local, int localPort,
                  std::array<unsigned char, 4> remote, int remotePort, std::int32_t pid) {
  TcpRow row;
  row.state = state;
  std::memcpy(row.local, local.data(), 4);
  PutPort(row.localPort, localPort);
  std::memcpy(row.remote, remote.data(), 4);
  PutPort(row.remotePort, remotePort);
  row.pid = pid;
  return row;
}

}  // namespace ostrand::fake

namespace ostrand {

// The same name on every system: tests put the fixture there by this name.
std::string DefaultDatabasePath() {
  return "./QQWry.dat";
}

bool OpenHostFile(const std::string& path, ByteSource& source, std::string* error) {
  // Counted before the lookup, so failed opens count too.
  ++fake::S().openCalls;
  const auto found = fake::S().files.find(path);
  // An empty path fails even when a test set a file under the empty name.
  if (path.empty() || found == fake::S().files.end()) {
    if (error != nullptr)
      *error = "No such file or directory";
    return false;
  }
  // The source is cleared before it is filled; the new OpenFake is then owned by the source and
  // freed by its close.
  source = {};
  source.readAt = fake::ReadAt;
  source.close = fake::Close;
  source.context = new fake::OpenFake{found->second};
  return true;
}

ResolvedName ResolveHostNameWithStatus(const std::string& name) {
  fake::S().resolverRequests.push_back(name);
  // Unavailable is checked first, so a name both mapped and unavailable reports kUnavailable.
  if (fake::S().resolverUnavailable.count(name) != 0)
    return {NameLookup::kUnavailable, {}};
  const auto found = fake::S().resolver.find(name);
  if (found == fake::S().resolver.end())
    return {NameLookup::kNoSuchName, {}};
  return {NameLookup::kFound, found->second};
}

std::string ResolveHostName(const std::string& name) {
  return ResolveHostNameWithStatus(name).address;
}

std::int32_t QueryTcpTable(std::vector<unsigned char>& block) {
  ++fake::S().tableCalls;
  block = fake::S().table;
  return fake::S().tableResult;
}

std::vector<ProcessEntry> ListProcesses() {
  ++fake::S().listCalls;
  return fake::S().processes;
}

std::optional<std::string> QueryProcessName(std::int32_t pid) {
  ++fake::S().nameCalls;
  // Without per-process answers every pid gets nullopt; with them, a pid not in the list gets the
  // empty text rather than nullopt.
  if (!fake::S().perProcessAnswers)
    return std::nullopt;
  for (const auto& entry : fake::S().processes) {
    if (entry.pid == pid)
      return entry.name;
  }
  return std::string();
}

bool TerminateProcessByName(const std::string& name) {
  fake::S().terminateRequests.push_back(name);
  return fake::S().terminateResult;
}

int CompareTextsForUser(const std::string& a, const std::string& b) {
  // A test's order is returned as given, not reduced to -1, 0 or 1.
  if (fake::S().order)
    return fake::S().order(a, b);
  const int c = a.compare(b);
  // Byte order, reduced to -1, 0 or 1.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string HostErrorText(std::int32_t code) {
  return "host error " + std::to_string(code);
}

std::string UserSortKey(const std::string& text) {
  ++fake::S().sortKeyCalls;
  // Rebuilt from c_str, so the key is the text only up to its first NUL byte.
  return text.c_str();
}

int CompareUserSortKeys(const char* a, const char* b) {
  // Keys compare through the same order as texts, so SetTextOrder governs key comparisons too.
  return CompareTextsForUser(a, b);
}

ScreenSize PrimaryScreenSize() {
  return fake::S().screen;
}

std::int64_t LargestProcessId() {
  return fake::S().largestPid;
}

}  // namespace ostrand
