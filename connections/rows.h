// The six cells of a listed connection, as ConnectionList shows them. The
// window's refresh and the command line build their rows with this one
// function, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "connections/snapshot.h"
#include "ipdb/db_file.h"
#include "platform/controls.h"

namespace ostrand {

// GBK cells by column number.
using ConnectionRow = std::array<std::string, ui::kColumnCount>;

// Process name, local endpoint, remote endpoint, location, state text, PID.
ConnectionRow MakeConnectionRow(const ConnectionRecord& record, std::string processName,
                                std::string location);

}  // namespace ostrand
