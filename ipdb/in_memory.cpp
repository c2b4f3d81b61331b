#include "ipdb/in_memory.h"

#include <array>
#include <utility>

#include "ipdb/ipdb_reader.h"
#include "ipdb/numbers.h"
#include "ipdb/record_reader.h"

namespace ostrand {

namespace {

// A file of very many distinct texts (texts may overlap in a damaged one)
// would otherwise keep all of them; past these bounds they are forgotten and
// read again as they are met.
constexpr std::size_t kTextsKept = std::size_t{1} << 20;
constexpr std::size_t kTextBytesKept = std::size_t{64} << 20;

void ForgetTexts(QqwryInMemory& db) {
  for (auto& range : db.ranges)
    range.text = QqwryInMemory::kUnread;
  db.textAt.clear();
  db.texts.clear();
  db.numbers.clear();
  db.textBytes = 0;
  ++db.generation;
}

std::uint32_t Remember(QqwryInMemory& db, std::string text) {
  const auto found = db.numbers.find(text);
  if (found != db.numbers.end())
    return found->second;
  if (db.texts.size() >= kTextsKept || db.textBytes >= kTextBytesKept)
    ForgetTexts(db);
  db.textBytes += 2 * text.size();
  db.texts.push_back(text);
  const auto number = static_cast<std::uint32_t>(db.texts.size() - 1);
  db.numbers.emplace(std::move(text), number);
  return number;
}

}  // namespace

bool OpenQqwryInMemory(const std::string& path, QqwryInMemory& db, std::string* error) {
  db.path = path;
  db.index.reset();
  db.file = OpenFileForReading(path, error);
  ForgetTexts(db);
  return db.file.IsOpen();
}

bool LoadQqwryCopy(QqwryInMemory& db) {
  if (!OpenDatabaseCopy(db.path, db.copy, db.file))
    return false;
  // The copy may be newer than what was read before.
  db.index = MakeSortedIndex(db.file);
  db.starts.clear();
  db.ranges.clear();
  if (db.index) {
    const SortedIndex& index = *db.index;
    db.starts.reserve(index.entries.size());
    db.ranges.reserve(index.entries.size());
    for (const SortedIndex::Entry& entry : index.entries) {
      // The record's end address; bytes past the end of the file count as zero.
      std::uint32_t last = 0;
      for (std::uint64_t i = 0; i < 4 && entry.offset + i < index.size; ++i)
        last |= std::uint32_t{index.bytes[entry.offset + i]} << (8 * i);
      db.starts.push_back(entry.start);
      db.ranges.push_back({last, QqwryInMemory::kUnread});
    }
  }
  ForgetTexts(db);
  return true;
}

std::uint32_t LocateIpv4(QqwryInMemory& db, std::uint32_t address) {
  if (db.index) {
    // FindIndexEntry's search over the arrays of this value.
    const std::uint32_t* starts = db.starts.data();
    const std::uint32_t* begin = starts + db.index->below[address >> 16];
    const std::uint32_t* end = starts + db.index->below[(address >> 16) + 1];
    while (begin < end) {
      const std::uint32_t* mid = begin + (end - begin) / 2;
      if (*mid <= address)
        begin = mid + 1;
      else
        end = mid;
    }
    const std::size_t entry = begin == starts ? 0 : static_cast<std::size_t>(begin - 1 - starts);
    QqwryInMemory::Range& range = db.ranges[entry];
    if (starts[entry] > address || address > range.last)
      return kNoLocation;
    if (range.text == QqwryInMemory::kUnread) {
      const auto position = static_cast<std::int32_t>(db.index->entries[entry].offset + 4);
      const std::uint32_t number = Remember(db, ReadLocationRecord(db.file, position));
      db.ranges[entry].text = number;  // Remember may have forgotten every text
      return number;
    }
    return range.text;
  }
  const LocationData data = FindLocationData(db.file, DottedQuad(address));
  if (!data.position)
    return kNoLocation;
  const auto found = db.textAt.find(*data.position);
  if (found != db.textAt.end())
    return found->second;
  const std::uint32_t number = Remember(db, ReadLocationRecord(db.file, *data.position));
  db.textAt.emplace(*data.position, number);
  return number;
}

namespace {

// An address of 128 bits as two halves, the first most significant.
struct Address128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
};

// Sets bit `depth` (0 the most significant) of an address.
Address128 WithBit(Address128 a, int depth) {
  if (depth < 64)
    a.high |= std::uint64_t{1} << (63 - depth);
  else
    a.low |= std::uint64_t{1} << (127 - depth);
  return a;
}

// The tree walked in address order, each leaf and each child without data
// handed to the callback with the prefix it covers. False, with `error`, for
// a tree deeper than `maxDepth` or one whose nodes are reached twice (a walk
// that would never end).
template <typename OnLeaf>
bool WalkTree(const IpdbLayout& layout, std::uint32_t root, Address128 rootPrefix, int rootDepth,
              int maxDepth, std::vector<bool>& reached, std::string& error, OnLeaf&& onLeaf) {
  struct Item {
    std::uint32_t value;
    Address128 prefix;
    int depth;
  };
  std::vector<Item> stack{{root, rootPrefix, rootDepth}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.value < layout.nodeCount) {
      if (item.depth >= maxDepth) {
        error = "the tree goes on below " + std::to_string(maxDepth) + " bits (node " +
                std::to_string(item.value) + ")";
        return false;
      }
      if (reached[item.value]) {
        error = "the tree is damaged: node " + std::to_string(item.value) +
                " is reached twice, its children lead back to nodes already read";
        return false;
      }
      reached[item.value] = true;
      stack.push_back(
          {IpdbChild(layout, item.value, 1), WithBit(item.prefix, item.depth), item.depth + 1});
      stack.push_back({IpdbChild(layout, item.value, 0), item.prefix, item.depth + 1});
      continue;
    }
    if (!onLeaf(item.value, item.prefix, item.depth))
      return false;
  }
  return true;
}

