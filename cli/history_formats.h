// The output formats of `ostrand-cli history`: the fields of `list --format
// json` with the times of a recorded connection, and one Elastic Common
// Schema event a line for log shippers.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/history_query.h"
#include "cli/history_time.h"

namespace ostrand::cli {

// The ECS version whose field names the `ecs` lines use.
inline constexpr char kEcsVersion[] = "8.11.0";

// process, local, remote, location, state, pid, family, protocol,
// bytes_sent, bytes_received, first_seen, last_seen, closed; unknown numbers
// are null.
nlohmann::ordered_json HistoryRowJson(const HistoryRow& row);
// One network event as ECS names its fields: the local end is the source,
// the remote end the destination.
nlohmann::ordered_json HistoryEcsJson(const HistoryRow& row);

// The field names above, which the CSV header and the table's titles are.
std::vector<std::string> HistoryFieldNames();
// One row's fields as texts, made visible, in the order of the names.
std::vector<std::string> HistoryRowCells(const HistoryRow& row);

// The key's name, connections, bytes_sent, bytes_received.
std::vector<std::string> GroupFieldNames(GroupKey key);
std::vector<std::string> GroupCells(const HistoryGroup& group);
nlohmann::ordered_json GroupJson(GroupKey key, const HistoryGroup& group);

// Columns padded to their widest cell, two spaces apart, no trailing spaces:
// the widths from every line first, then the lines, so that a long table
// need not be held.
void WidenColumns(std::vector<std::size_t>& widths, const std::vector<std::string>& cells);
// A cell wider than its column (a row that came after the widths were
// taken) keeps two spaces after it.
void AppendTableLine(std::string& out, const std::vector<std::string>& cells,
                     const std::vector<std::size_t>& widths);
void AppendTextTable(std::string& out, const std::vector<std::vector<std::string>>& lines);
// One CSV record (RFC 4180, CRLF), each field as `list` quotes it.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields);

}  // namespace ostrand::cli
