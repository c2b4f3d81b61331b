/*
 * Turns the rows of the list command into a terminal table, TSV, CSV, a JSON array or JSON lines,
 * each writer appending to the caller's string. TitleCells and VisibleCells give the header and
 * the per-row cells that the table, TSV and CSV share, so one ListColumns value picks the same
 * extra columns in the header and in the body. AppendTable measures every cell with DisplayWidth
 * before it writes anything, so it needs all lines at once. The JSON writers build objects with
 * RowJson and decode the GBK cells to UTF-8 themselves.
 */
#include "cli/formats.h"

#include <algorithm>

#include "platform/texts.h"
#include "cli/output.h"
#include "platform/text.h"

namespace ostrand::cli {

// Reads the UTF-8 lead byte by its top bits and folds in up to three continuation bytes, six bits
// each; a stray continuation byte counts as a one-column character of its own. Example: E4 B8 AD
// gives 0x4 → 0x138 → 0x4E2D, inside 0x2E80–0xA4CF, so two columns.
std::size_t DisplayWidth(std::string_view text, bool raw) {
  if (raw)
    return text.size();  // a GBK double-byte character is two columns wide
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      cp = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      cp = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      cp = lead & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    // A sequence cut short at the end still advances by its claimed length, which ends the loop.
    i += length;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

std::string HumanBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024)
    return std::to_string(bytes) + " B";
  // Starts at KiB, since bytes ≥ 1024 here, and climbs while the next unit still leaves a nonzero
  // whole, stopping at EiB (index 6). Example: 1536 >> 20 is 0, so KiB; whole 1, tenths (512 × 10)
  // / 1024 = 5, giving "1.5 KiB".
  int unit = 1;
  while (unit < 6 && (bytes >> (10 * (unit + 1))) != 0)
    ++unit;
  // Whole units and tenths by shifts alone: no overflow, no rounding up.
  const std::uint64_t whole = bytes >> (10 * unit);
  // The ten bits below the unit are the fraction in 1024ths; scaling by ten and dividing down
  // truncates, so a value just under 1024 KiB shows "1023.9 KiB", never "1024.0".
  const std::uint64_t tenths = ((bytes >> (10 * unit - 10)) & 1023) * 10 / 1024;
  return std::to_string(whole) + "." + std::to_string(tenths) + " " + kUnits[unit];
}

namespace {

// The titles of the columns beyond the window's (GBK).
constexpr const char* kFamilyTitle = "\xB5\xD8\xD6\xB7\xD7\xE5";  // 地址族
constexpr const char* kProtocolTitle = "\xD0\xAD\xD2\xE9";        // 协议
constexpr const char* kSentTitle = "\xB7\xA2\xCB\xCD";            // 发送
constexpr const char* kReceivedTitle = "\xBD\xD3\xCA\xD5";        // 接收

// An unknown count gives an empty cell, so the later columns keep their places.
std::string ByteCell(const std::optional<std::uint64_t>& bytes) {
  return bytes ? HumanBytes(*bytes) : std::string();
}

}  // namespace

// Must append in the same order as VisibleCells, or the titles would sit over the wrong cells.
Cells TitleCells(bool raw, ListColumns columns) {
  Cells titles;
  auto add = [&](const char* gbk) { titles.push_back(raw ? std::string(gbk) : GbkToUtf8(gbk)); };
  for (const char* title : texts::kColumnTitles)
    add(title);
  if (columns.kinds) {
    add(kFamilyTitle);
    add(kProtocolTitle);
  }
  if (columns.traffic) {
    add(kSentTitle);
    add(kReceivedTitle);
  }
  return titles;
}

Cells VisibleCells(const ListRow& row, bool raw, ListColumns columns) {
  Cells cells;
  // The four extra cells are the most that the two ListColumns flags can add.
  cells.reserve(kColumns + 4);
  for (int c = 0; c < kColumns; ++c)
    cells.push_back(ForTerminal(row.cells[c], raw));
  if (columns.kinds) {
    cells.emplace_back(FamilyWord(row.family));
    cells.emplace_back(ProtocolWord(row.protocol));
  }
  if (columns.traffic) {
    cells.push_back(ByteCell(row.bytesSent));
    cells.push_back(ByteCell(row.bytesReceived));
  }
  return cells;
}

