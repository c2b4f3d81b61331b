#include "ipdb/ipdb_reader.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ipdb/gbk_text.h"

namespace ostrand {

namespace {

using nlohmann::json;

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

std::uint16_t Be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// An unsigned integer member of the metadata, or nullopt when it is missing
// or of another kind.
std::optional<std::uint64_t> UnsignedMember(const json& object, const char* name) {
  const auto it = object.find(name);
  // A negative or fractional value counts as missing, just like an absent one.
  if (it == object.end() || !it->is_number_unsigned())
    return std::nullopt;
  return it->get<std::uint64_t>();
}

class Reader {
 public:
  // filler_ writes into out.table directly, so out must outlive the Reader.
  Reader(std::string_view file, IpdbTable& out) : file_(file), out_(out), filler_(out.table) {}

  bool Read(const ProgressFn& progress);

 private:
  bool Fail(std::string error) {
    out_.error = std::move(error);
    return false;
  }
  // Only valid for node < nodeCount; every caller checks that before calling.
  std::uint32_t Child(std::uint32_t node, int bit) const { return IpdbChild(layout_, node, bit); }
  // The numbers of the joined country and area texts of the record that a
  // leaf points at.
  bool RecordTexts(std::uint32_t leaf, std::uint64_t& pair);
  // The number of a joined UTF-8 text, stored in GBK as the reader can give
  // it back.
  std::uint32_t Intern(std::string text);
  void AddRange(std::uint32_t first, std::uint32_t last, std::uint64_t pair);

  std::string_view file_;
  IpdbTable& out_;
  IpdbLayout layout_;

