/*
 * Turns recorded connections and grouped sums into cell texts for the table and CSV, and into JSON
 * objects for json, jsonl and ECS. The field names come from the keys of HistoryRowJson, so the
 * CSV header, the table titles and the JSON keys cannot drift apart. Table writing is split into
 * WidenColumns and AppendTableLine, so a caller can measure in one pass and write in another
 * without holding the rows; AppendTextTable joins the two for lines already in memory.
 */
#include "cli/history_formats.h"

#include <algorithm>

#include "cli/community_id.h"
#include "cli/formats.h"
#include "cli/output.h"
#include "cli/rows.h"
#include "connections/snapshot.h"
#include "platform/text.h"

namespace ostrand::cli {

namespace {

// The words of `list --format json` for the family and the protocol.
const char* FamilyText(int family) {
  // Any stored family other than 6 reads as IPv4.
  return FamilyWord(family == 6 ? SocketFamily::kIpv6 : SocketFamily::kIpv4);
}
// Any stored protocol other than 17 reads as TCP.
const char* ProtocolText(int protocol) {
  return ProtocolWord(protocol == 17 ? SocketProtocol::kUdp : SocketProtocol::kTcp);
}

// A TCP connection's state as `list` writes it; UDP has none.
std::string StateText(const HistoryRow& row) {
  // The state texts are GBK and decoded here; a row without a state gets an empty text.
  return row.state ? GbkToUtf8(StateTextOf(*row.state)) : std::string();
}

nlohmann::ordered_json OrNull(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string NumberOrEmpty(const std::optional<std::int64_t>& value) {
  return value ? std::to_string(*value) : std::string();
}

}  // namespace

nlohmann::ordered_json HistoryRowJson(const HistoryRow& row) {
  return {{"process", row.process},
          {"local", EndpointText(row.localAddress, row.localPort)},
          {"remote", EndpointText(row.remoteAddress, row.remotePort)},
          {"location", row.location},
          {"state",
           row.state ? nlohmann::ordered_json(StateText(row)) : nlohmann::ordered_json(nullptr)},
          {"pid", OrNull(row.pid)},
          {"family", FamilyText(row.family)},
          {"protocol", ProtocolText(row.protocol)},
          {"bytes_sent", OrNull(row.bytesSent)},
          {"bytes_received", OrNull(row.bytesReceived)},
          {"first_seen", Rfc3339Utc(row.firstSeen)},
          {"last_seen", Rfc3339Utc(row.lastSeen)},
          {"closed", row.closed}};
}

nlohmann::ordered_json HistoryEcsJson(const HistoryRow& row) {
  using json = nlohmann::ordered_json;
  json event = {
      {"kind", "event"},
      {"category", json::array({"network"})},
      {"type", row.closed ? json::array({"connection", "end"}) : json::array({"connection"})},
      {"start", Rfc3339Utc(row.firstSeen)},
      {"end", Rfc3339Utc(row.lastSeen)}};
  // The local end is the source and the remote end the destination; bytes are added only when
  // known.
  json source = {{"ip", AddressText(row.localAddress)}, {"port", row.localPort}};
  if (row.bytesSent)
    source["bytes"] = *row.bytesSent;
  json destination = {{"ip", AddressText(row.remoteAddress)}, {"port", row.remotePort}};
  if (row.bytesReceived)
    destination["bytes"] = *row.bytesReceived;
  if (!row.location.empty())
    destination["geo"] = {{"name", row.location}};
  json network = {{"transport", ProtocolText(row.protocol)},
                  {"type", FamilyText(row.family)},
                  {"iana_number", std::to_string(row.protocol)}};
  // The ports are cut to 16 bits for the hash; an empty result leaves community_id out.
  const std::string communityId =
      CommunityId(row.localAddress, static_cast<std::uint16_t>(row.localPort), row.remoteAddress,
                  static_cast<std::uint16_t>(row.remotePort), row.protocol);
  if (!communityId.empty())
    network["community_id"] = communityId;
  // The total is written only when both counts are known and their sum fits in int64. Example:
  // sent INT64_MAX − 1 plus received 2 would overflow, so network.bytes is left out.
  if (row.bytesSent && row.bytesReceived && *row.bytesSent <= INT64_MAX - *row.bytesReceived)
    network["bytes"] = *row.bytesSent + *row.bytesReceived;
  json result = {{"@timestamp", Rfc3339Utc(row.lastSeen)},
                 {"ecs", {{"version", kEcsVersion}}},
                 {"event", std::move(event)},
                 {"source", std::move(source)},
                 {"destination", std::move(destination)},
                 {"network", std::move(network)}};
  // Added only when there is a pid or a name, so no empty process object appears.
  json process = json::object();
  if (row.pid)
    process["pid"] = *row.pid;
  if (!row.process.empty())
    process["name"] = row.process;
  if (!process.empty())
    result["process"] = std::move(process);
  return result;
}

std::vector<std::string> HistoryFieldNames() {
  // The JSON object's own keys, so that the two cannot differ.
  const nlohmann::ordered_json fields = HistoryRowJson(HistoryRow{});
  std::vector<std::string> names;
  for (auto field = fields.begin(); field != fields.end(); ++field)
    names.push_back(field.key());
  return names;
}

// Must follow the key order of HistoryRowJson, which gives the header its names.
std::vector<std::string> HistoryRowCells(const HistoryRow& row) {
  return {GivenText(row.process),
          EndpointText(row.localAddress, row.localPort),
          EndpointText(row.remoteAddress, row.remotePort),
          GivenText(row.location),
          StateText(row),
          NumberOrEmpty(row.pid),
          FamilyText(row.family),
          ProtocolText(row.protocol),
          NumberOrEmpty(row.bytesSent),
          NumberOrEmpty(row.bytesReceived),
          Rfc3339Utc(row.firstSeen),
          Rfc3339Utc(row.lastSeen),
          row.closed ? "true" : "false"};
}

std::vector<std::string> GroupFieldNames(GroupKey key) {
  return {GroupKeyName(key), "connections", "bytes_sent", "bytes_received"};
}

std::vector<std::string> GroupCells(const HistoryGroup& group) {
  return {GivenText(group.key), std::to_string(group.connections), std::to_string(group.bytesSent),
          std::to_string(group.bytesReceived)};
}

nlohmann::ordered_json GroupJson(GroupKey key, const HistoryGroup& group) {
  // A port is stored as a decimal string; stoi turns it into a JSON number. The other keys stay
  // text.
  nlohmann::ordered_json value = {{GroupKeyName(key), group.key}};
  if (key == GroupKey::kPort)
    value[GroupKeyName(key)] = std::stoi(group.key);
  value["connections"] = group.connections;
  value["bytes_sent"] = group.bytesSent;
  value["bytes_received"] = group.bytesReceived;
  return value;
}

// Widths only grow; measured as UTF-8 (raw false).
void WidenColumns(std::vector<std::size_t>& widths, const std::vector<std::string>& cells) {
  widths.resize(std::max(widths.size(), cells.size()));
  for (std::size_t c = 0; c < cells.size(); ++c)
    widths[c] = std::max(widths[c], DisplayWidth(cells[c], false));
}

// A cell wider than its column, or past the known widths, still gets two spaces before the next.
// Example: width 4 and the cell "abcdef" give "abcdef" and two spaces.
void AppendTableLine(std::string& out, const std::vector<std::string>& cells,
                     const std::vector<std::size_t>& widths) {
  const std::size_t start = out.size();
  for (std::size_t c = 0; c < cells.size(); ++c) {
    out += cells[c];
    const std::size_t width = DisplayWidth(cells[c], false);
    if (c + 1 < cells.size() && c < widths.size() && widths[c] >= width)
      out.append(widths[c] - width + 2, ' ');
    else if (c + 1 < cells.size())
      out.append(2, ' ');
  }
  // Trims only this line's padding, after start.
  while (out.size() > start && out.back() == ' ')
    out.pop_back();
  out += '\n';
}

void AppendTextTable(std::string& out, const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::size_t> widths;
  for (const auto& line : lines)
    WidenColumns(widths, line);
  for (const auto& line : lines)
    AppendTableLine(out, line, widths);
}

// Each record ends with CRLF, as in list's CSV.
void AppendCsvRecord(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0)
      out += ',';
    AppendCsvField(out, fields[i]);
  }
  out += "\r\n";
}

}  // namespace ostrand::cli
