/*
 * Builds an ipdb file in memory from four parts: a binary tree of node pairs, the records that
 * leaves point to, an optional tail of raw bytes, and a JSON metadata header. The constructor lays
 * down the 96-bit path to the IPv4 subtree. Leaf, Leaf6 and LeafInto then carve prefixes into that
 * tree, and Finish serialises it once every leaf is placed. Until Finish, children are kept as
 * signed ints. Finish rewrites them into the file's numbering: node indexes below the node count,
 * and leaves as the count plus an offset into the data after the nodes.
 */
#include "tests/support/ipdb_writer.h"

#include <nlohmann/json.hpp>

namespace ostrand::testing {

namespace {

// Big-endian: 0x01020304 gives the bytes 01 02 03 04.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

}  // namespace

IpdbWriter::IpdbWriter(std::vector<std::string> fields, std::map<std::string, int> languages)
    : fields_(std::move(fields)), languages_(std::move(languages)) {
  // Node 0 is the root that Leaf6 walks from.
  nodes_.push_back({-1, -1});
  int node = 0;
  for (int bit = 0; bit < 96; ++bit) {
    // Bits 0 to 79 go to child 0 and bits 80 to 95 to child 1, which is the ::ffff:0:0/96 path,
    // and each step adds a fresh node.
    const int side = bit >= 80 ? 1 : 0;
    nodes_.push_back({-1, -1});
    nodes_[node][side] = static_cast<int>(nodes_.size()) - 1;
    node = nodes_[node][side];
  }
  // IPv4 prefixes are placed from the node reached after those 96 bits.
  v4root_ = node;
}

int IpdbWriter::Record(const std::vector<std::string>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i)
    joined += (i > 0 ? "\t" : "") + values[i];
  records_.push_back(joined);
  return static_cast<int>(records_.size()) - 1;
}

void IpdbWriter::Leaf(std::uint32_t prefix, int length, int record) {
  // Record 0 is stored as -2 and record 5 as -7, which keeps -1 free for no data.
  Place(prefix, length, -(record + 2));
}

void IpdbWriter::LeafInto(std::uint32_t prefix, int length, std::uint32_t at) {
  // Tail offsets are shifted by kIntoTail so they fall below every record leaf: an offset of 3 is
  // stored as -(2^30 + 5).
  Place(prefix, length, -(kIntoTail + static_cast<int>(at) + 2));
}

void IpdbWriter::Leaf6(const std::array<unsigned char, 16>& prefix, int length, int record) {
  PlaceFrom(0, prefix, length, -(record + 2));
}

void IpdbWriter::Place(std::uint32_t prefix, int length, int child) {
  std::array<unsigned char, 16> bytes{};
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(prefix >> (24 - 8 * i));
  PlaceFrom(v4root_, bytes, length, child);
}

void IpdbWriter::PlaceFrom(int node, const std::array<unsigned char, 16>& prefix, int length,
                           int child) {
  auto bitAt = [&prefix](int bit) {
    return (prefix[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
  };
  // Walks length-1 bits and creates missing nodes on the way. Any child below zero on the path,
  // whether no data or a leaf, is replaced by a new node.
  for (int bit = 0; bit < length - 1; ++bit) {
    const int side = bitAt(bit);
    if (nodes_[node][side] < 0) {
      nodes_.push_back({-1, -1});
      nodes_[node][side] = static_cast<int>(nodes_.size()) - 1;
    }
    node = nodes_[node][side];
  }
  // The last bit's child is overwritten whatever it held, so a later leaf on the same prefix wins
  // and any subtree there is detached.
  nodes_[node][bitAt(length - 1)] = child;
}

std::string IpdbWriter::Finish(const std::string& extraMetadata) const {
  const auto count = static_cast<std::uint32_t>(nodes_.size());
  // A leaf equal to the node count means "no data", so the records start
  // after two bytes of padding.
  std::string records(2, '\0');
  std::vector<std::uint32_t> recordAt;
  for (const std::string& r : records_) {
    recordAt.push_back(static_cast<std::uint32_t>(records.size()));
    // Each record is preceded by its length as two big-endian bytes, so a record of 300 bytes
    // starts with 01 2C.
    records += static_cast<char>(r.size() >> 8);
    records += static_cast<char>(r.size() & 0xFF);
    records += r;
  }
  const auto tailAt = static_cast<std::uint32_t>(records.size());
  // The tail has no length prefix, and LeafInto offsets count from tailAt.
  records += tail_;
  std::string data;
  for (const auto& node : nodes_) {
    for (const int child : node) {
      // Rewrites each child into the file's numbering. A -1 child stays at count, meaning no data.
      // The first record, at offset 2, becomes count + 2. Tail leaves become count + tailAt + at.
      std::uint32_t value = count;
      if (child >= 0)
        value = static_cast<std::uint32_t>(child);
      else if (child <= -2 - kIntoTail)
        value = count + tailAt + static_cast<std::uint32_t>(-child - 2 - kIntoTail);
      else if (child <= -2)
        value = count + recordAt[static_cast<std::size_t>(-child - 2)];
      data += Be32(value);
    }
  }
  data += records;
  // total_size covers the node pairs and the records; the length prefix and the metadata are not
  // counted.
  nlohmann::json meta = {
      {"build", 1789565555}, {"ip_version", 3},   {"languages", languages_},  {"fields", fields_},
      {"node_count", count}, {"v4node", v4root_}, {"total_size", data.size()}};
  // This follows JSON merge-patch rules, so tests can override or add members, and a null removes
  // a member.
  meta.merge_patch(nlohmann::json::parse(extraMetadata));
  const std::string text = meta.dump();
  // The file layout is a four-byte big-endian metadata length, then the metadata text, then the
  // nodes and records.
  return Be32(static_cast<std::uint32_t>(text.size())) + text + data;
}

std::size_t IpdbWriter::ChildPosition(const std::string& file, int node, int bit) const {
  // Reads back the length prefix that Finish wrote.
  const std::size_t metaLength =
      (static_cast<unsigned char>(file[0]) << 24) | (static_cast<unsigned char>(file[1]) << 16) |
      (static_cast<unsigned char>(file[2]) << 8) | static_cast<unsigned char>(file[3]);
  // Each node holds two 4-byte children, so node 3, bit 1 lies at 4 + metaLength + 24 + 4.
  return 4 + metaLength + 8 * static_cast<std::size_t>(node) + 4 * static_cast<std::size_t>(bit);
}

}  // namespace ostrand::testing