// Rows may differ in length; widths grows to the longest row, and a short row simply ends early.
// The first pass takes the widest cell per column; the second pads every cell but the last to that
// width plus two spaces. Example: widths {5, 3} and the cell "ab" give "ab" and five spaces.
void AppendTable(std::string& out, const std::vector<Cells>& lines, bool raw) {
  std::vector<std::size_t> widths;
  std::vector<std::vector<std::size_t>> cellWidths(lines.size());
  for (std::size_t r = 0; r < lines.size(); ++r) {
    cellWidths[r].resize(lines[r].size());
    if (widths.size() < lines[r].size())
      widths.resize(lines[r].size());
    for (std::size_t c = 0; c < lines[r].size(); ++c) {
      cellWidths[r][c] = DisplayWidth(lines[r][c], raw);
      widths[c] = std::max(widths[c], cellWidths[r][c]);
    }
  }
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const std::size_t start = out.size();
    for (std::size_t c = 0; c < lines[r].size(); ++c) {
      out += lines[r][c];
      if (c + 1 < lines[r].size())
        out.append(widths[c] - cellWidths[r][c] + 2, ' ');
    }
    // Trims only what this line added after start, so an empty last cell leaves no padding behind.
    while (out.size() > start && out.back() == ' ')
      out.pop_back();
    out += '\n';
  }
}

namespace {

// Separators go only between cells, never before the first or after the last.
void AppendSeparated(std::string& out, const Cells& cells, char separator) {
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (c > 0)
      out += separator;
    out += cells[c];
  }
}

}  // namespace

void AppendTsv(std::string& out, const std::vector<ListRow>& rows, bool raw, ListColumns columns) {
  AppendSeparated(out, TitleCells(raw, columns), '\t');
  out += '\n';
  for (const ListRow& row : rows) {
    AppendSeparated(out, VisibleCells(row, raw, columns), '\t');
    out += '\n';
  }
}

// Example: a"b is written as "a""b"; =1 is written as '=1; "=1,2" becomes "'=1,2" inside quotes.
void AppendCsvField(std::string& out, std::string_view field) {
  // A spreadsheet evaluates a cell that begins so as a formula
  // (`=cmd|' /C calc'!A0` runs a program); a leading "'" makes it text.
  const bool formula =
      !field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
  // A ";" as well: where the list separator is ";", it would start a new cell.
  if (field.find_first_of("\",;\r\n") == std::string_view::npos) {
    if (formula)
      out += '\'';
    out += field;
    return;
  }
  out += '"';
  if (formula)
    out += '\'';
  for (char c : field) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
}

// Always decodes to UTF-8 (raw false) and ends each record with CRLF, including the header.
void AppendCsv(std::string& out, const std::vector<ListRow>& rows, ListColumns columns) {
  auto line = [&out](const Cells& cells) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0)
        out += ',';
      AppendCsvField(out, cells[c]);
    }
    out += "\r\n";
  };
  line(TitleCells(false, columns));
  for (const ListRow& row : rows)
    line(VisibleCells(row, false, columns));
}

// The process, location and state cells are GBK and decoded here; the endpoint cells are used as
// stored. A UDP row's state is null whatever its cell holds.
nlohmann::ordered_json RowJson(const ListRow& row) {
  auto bytes = [](const std::optional<std::uint64_t>& count) {
    return count ? nlohmann::ordered_json(*count) : nlohmann::ordered_json(nullptr);
  };
  const bool udp = row.protocol == SocketProtocol::kUdp;
  return {{"process", GbkToUtf8(row.cells[ui::kColumnProcess])},
          {"local", row.cells[ui::kColumnLocal]},
          {"remote", row.cells[ui::kColumnRemote]},
          {"location", GbkToUtf8(row.cells[ui::kColumnLocation])},
          {"state", udp ? nlohmann::ordered_json(nullptr)
                        : nlohmann::ordered_json(GbkToUtf8(row.cells[ui::kColumnState]))},
          {"pid", row.pid},
          {"family", FamilyWord(row.family)},
          {"protocol", ProtocolWord(row.protocol)},
          {"bytes_sent", bytes(row.bytesSent)},
          {"bytes_received", bytes(row.bytesReceived)}};
}

// ensure_ascii is false, so non-ASCII stays as UTF-8 bytes; VisibleJson then escapes the
// characters that the header lists.
std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  // Texts are valid UTF-8 already; replace rather than throw, whatever comes.
  return VisibleJson(
      value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Builds the whole array before writing, indented by two, with one newline at the end.
void AppendJson(std::string& out, const std::vector<ListRow>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ListRow& row : rows)
    list.push_back(RowJson(row));
  out += JsonText(list, 2);
  out += '\n';
}

// One compact object per line, so a reader can parse each line alone.
void AppendJsonLines(std::string& out, const std::vector<ListRow>& rows) {
  for (const ListRow& row : rows) {
    out += JsonText(RowJson(row));
    out += '\n';
  }
}

}  // namespace ostrand::cli
