// The output formats of `ostrand-cli list`. Each writer appends to a text;
// every text from outside (process names, locations) is made visible first.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "cli/rows.h"

namespace ostrand::cli {

// Terminal columns of a text: East Asian wide characters take two in UTF-8;
// in GBK (raw) each byte is one column, as a double-byte character is two.
std::size_t DisplayWidth(std::string_view text, bool raw);

// The columns beyond the window's six, in this order: the address family and
// the protocol (when --family or --protocol is given), then the bytes sent
// and received (--traffic). The live view adds the rates beside them.
struct ListColumns {
  bool kinds = false;
  bool traffic = false;
};

// A byte count in 1024-based units, cut (never rounded up) to one decimal:
// "0 B", "1023 B", "1.0 KiB", "1023.9 KiB", ..., "15.9 EiB".
std::string HumanBytes(std::uint64_t bytes);

// The cells of rows as the terminal and the files get them (UTF-8 unless raw).
using Cells = std::vector<std::string>;
Cells TitleCells(bool raw, ListColumns columns = {});
Cells VisibleCells(const ListRow& row, bool raw, ListColumns columns = {});

// Columns padded to their widest cell, two spaces apart, no trailing spaces.
void AppendTable(std::string& out, const std::vector<Cells>& lines, bool raw);
void AppendTsv(std::string& out, const std::vector<ListRow>& rows, bool raw,
               ListColumns columns = {});
// RFC 4180: a header row of the titles, CRLF line ends, a field quoted when it
// holds a quote, a comma, a semicolon, a CR or an LF, its quotes doubled. A
// field that begins with "=", "+", "-", "@", TAB or CR, which a spreadsheet
// would evaluate as a formula, gets a leading "'" (inside the quotes).
void AppendCsv(std::string& out, const std::vector<ListRow>& rows, ListColumns columns = {});
void AppendCsvField(std::string& out, std::string_view field);
void AppendJson(std::string& out, const std::vector<ListRow>& rows);
void AppendJsonLines(std::string& out, const std::vector<ListRow>& rows);

// One row as a JSON object: process, local, remote, location, state (null for
// UDP), pid, family, protocol, bytes_sent and bytes_received (null when
// unknown).
nlohmann::ordered_json RowJson(const ListRow& row);
// JSON text of a value, with DEL, the C1 controls, the format characters and
// the line and paragraph separators escaped beside JSON's own escapes;
// indent < 0 gives one line.
std::string JsonText(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace ostrand::cli
