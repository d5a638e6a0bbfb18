// Small PE images with a version resource, built byte by byte: the tests' fixtures and the fuzzer's seeds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vortiq::testing::pe {

using Bytes = std::vector<std::uint8_t>;

// A tree of nodes is turned into the bytes of a version resource, which are then wrapped in a
// minimal PE file. The usual path is version_info for the tree, serialise for its bytes, and image
// for the finished file. Numbers are stored low byte first. The put functions overwrite bytes and
// do not grow the buffer, so callers size it with zeros beforehand; the append and pad functions
// add at the end.
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first: 0x80000018 is stored as 18 00 00 80.
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
// Counts from the start of the vector, so the result is aligned in the file only if the vector
// itself ends up at a multiple of 4.
inline void pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}
inline void append_utf16(Bytes& b, const std::u16string& text, bool nul = true) {
  for (char16_t c : text) {
    b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  if (nul) b.insert(b.end(), {0, 0});
}

// One node of a version resource.
struct Node {
  std::u16string key;
  Bytes value;  // raw bytes (binary) or UTF-16 with its NUL (text)
  // Decides both the type field and the unit in which the value's length is given.
  bool text = false;
  std::vector<Node> children;
};

// The closing NUL is part of the value and of its length: u"1.2" takes 8 bytes and counts as 4
// units.
inline Node text_value(std::u16string key, std::u16string value) {
  Bytes bytes;
  append_utf16(bytes, value);
  return Node{std::move(key), std::move(bytes), true, {}};
}

// Serialised at an offset that is a multiple of 4 (as the resource is).
inline Bytes serialise(const Node& node) {
  // Room for three 16-bit fields, filled in at the end once the sizes are known. For "Translation"
  // with one pair: 6 + 24 bytes of key make 30, padding gives 32, and the value brings the length
  // to 36.
  Bytes b(6, 0);
  append_utf16(b, node.key);
  pad4(b);
  b.insert(b.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) {
    // Padding comes before a child and not after the last one, so a node's length does not count
    // bytes that follow it. It also puts the child, built from offset 0, at an aligned place.
    pad4(b);
    Bytes c = serialise(child);
    b.insert(b.end(), c.begin(), c.end());
  }
  put16(b, 0, static_cast<std::uint32_t>(b.size()));
  // Text is counted in UTF-16 units, binary values in bytes.
  put16(b, 2, static_cast<std::uint32_t>(node.text ? node.value.size() / 2 : node.value.size()));
  put16(b, 4, node.text ? 1 : 0);
  return b;
}

// A member left empty leaves its entry out of the table, so resources with missing strings can be
// built.
struct Strings {
  std::u16string file_version, product_version, product_name, internal_name;
};

// VS_VERSION_INFO with one string table and, unless empty, a translation pair.
inline Node version_info(const std::u16string& table, const Strings& s,
                         std::vector<std::pair<std::uint16_t, std::uint16_t>> translations) {
  // Only the first eight bytes are set. The other 44 stay zero, so the versions are found in the
  // strings alone.
  Bytes fixed(52, 0);
  put32(fixed, 0, 0xFEEF04BD);
  put32(fixed, 4, 0x00010000);
  Node strings{u"StringFileInfo", {}, true, {Node{table, {}, true, {}}}};
  // A reference into `strings`, which is copied into the root below; entries added after that copy
  // would be lost.
  auto& entries = strings.children[0].children;
  if (!s.file_version.empty()) entries.push_back(text_value(u"FileVersion", s.file_version));
  if (!s.product_version.empty()) entries.push_back(text_value(u"ProductVersion", s.product_version));
  if (!s.product_name.empty()) entries.push_back(text_value(u"ProductName", s.product_name));
  if (!s.internal_name.empty()) entries.push_back(text_value(u"InternalName", s.internal_name));
  Node root{u"VS_VERSION_INFO", fixed, false, {strings}};
  if (!translations.empty()) {
    Bytes pairs;
    for (auto [language, code_page] : translations) {
      // Four bytes for each pair, language first: (0x0409, 1200) becomes 09 04 B0 04.
      pairs.insert(pairs.end(),
                   {static_cast<std::uint8_t>(language), static_cast<std::uint8_t>(language >> 8),
                    static_cast<std::uint8_t>(code_page), static_cast<std::uint8_t>(code_page >> 8)});
    }
    root.children.push_back(Node{u"VarFileInfo", {}, true, {Node{u"Translation", pairs, false, {}}}});
  }
  return root;
}

// A 64-bit image with one ".rsrc" section holding a resource of `type` (16: version) with `resource`.
inline Bytes image(const Bytes& resource, std::uint32_t type = 16) {
  // The headers fit before the section's data: 0x40 + 24 + 240 puts the section header at 0x148,
  // and its 40 bytes end at 0x170, below 0x200.
  constexpr std::uint32_t pe_at = 0x40, optional_size = 240, section_va = 0x1000, raw_at = 0x200;
  // The resource section: three directory levels, one data entry, then the resource itself.
  Bytes rsrc(0x58, 0);
  // Each level is a 16-byte header with one 8-byte entry, 0x18 in total. The levels therefore
  // start at 0, 0x18 and 0x30, the data entry at 0x48, and the resource at 0x58.
  put16(rsrc, 0x0E, 1);
  put32(rsrc, 0x10, type);
  // The high bit says that the offset leads to another directory. The third level leaves it clear,
  // as its entry leads to the data.
  put32(rsrc, 0x14, 0x80000000u | 0x18);
  put16(rsrc, 0x18 + 0x0E, 1);
  put32(rsrc, 0x18 + 0x10, 1);
  put32(rsrc, 0x18 + 0x14, 0x80000000u | 0x30);
  put16(rsrc, 0x30 + 0x0E, 1);
  put32(rsrc, 0x30 + 0x10, 0x0409);
  put32(rsrc, 0x30 + 0x14, 0x48);
  // Unlike the offsets above, which count from the section's start, this is an address in the
  // loaded image: 0x1000 + 0x58 = 0x1058.
  put32(rsrc, 0x48, section_va + 0x58);
  put32(rsrc, 0x4C, static_cast<std::uint32_t>(resource.size()));
  rsrc.insert(rsrc.end(), resource.begin(), resource.end());
  while (rsrc.size() % 0x200) rsrc.push_back(0);

  Bytes b(raw_at, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, 0x3C, pe_at);
  b[pe_at] = 'P';
  b[pe_at + 1] = 'E';
  put16(b, pe_at + 4, 0x8664);
  put16(b, pe_at + 6, 1);  // one section
  put16(b, pe_at + 20, optional_size);
  const std::uint32_t optional_at = pe_at + 24;
  put16(b, optional_at, 0x20B);
  put32(b, optional_at + 108, 16);  // data directories
  // The resource directory is the entry with index 2, at 8 bytes an entry.
  put32(b, optional_at + 112 + 2 * 8, section_va);
  put32(b, optional_at + 112 + 2 * 8 + 4, static_cast<std::uint32_t>(rsrc.size()));
  const std::uint32_t section_at = optional_at + optional_size;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) b[section_at + i] = static_cast<std::uint8_t>(name[i]);
  put32(b, section_at + 8, static_cast<std::uint32_t>(rsrc.size()));
  put32(b, section_at + 12, section_va);
  put32(b, section_at + 16, static_cast<std::uint32_t>(rsrc.size()));
  // A reader finds the resource through this pair of addresses: 0x1058 - 0x1000 + 0x200 = 0x258 in
  // the file.
  put32(b, section_at + 20, raw_at);
  // The buffer is exactly raw_at bytes long here, so the section lands where its header says.
  b.insert(b.end(), rsrc.begin(), rsrc.end());
  return b;
}

}  // namespace vortiq::testing::pe
