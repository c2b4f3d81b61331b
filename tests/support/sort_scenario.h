// The sort that both window suites click through: three connections whose
// PIDs order one way as text and another as numbers, owned by processes
// whose names order a third way, so that each click shows which column and
// which direction sorted, and that whole rows moved.
#pragma once

#include <string>
#include <vector>

#include "platform/fake/fake_host.h"

namespace ostrand::testing {

// Puts the three connections and their processes into the in-memory host.
inline void SetUpSortScenario() {
  fake::SetProcesses({{4, "b.exe"}, {12, "a.exe"}, {300, "c.exe"}});
  fake::SetTcpTable(0, fake::MakeTcpTable({
                           fake::Connection(5, {10, 0, 0, 1}, 1, {1, 0, 0, 1}, 80, 12),
                           fake::Connection(5, {10, 0, 0, 1}, 2, {1, 0, 0, 2}, 80, 4),
                           fake::Connection(5, {10, 0, 0, 1}, 3, {1, 0, 0, 3}, 80, 300),
                       }));
}

// The columns after the first click on the PID header (descending, as text),
// and the PIDs after the second.
inline const std::vector<std::string> kPidsDescending = {"4", "300", "12"};
inline const std::vector<std::string> kNamesByPidDescending = {"b.exe", "c.exe", "a.exe"};
inline const std::vector<std::string> kRemotesByPidDescending = {"1.0.0.2:80", "1.0.0.3:80",
                                                                 "1.0.0.1:80"};
inline const std::vector<std::string> kPidsAscending = {"12", "300", "4"};

}  // namespace ostrand::testing
