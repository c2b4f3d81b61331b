#include "cli/formats.h"

#include <algorithm>

#include "platform/texts.h"
#include "cli/output.h"
#include "platform/text.h"

namespace ostrand::cli {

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
    i += length;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

Cells TitleCells(bool raw) {
  Cells titles;
  for (int c = 0; c < kColumns; ++c)
    titles[c] = raw ? std::string(texts::kColumnTitles[c]) : GbkToUtf8(texts::kColumnTitles[c]);
  return titles;
}

Cells VisibleCells(const ListRow& row, bool raw) {
  Cells cells;
  for (int c = 0; c < kColumns; ++c)
    cells[c] = ForTerminal(row.cells[c], raw);
  return cells;
}

void AppendTable(std::string& out, const std::vector<Cells>& lines, bool raw) {
  std::array<std::size_t, kColumns> widths{};
  std::vector<std::array<std::size_t, kColumns>> cellWidths(lines.size());
  for (std::size_t r = 0; r < lines.size(); ++r) {
    for (int c = 0; c < kColumns; ++c) {
      cellWidths[r][c] = DisplayWidth(lines[r][c], raw);
      widths[c] = std::max(widths[c], cellWidths[r][c]);
    }
  }
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const std::size_t start = out.size();
    for (int c = 0; c < kColumns; ++c) {
      out += lines[r][c];
      if (c + 1 < kColumns)
        out.append(widths[c] - cellWidths[r][c] + 2, ' ');
    }
    while (out.size() > start && out.back() == ' ')
      out.pop_back();
    out += '\n';
  }
}

namespace {

void AppendSeparated(std::string& out, const Cells& cells, char separator) {
  for (int c = 0; c < kColumns; ++c) {
    if (c > 0)
      out += separator;
    out += cells[c];
  }
}

}  // namespace

void AppendTsv(std::string& out, const std::vector<ListRow>& rows, bool raw) {
  AppendSeparated(out, TitleCells(raw), '\t');
  out += '\n';
  for (const ListRow& row : rows) {
    AppendSeparated(out, VisibleCells(row, raw), '\t');
    out += '\n';
  }
}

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

void AppendCsv(std::string& out, const std::vector<ListRow>& rows) {
  auto line = [&out](const Cells& cells) {
    for (int c = 0; c < kColumns; ++c) {
      if (c > 0)
        out += ',';
      AppendCsvField(out, cells[c]);
    }
    out += "\r\n";
  };
  line(TitleCells(false));
  for (const ListRow& row : rows)
    line(VisibleCells(row, false));
}

nlohmann::ordered_json RowJson(const ListRow& row) {
  return {{"process", GbkToUtf8(row.cells[ui::kColumnProcess])},
          {"local", row.cells[ui::kColumnLocal]},
          {"remote", row.cells[ui::kColumnRemote]},
          {"location", GbkToUtf8(row.cells[ui::kColumnLocation])},
          {"state", GbkToUtf8(row.cells[ui::kColumnState])},
          {"pid", row.pid}};
}

std::string JsonText(const nlohmann::ordered_json& value, int indent) {
  // Texts are valid UTF-8 already; replace rather than throw, whatever comes.
  return VisibleJson(
      value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void AppendJson(std::string& out, const std::vector<ListRow>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ListRow& row : rows)
    list.push_back(RowJson(row));
  out += JsonText(list, 2);
  out += '\n';
}

void AppendJsonLines(std::string& out, const std::vector<ListRow>& rows) {
  for (const ListRow& row : rows) {
    out += JsonText(RowJson(row));
    out += '\n';
  }
}

}  // namespace ostrand::cli
