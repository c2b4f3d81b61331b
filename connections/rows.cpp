/*
 * Builds a ConnectionRow by the ui column constants, so the cell order follows those numbers; the
 * name and location are moved in, the record's texts copied, and the PID written in decimal.
 */
#include "connections/rows.h"

#include <utility>

namespace ostrand {

ConnectionRow MakeConnectionRow(const ConnectionRecord& record, std::string processName,
                                std::string location) {
  ConnectionRow row;
  row[ui::kColumnProcess] = std::move(processName);
  row[ui::kColumnLocal] = record.localEndpoint;
  row[ui::kColumnRemote] = record.remoteEndpoint;
  row[ui::kColumnLocation] = std::move(location);
  row[ui::kColumnState] = record.stateText;
  row[ui::kColumnPid] = std::to_string(record.pid);
  return row;
}

}  // namespace ostrand