// The texts of the records that leaves point at, each record read once.
class RecordTexts {
 public:
  RecordTexts(const IpdbLayout& layout, IpdbInMemory& table) : layout_(layout), table_(table) {}

  // False, with `error`, for a record that lies past the end of the data.
  bool Number(std::uint32_t leaf, std::uint32_t& number, std::string& error) {
    const std::uint64_t offset = IpdbRecordOffset(layout_, leaf);
    if (const auto it = byRecord_.find(offset); it != byRecord_.end()) {
      number = it->second;
      return true;
    }
    if (!ReadIpdbRecordTexts(layout_, leaf, read_, error))
      return false;
    std::size_t replaced = 0;
    std::string text = JoinLocationTexts(
        {StoredIpdbText(read_.country, replaced), StoredIpdbText(read_.area, replaced)});
    if (text.empty()) {
      number = kNoLocation;
    } else {
      auto [it, added] =
          byText_.emplace(std::move(text), static_cast<std::uint32_t>(table_.texts.size()));
      if (added)
        table_.texts.push_back(it->first);
      number = it->second;
    }
    byRecord_.emplace(offset, number);
    return true;
  }

 private:
  const IpdbLayout& layout_;
  IpdbInMemory& table_;
  IpdbRecordTexts read_;
  std::unordered_map<std::uint64_t, std::uint32_t> byRecord_;
  std::unordered_map<std::string, std::uint32_t> byText_;
};

std::uint64_t AddressesUnder(int depth, int bits) {
  const int free = bits - depth;
  return free >= 64 ? ~std::uint64_t{0} : std::uint64_t{1} << free;
}

}  // namespace

