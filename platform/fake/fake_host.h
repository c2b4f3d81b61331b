// Controls for the in-memory host that tests link instead of the system's.
// Every host operation answers from what a test put here; nothing touches
// the real machine.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/sockets.h"

namespace ostrand::fake {

// Restores the empty host: no files, no table, no processes, resolver fails.
void Reset();

// A file that OpenHostFile opens under exactly this path.
void SetFile(const std::string& path, std::string content);
void RemoveFile(const std::string& path);
// How many times OpenHostFile was asked, for any path.
int OpenCalls();
bool HasFile(const std::string& path);

// What DatabaseSearchPaths and UserDataFolder (platform/data_paths.h) answer:
// after Reset, DefaultDatabasePath() alone and the empty text.
void SetDatabaseSearchPaths(std::vector<std::string> paths);
const std::vector<std::string>& DatabaseSearchPathsSet();
void SetUserDataFolder(std::string folder);
const std::string& UserDataFolderSet();

// What ResolveHostName answers; names not in the map do not exist, and those
// in `unavailable` find the resolver unable to answer. Each call is counted,
// and ResolverRequests lists the names asked, in order.
void SetResolver(std::map<std::string, std::string> answers,
                 std::set<std::string> unavailable = {});
int ResolverCalls();
const std::vector<std::string>& ResolverRequests();

// What QueryTcpTable hands back.
void SetTcpTable(std::int32_t result, std::vector<unsigned char> block);
int TcpTableCalls();

// What QuerySockets hands back (platform/fake/sockets.cpp): the records of
// the families and protocols asked for, in this order, without byte counts
// unless asked; every record else, listening or not, as the query's caller
// must sort them. Each call is counted, and its query and memory kept.
void SetSockets(std::int32_t result, std::vector<SocketRecord> sockets);
int SocketsCalls();
const SocketQuery& LastSocketQuery();
const SocketOwnerMemory* LastSocketOwnerMemory();
// Reset calls it.
void ResetSockets();

// The process list. With perProcessAnswers, QueryProcessName answers from
// it; otherwise it has no per-process answer and callers scan ListProcesses.
void SetProcesses(std::vector<ProcessEntry> processes, bool perProcessAnswers = false);
int ListProcessesCalls();
// How many times QueryProcessName was asked, answered or not.
int ProcessNameCalls();

// TerminateProcessByName records each name and answers with `result`.
void SetTerminateResult(bool result);
const std::vector<std::string>& TerminateRequests();

// CompareTextsForUser: byte order unless a test supplies an order.
void SetTextOrder(std::function<int(const std::string&, const std::string&)> order);
// How many texts UserSortKey turned into keys.
int SortKeyCalls();

void SetScreenSize(ScreenSize size);

// What LargestProcessId answers; 0 after Reset.
void SetLargestProcessId(std::int64_t pid);

// Builds a table block: count, then 28-byte rows, as the host lays it out.
struct TcpRow {
  std::int32_t state = 0;
  unsigned char local[4] = {};
  unsigned char localPort[4] = {};
  unsigned char remote[4] = {};
  unsigned char remotePort[4] = {};
  std::int32_t pid = 0;
};
std::vector<unsigned char> MakeTcpTable(const std::vector<TcpRow>& rows);
// A port field as the host stores it: network byte order in the first two bytes.
void PutPort(unsigned char field[4], int port);
// One row of the table from its parts, ports as numbers.
TcpRow Connection(std::int32_t state, std::array<unsigned char, 4> local, int localPort,
                  std::array<unsigned char, 4> remote, int remotePort, std::int32_t pid);

}  // namespace ostrand::fake