  // Each text is converted when first met, so that what is kept stays in
  // proportion to the database that can be written, and the reading stops
  // as soon as that could no longer fit.
  TableFiller filler_;
  // The empty text is number 0 without ever being stored, which is what AddRange tests for a gap.
  std::unordered_map<std::string, std::uint32_t> textNumbers_{{std::string(), 0}};
  // Record data offset to packed (country << 32 | area), so leaves sharing one record read and
  // convert it once.
  std::unordered_map<std::uint64_t, std::uint64_t> recordPairs_;
  IpdbRecordTexts texts_;
};

std::uint32_t Reader::Intern(std::string text) {
  const auto found = textNumbers_.find(text);
  if (found != textNumbers_.end())
    return found->second;
  // The conversion runs only on a text's first meeting, so out_.replaced counts per distinct text,
  // not per range.
  const std::uint32_t id = filler_.Text(StoredIpdbText(text, out_.replaced));
  textNumbers_.emplace(std::move(text), id);
  return id;
}

bool Reader::RecordTexts(std::uint32_t leaf, std::uint64_t& pair) {
  const std::uint64_t offset = IpdbRecordOffset(layout_, leaf);
  if (const auto it = recordPairs_.find(offset); it != recordPairs_.end()) {
    pair = it->second;
    return true;
  }
  if (!ReadIpdbRecordTexts(layout_, leaf, texts_, out_.error))
    return false;
  // Moving out of texts_ is fine: the next ReadIpdbRecordTexts clears country and reassigns area.
  const std::uint32_t country = Intern(std::move(texts_.country));
  const std::uint32_t area = Intern(std::move(texts_.area));
  // For example, country 3 and area 7 pack to 0x0000000300000007.
  pair = (std::uint64_t{country} << 32) | area;
  recordPairs_.emplace(offset, pair);
  return true;
}

void Reader::AddRange(std::uint32_t first, std::uint32_t last, std::uint64_t pair) {
  const auto country = static_cast<std::uint32_t>(pair >> 32);
  const auto area = static_cast<std::uint32_t>(pair & 0xFFFFFFFFu);
  if (country == 0 && area == 0)
    return;  // a gap: the reader answers it with the empty text
  const auto& ranges = out_.table.ranges;
  if (!ranges.empty() && ranges.back().end + 1 == first && ranges.back().end != 0xFFFFFFFFu &&
      ranges.back().country == country && ranges.back().area == area) {
    filler_.Extend(last);
    return;
  }
  filler_.Range({first, last, country, area});
}

bool Reader::Read(const ProgressFn& progress) {
  if (!ReadIpdbLayout(file_, layout_, out_.error))
    return false;
  out_.language = layout_.language;
  // Bit value 1 of ip_version marks IPv4, as the layout describes it.
  if ((layout_.ipVersion & 1) == 0)
    return Fail("it holds no IPv4 part (ip_version)");
  const std::uint32_t nodeCount = layout_.nodeCount;

  // From node 0, 80 zero bits and 16 one bits lead to the IPv4 part. A leaf
  // met on the way holds all of it.
  std::uint32_t root = 0;
  for (int bit = 0; bit < 96 && root < nodeCount; ++bit)
    root = Child(root, bit >= 80 ? 1 : 0);

  // 255.255.255.255: 32 one bits below the IPv4 root.
  std::uint32_t edition = root;
  for (int depth = 0; depth < 32 && edition < nodeCount; ++depth)
    edition = Child(edition, 1);
  // Only a real leaf is read here. A node still below nodeCount after 32 steps is left for the
  // walk to reject. The texts read now stay cached and interned for the walk.
  if (edition > nodeCount) {
    std::uint64_t pair = 0;
    if (!RecordTexts(edition, pair))
      return false;
    out_.editionCountry = out_.table.texts[pair >> 32];
    out_.editionArea = out_.table.texts[pair & 0xFFFFFFFFu];
  }

  // prefix holds the address bits chosen so far in its top depth bits.
  struct Item {
    std::uint32_t value;
    std::uint32_t prefix;
    int depth;
  };
  // Child 1 is pushed before child 0, so lower addresses pop first and ranges arrive in ascending
  // order, which AddRange's merging needs.
  std::vector<Item> stack{{root, 0, 0}};
  // In a tree every node is reached once; a node reached again means
  // children that lead back up, and a walk that could take 2^32 steps.
  std::vector<bool> reached(nodeCount);
  // Progress is reported once per 16384 leaves.
  constexpr std::uint64_t kProgressStep = 1 << 14;
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.value < nodeCount) {
      // A node at depth 32 would need a 33rd bit, and 1u << (31 - 32) below would be undefined.
      if (item.depth == 32)
        return Fail("the tree goes on below 32 bits of an IPv4 address (node " +
                    std::to_string(item.value) + ")");
      if (reached[item.value])
        return Fail("the tree is damaged: node " + std::to_string(item.value) +
                    " is reached twice, its children lead back to nodes already read");
      reached[item.value] = true;
      // The bit this level decides: depth 0 gives 0x80000000, depth 8 gives 0x00800000.
      const std::uint32_t half = 1u << (31 - item.depth);
      stack.push_back({Child(item.value, 1), item.prefix | half, item.depth + 1});
      stack.push_back({Child(item.value, 0), item.prefix, item.depth + 1});
      continue;
    }
    // The value equal to nodeCount is the tree's mark for no data.
    if (item.value == nodeCount)
      continue;  // no data
    const auto last =
        static_cast<std::uint32_t>(item.prefix + ((std::uint64_t{1} << (32 - item.depth)) - 1));
    std::uint64_t pair = 0;
    if (!RecordTexts(item.value, pair))
      return false;
    // The top 20 bits of the prefix out of 1 << 20 give the share of the address space walked.
    // Testing before the increment reports the first leaf too.
    if (progress && out_.leaves % kProgressStep == 0)
      progress(item.prefix >> 12, 1u << 20);
    ++out_.leaves;
    AddRange(item.prefix, last, pair);
    if (!filler_.Fits()) {
      out_.tooLarge = true;
      return Fail(filler_.TooLarge());
    }
  }
  if (progress)
    progress(1u << 20, 1u << 20);
  // Every text already has its number in the table, so the map's copies can be freed.
  textNumbers_.clear();
  // Reached when every leaf held no data or had both texts empty.
  if (out_.table.ranges.empty())
    return Fail("its IPv4 part holds no range with a text");
  return true;
}

}  // namespace

