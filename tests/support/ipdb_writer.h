// Writes small ipdb files for the tests: a tree with IPv4 under
// ::ffff:0:0/96, leaves at any depth, records that leaves may share.
#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <string>
#include <vector>

namespace ostrand::testing {

class IpdbWriter {
 public:
  // fields: the field names of one language; languages: each language and
  // where its fields start in a record's values.
  IpdbWriter(std::vector<std::string> fields, std::map<std::string, int> languages);

  // A record: its values (every language's fields, in order) joined by TAB.
  // Returns its number for Leaf.
  int Record(const std::vector<std::string>& values);
  // The addresses prefix/length lead to the record.
  void Leaf(std::uint32_t prefix, int length, int record);
  // The IPv6 addresses prefix/length (1..128) lead to the record, walked from
  // node 0. A prefix that runs through the path to the IPv4 part cuts it.
  void Leaf6(const std::array<unsigned char, 16>& prefix, int length, int record);
  // Bytes written after the records, which leaves may point into anywhere
  // (LeafInto): a record is then whatever lies there.
  void Tail(std::string bytes) { tail_ = std::move(bytes); }
  // The addresses prefix/length lead `at` bytes into the tail.
  void LeafInto(std::uint32_t prefix, int length, std::uint32_t at);

  // The whole file; extra members are merged into the metadata.
  std::string Finish(const std::string& extraMetadata = "{}") const;

  // For damaging: where node n's two children lie in the file, and the node
  // count and IPv4 root that Finish writes.
  std::size_t ChildPosition(const std::string& file, int node, int bit) const;
  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  int Ipv4Root() const { return v4root_; }

 private:
  // Children: >= 0 another node, -1 no data, <= -2 record -(value + 2).
  std::vector<std::array<int, 2>> nodes_;
  std::vector<std::string> records_;
  std::string tail_;
  // Children at or past this (as a record number) point into the tail.
  static constexpr int kIntoTail = 1 << 30;
  void Place(std::uint32_t prefix, int length, int child);
  void PlaceFrom(int node, const std::array<unsigned char, 16>& prefix, int length, int child);
  std::vector<std::string> fields_;
  std::map<std::string, int> languages_;
  int v4root_ = 0;
};

}  // namespace ostrand::testing