namespace {

bool Load(std::string_view file, IpdbInMemory& table, std::string& error, bool countIpv4) {
  IpdbLayout layout;
  if (!ReadIpdbLayout(file, layout, error))
    return false;
  table.build = layout.build;
  if ((layout.ipVersion & 2) == 0) {
    error = "it holds no IPv6 part (ip_version)";
    return false;
  }
  RecordTexts texts(layout, table);
  std::vector<bool> reached(layout.nodeCount);

  // ::ffff:0:0/96, where the IPv4 part lies.
  const Address128 ipv4Part{0, std::uint64_t{0xFFFF} << 32};
  std::optional<std::uint32_t> ipv4Root;
  auto add = [&](Address128 start, std::uint32_t number) {
    if (!table.textOf.empty() && table.textOf.back() == number)
      return;
    table.high.push_back(start.high);
    table.low.push_back(start.low);
    table.textOf.push_back(number);
    if (number != kNoLocation)
      ++table.coverage.ipv6Ranges;
  };
  // The IPv4 part is one node, skipped here: it is walked on its own below.
  auto onLeaf = [&](std::uint32_t value, Address128 prefix, int /*depth*/) {
    std::uint32_t number = kNoLocation;
    if (value > layout.nodeCount && !texts.Number(value, number, error))
      return false;
    if (number != kNoLocation)
      ++table.coverage.ipv6Prefixes;
    add(prefix, number);
    return true;
  };
  // Walked by hand down to the IPv4 part, the rest of the tree handed to
  // WalkTree one side branch at a time, so that the ranges come in order.
  struct Branch {
    std::uint32_t value;
    Address128 prefix;
    int depth;
  };
  std::vector<Branch> after;  // the one-sides left of the path, deepest last
  std::uint32_t node = 0;
  int depth = 0;
  Address128 prefix;
  for (; depth < 96 && node < layout.nodeCount; ++depth) {
    if (reached[node]) {
      error = "the tree is damaged: node " + std::to_string(node) +
              " is reached twice on the way to the IPv4 part";
      return false;
    }
    reached[node] = true;
    const int side = depth >= 80 ? 1 : 0;
    const std::uint32_t other = IpdbChild(layout, node, 1 - side);
    if (side == 0) {
      after.push_back({other, WithBit(prefix, depth), depth + 1});
    } else {
      // A zero side comes before the path: walk it now.
      if (!WalkTree(layout, other, prefix, depth + 1, kIpdbMaxDepth, reached, error, onLeaf))
        return false;
      prefix = WithBit(prefix, depth);
    }
    node = IpdbChild(layout, node, side);
  }
  if (depth == 96 && node < layout.nodeCount) {
    ipv4Root = node;
    add(ipv4Part, kNoLocation);
  } else {
    // A leaf or no data that covers the IPv4 part with more: as the tree says.
    if (!onLeaf(node, prefix, depth))
      return false;
  }
  // What follows: the one sides met on the way, nearest first (the one side
  // at bit 79 starts right after the IPv4 part).
  for (auto it = after.rbegin(); it != after.rend(); ++it) {
    if (!WalkTree(layout, it->value, it->prefix, it->depth, kIpdbMaxDepth, reached, error, onLeaf))
      return false;
  }

  if (ipv4Root && countIpv4) {
    auto onIpv4Leaf = [&](std::uint32_t value, Address128, int leafDepth) {
      if (value <= layout.nodeCount)
        return true;
      std::uint32_t number = kNoLocation;
      if (!texts.Number(value, number, error))
        return false;
      if (number != kNoLocation) {
        ++table.coverage.ipv4Prefixes;
        table.coverage.ipv4Addresses += AddressesUnder(leafDepth - 96, 32);
      }
      return true;
    };
    if (!WalkTree(layout, *ipv4Root, ipv4Part, 96, kIpdbMaxDepth, reached, error, onIpv4Leaf))
      return false;
  }

  table.below.assign(65537, 0);
  std::size_t k = 0;
  for (std::size_t block = 0; block < table.below.size(); ++block) {
    while (k < table.high.size() && (table.high[k] >> 48) < block)
      ++k;
    table.below[block] = static_cast<std::uint32_t>(k);
  }
  return true;
}

}  // namespace

bool LoadIpdb(std::string_view file, IpdbInMemory& table, std::string& error, bool countIpv4) {
  table = IpdbInMemory();
  if (Load(file, table, error, countIpv4))
    return true;
  table = IpdbInMemory();
  return false;
}

std::uint32_t LocateIpv6(const IpdbInMemory& table, const Ipv6Bytes& address) {
  if (table.below.empty())
    return kNoLocation;
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (int i = 0; i < 8; ++i) {
    high = (high << 8) | address[static_cast<std::size_t>(i)];
    low = (low << 8) | address[static_cast<std::size_t>(8 + i)];
  }
  // The last range whose start is at or below the address. The first range
  // starts at ::, so one always is.
  const auto block = static_cast<std::size_t>(high >> 48);
  std::size_t begin = table.below[block];
  std::size_t end = table.below[block + 1];
  while (begin < end) {
    const std::size_t mid = begin + (end - begin) / 2;
    const std::uint64_t h = table.high[mid];
    if (h < high || (h == high && table.low[mid] <= low))
      begin = mid + 1;
    else
      end = mid;
  }
  return table.textOf[begin - 1];
}

}  // namespace ostrand