bool ReadIpdbLayout(std::string_view file, IpdbLayout& layout, std::string& error) {
  auto fail = [&error](std::string text) {
    error = std::move(text);
    return false;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  if (file.size() < 4)
    return fail("it is shorter than the 4-byte length of its metadata");
  const std::uint64_t metaLength = Be32(bytes);
  // The subtraction cannot wrap: the size is at least 4 here.
  if (metaLength > file.size() - 4)
    return fail("its metadata (" + std::to_string(metaLength) +
                " bytes) run past the end of the file");
  // Real metadata take a few hundred bytes; a parse of megabytes of nesting
  // would take gigabytes.
  constexpr std::uint64_t kMetadataLimit = 1 << 20;
  if (metaLength > kMetadataLimit)
    return fail("its metadata (" + std::to_string(metaLength) + " bytes) are larger than the " +
                std::to_string(kMetadataLimit) + " bytes this reader accepts");
  // Exceptions are off, so malformed JSON yields a discarded value instead of throwing.
  const json meta = json::parse(file.substr(4, metaLength), nullptr, false);
  if (meta.is_discarded() || !meta.is_object())
    return fail("its metadata are not a JSON object");
  layout.data = bytes + 4 + metaLength;
  layout.dataSize = file.size() - 4 - metaLength;

  const auto nodeCount = UnsignedMember(meta, "node_count");
  // Child numbers are 4 bytes, so a count above 32 bits could not be addressed.
  if (!nodeCount || *nodeCount > 0xFFFFFFFFu)
    return fail("its metadata give no node_count");
  layout.nodeCount = static_cast<std::uint32_t>(*nodeCount);
  if (8 * *nodeCount > layout.dataSize)
    return fail("its " + std::to_string(*nodeCount) + " tree nodes need more than the " +
                std::to_string(layout.dataSize) + " data bytes that follow the metadata");
  // total_size is optional and checked only when present.
  if (const auto total = UnsignedMember(meta, "total_size"); total && *total > layout.dataSize)
    return fail("it is cut short: the metadata give " + std::to_string(*total) +
                " data bytes, the file holds " + std::to_string(layout.dataSize));
  layout.ipVersion = UnsignedMember(meta, "ip_version").value_or(0);
  if (const auto build = meta.find("build"); build != meta.end() && build->is_number_integer())
    layout.build = build->get<std::int64_t>();

  const auto fields = meta.find("fields");
  if (fields == meta.end() || !fields->is_array())
    return fail("its metadata give no list of fields");
  layout.fieldCount = fields->size();
  // The index of the first string field with that name; non-string entries are skipped.
  auto position = [&](const char* name) -> std::optional<std::uint64_t> {
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if ((*fields)[i].is_string() && (*fields)[i].get_ref<const std::string&>() == name)
        return i;
    }
    return std::nullopt;
  };
  layout.countryFields = {position("country_name"), position("region_name"), position("city_name"),
                          position("district_name")};
  layout.areaFields = {position("isp_domain"), position("owner_domain")};
  bool any = false;
  for (const auto& f : layout.countryFields)
    any = any || f.has_value();
  for (const auto& f : layout.areaFields)
    any = any || f.has_value();
  if (!any)
    return fail(
        "its fields hold none of country_name, region_name, city_name, district_name, "
        "isp_domain and owner_domain");

  const auto languages = meta.find("languages");
  if (languages == meta.end() || !languages->is_object() || languages->empty())
    return fail("its metadata give no languages");
  // A record is at most 65535 bytes, so no language can start further on.
  constexpr std::uint64_t kMostValues = 1 << 16;
  // A 65535-byte record splits into at most 65536 TAB-separated values, so more fields could never
  // be satisfied.
  if (layout.fieldCount > kMostValues)
    return fail("its metadata list more fields than a record can hold");
  if (const auto cn = UnsignedMember(*languages, "CN"); cn && *cn <= kMostValues) {
    layout.language = "CN";
    layout.languageOffset = *cn;
    return true;
  }
  // Checked in the JSON object's key order; the first language at offset 0 wins.
  for (const auto& [name, offset] : languages->items()) {
    if (offset.is_number_unsigned() && offset.get<std::uint64_t>() == 0) {
      layout.language = name;
      layout.languageOffset = 0;
      return true;
    }
  }
  return fail("it has neither the language CN nor one whose fields come first");
}

