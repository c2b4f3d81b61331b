#include "connections/refresh.h"

#include <string>
#include <utility>

#include "connections/rows.h"
#include "connections/snapshot.h"
#include "ipdb/lookup.h"
#include "platform/controls.h"

namespace ostrand {

void RefreshConnections() {
  ui::DeleteAllRows();
  const ConnectionSnapshot snapshot = TakeConnectionSnapshot();
  if (!snapshot.ok)
    return;
  for (const ConnectionRecord& record : snapshot.records) {
    if (!IsListedConnection(record))
      continue;
    std::string name = ProcessNameOf(record.pid);
    // The lookup cuts the port off its argument; the record keeps it (kept on
    // purpose: docs/compatibility.md, "LookupLocation shortening its caller's text").
    std::string address = record.remoteEndpoint;
    std::string location = LookupLocation(address);
    const ConnectionRow cells = MakeConnectionRow(record, std::move(name), std::move(location));
    const int row = ui::InsertRowAtEnd(cells[ui::kColumnProcess]);
    for (int column = ui::kColumnProcess + 1; column < ui::kColumnCount; ++column)
      ui::SetCellText(row, column, cells[column]);
  }
}

}  // namespace ostrand