std::uint64_t IpdbRecordOffset(const IpdbLayout& layout, std::uint32_t leaf) {
  // Leaves count on from nodeCount into the records after the 8-byte nodes. With nodeCount 1000,
  // leaf 1016 gives 16 + 8000 = 8016.
  return std::uint64_t{leaf} - layout.nodeCount + 8 * std::uint64_t{layout.nodeCount};
}

bool ReadIpdbRecordTexts(const IpdbLayout& layout, std::uint32_t leaf, IpdbRecordTexts& texts,
                         std::string& error) {
  const std::uint64_t offset = IpdbRecordOffset(layout, leaf);
  // No overflow: the offset stays below 2^32 + 2^35.
  if (offset + 2 > layout.dataSize) {
    error = "a leaf (" + std::to_string(leaf) + ") points past the end of the data";
    return false;
  }
  const std::uint64_t length = Be16(layout.data + offset);
  if (offset + 2 + length > layout.dataSize) {
    error =
        "the record at data offset " + std::to_string(offset) + " runs past the end of the data";
    return false;
  }
  const std::string_view content(reinterpret_cast<const char*>(layout.data + offset + 2), length);
  auto& values = texts.values;
  values.clear();
  // Empty content still gives one empty value, and a trailing TAB gives a trailing empty value.
  for (std::size_t from = 0;;) {
    const std::size_t tab = content.find('\t', from);
    values.push_back(content.substr(from, tab == std::string_view::npos ? tab : tab - from));
    if (tab == std::string_view::npos)
      break;
    from = tab + 1;
  }
  const std::uint64_t first = layout.languageOffset;
  if (values.size() < first + layout.fieldCount) {
    error = "the record at data offset " + std::to_string(offset) + " holds " +
            std::to_string(values.size()) + " fields; the language " + layout.language + " needs " +
            std::to_string(first + layout.fieldCount);
    return false;
  }
  texts.country.clear();
  std::string_view written;
  for (const auto& part : layout.countryFields) {
    if (!part)
      continue;
    const std::string_view value = values[first + *part];
    // written moves only when a part is appended. "中国","北京","北京","" gives "中国北京", and "A","","A"
    // gives "A".
    if (value.empty() || value == written)
      continue;
    texts.country += value;
    written = value;
  }
  auto value = [&](const std::optional<std::uint64_t>& part) {
    return part ? values[first + *part] : std::string_view();
  };
  texts.area = JoinAreaText(value(layout.areaFields[0]), value(layout.areaFields[1]));
  return true;
}

std::string StoredIpdbText(std::string_view utf8, std::size_t& replaced) {
  StoredGbk gbk = ToStoredGbk(utf8);
  replaced += gbk.replaced;
  // What the reader cannot hold is written as "?" too: a byte that would
  // end the text early, a first byte that would read as a redirect.
  for (std::size_t i = 0; i < gbk.text.size(); ++i) {
    char& c = gbk.text[i];
    // Per the header, a byte of 0x00 or 0x1A cannot be given back by the reader, and a first byte
    // of 1 or 2 reads as a redirect.
    if (c == '\0' || c == '\x1A' || (i == 0 && (c == '\x01' || c == '\x02'))) {
      c = '?';
      ++replaced;
    }
  }
  return std::move(gbk.text);
}

std::string JoinAreaText(std::string_view isp, std::string_view owner) {
  // Covers an empty ISP (owner, possibly empty) and equal texts ("电信","电信" gives "电信").
  if (isp.empty() || isp == owner)
    return std::string(owner.empty() ? isp : owner);
  if (owner.empty())
    return std::string(isp);
  std::string text;
  text.reserve(isp.size() + 1 + owner.size());
  text.append(isp).append("/").append(owner);
  return text;
}

IpdbTable ReadIpdb(std::string_view file, const ProgressFn& progress) {
  IpdbTable out;
  Reader reader(file, out);
  out.ok = reader.Read(progress);
  // A failed read hands back no partial ranges, but the edition texts, error and tooLarge are
  // kept.
  if (!out.ok)
    out.table = LocationTable();
  return out;
}

}  // namespace ostrand
