/*
 * Finds the version resource of a Windows PE image and turns it into text fields. Bytes come
 * through a ByteSource, over memory or an open file, so the same parser serves both. Image::open
 * reads the headers and sections, three pick_entry steps descend the resource tree, and the block
 * found is copied into a vector. From there node_at parses single nodes, query_version_value
 * follows a path of keys through them, and version_strings_of chooses a string table. Structural
 * failures end in nullopt without a reason, and a missing string becomes an empty one.
 */
#include "vortiq/platform/peversion/peversion.hpp"

#include "vortiq/base/fd.hpp"

#include <array>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::platform::peversion {

namespace {

// Ids looked for at the first two levels of the resource tree. The type has to match, while the
// name may fall back to the first entry present.
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t vs_version_info = 1;
constexpr std::uint32_t max_sections = 96;   // the loader's own limit
constexpr std::uint32_t max_entries = 4096;  // entries looked at per resource directory

// Assembles little-endian bytes one by one, so neither the host's byte order nor the pointer's
// alignment matters. The caller guarantees that two bytes are there.
std::uint16_t u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to unsigned before shifting, because a byte promoted to int and shifted by
// 24 could reach the sign bit.
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Yields either all N bytes or nothing, so callers can use fixed offsets below N without further
// checks.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> read_fixed(const ByteSource& source, std::uint64_t offset) {
  std::array<std::uint8_t, N> bytes{};
  if (!source.read(offset, bytes)) return std::nullopt;
  return bytes;
}

// The virtual fields say where a section lies in the loaded image, the raw fields where its bytes
// lie in the file.
struct Section {
  std::uint32_t virtual_address;
  std::uint32_t virtual_size;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

// An image's sections and where an address of it lies in the file.
class Image {
 public:
  static std::optional<Image> open(const ByteSource& source) {
    auto dos = read_fixed<64>(source, 0);
    if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z') return std::nullopt;
    // The DOS header stores the position of the PE header at 0x3C. It is held in 64 bits so that
    // adding header sizes to a large value cannot wrap.
    const std::uint64_t pe = u32(dos->data() + 0x3C);
    // These 24 bytes are the 4-byte signature and the 20-byte COFF header, so the section count at
    // 6 and the optional header's size at 20 are counted from the signature.
    auto coff = read_fixed<24>(source, pe);
    if (!coff || std::memcmp(coff->data(), "PE\0\0", 4) != 0) return std::nullopt;
    const std::uint32_t section_count = u16(coff->data() + 6);
    const std::uint32_t optional_size = u16(coff->data() + 20);
    if (section_count == 0 || section_count > max_sections) return std::nullopt;

    const std::uint64_t optional_at = pe + 24;
    auto magic = read_fixed<2>(source, optional_at);
    if (!magic) return std::nullopt;
    // The two formats differ in the width of some earlier fields, which moves the directory count
    // and the directories right behind it: 92 + 4 = 96 for PE32, 108 + 4 = 112 for PE32+.
    std::uint32_t directories_at = 0;
    std::uint32_t count_at = 0;
    switch (u16(magic->data())) {
      case 0x10B:
        count_at = 92, directories_at = 96;
        break;  // PE32
      case 0x20B:
        count_at = 108, directories_at = 112;
        break;  // PE32+
      default:
        return std::nullopt;
    }
    // The resource directory is the third data directory.
    constexpr std::uint32_t resource_index = 2;
    // The optional header must reach the end of the third 8-byte directory: at least 96 + 24 = 120
    // bytes for PE32 and 112 + 24 = 136 for PE32+.
    if (optional_size < directories_at + (resource_index + 1) * 8) return std::nullopt;
    auto count = read_fixed<4>(source, optional_at + count_at);
    if (!count || u32(count->data()) <= resource_index) return std::nullopt;
    auto directory = read_fixed<8>(source, optional_at + directories_at + resource_index * 8);
    if (!directory) return std::nullopt;

    Image image;
    image.resource_rva_ = u32(directory->data());
    image.resource_size_ = u32(directory->data() + 4);
    if (image.resource_rva_ == 0 || image.resource_size_ == 0) return std::nullopt;
    // The section table follows the optional header at its declared size, not at the size usual
    // for the format.
    const std::uint64_t sections_at = optional_at + optional_size;
    for (std::uint32_t i = 0; i < section_count; ++i) {
      auto header = read_fixed<40>(source, sections_at + std::uint64_t{i} * 40);
      if (!header) return std::nullopt;
      // In the section header the virtual size (8) comes before the address (12), and the raw size
      // (16) before the raw offset (20), so the first two are read crosswise to match Section.
      image.sections_.push_back(Section{u32(header->data() + 12), u32(header->data() + 8),
                                        u32(header->data() + 16), u32(header->data() + 20)});
    }
    return image;
  }

  // The file offset of `size` bytes at address `rva`, when they lie wholly in one section's file data.
  std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint32_t size) const {
    for (const auto& s : sections_) {
      // Either size can be the larger one: file data is padded, and memory can extend past the
      // file data. With address 0x3000, raw size 0x200 and raw offset 0x800, rva 0x3010 maps to
      // 0x810, while 16 bytes at 0x31F8 end at 0x208 and are refused.
      const std::uint64_t span = std::max(s.virtual_size, s.raw_size);
      const std::uint64_t start = s.virtual_address;
      if (rva < start || rva >= start + span) continue;
      const std::uint64_t into = rva - start;
      if (into + size > s.raw_size) return std::nullopt;  // beyond the bytes the file holds for it
      return std::uint64_t{s.raw_offset} + into;
    }
    return std::nullopt;
  }

  // Reads `size` bytes at `offset` into the resource directory, which must hold them.
  template <std::size_t N>
  std::optional<std::array<std::uint8_t, N>> resource_bytes(const ByteSource& source,
                                                            std::uint32_t offset) const {
    // The sum is made in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
    if (std::uint64_t{offset} + N > resource_size_) return std::nullopt;
    auto at = file_offset(resource_rva_ + offset, N);
    if (!at) return std::nullopt;
    return read_fixed<N>(source, *at);
  }

  std::uint32_t resource_rva() const { return resource_rva_; }

 private:
  std::vector<Section> sections_;
  std::uint32_t resource_rva_ = 0;
  std::uint32_t resource_size_ = 0;
};

// One 8-byte entry, taken apart. The top bit of each of its two words is a flag: a second word of
// 0x80000030 means a subdirectory at offset 0x30, and 0x30 alone means a data entry there.
struct DirectoryEntry {
  std::uint32_t id;  // meaningful when !named
  bool named;
  std::uint32_t target;  // offset into the resource directory
  bool is_directory;
};

// The entry of a resource directory with `wanted` as its id, else (wanted unset, or no such id) the first.
std::optional<DirectoryEntry> pick_entry(const ByteSource& source, const Image& image,
                                         std::uint32_t directory, std::optional<std::uint32_t> wanted) {
  auto header = image.resource_bytes<16>(source, directory);
  if (!header) return std::nullopt;
  // The header counts named entries at 12 and entries with ids at 14. Both kinds follow it in one
  // array, so the counts are added before the cap.
  const std::uint32_t total =
      std::min<std::uint32_t>(u16(header->data() + 12) + u16(header->data() + 14), max_entries);
  std::optional<DirectoryEntry> first;
  for (std::uint32_t i = 0; i < total; ++i) {
    auto raw = image.resource_bytes<8>(source, directory + 16 + i * 8);
    // An unreadable entry fails the whole lookup, even when a first entry was already found to
    // fall back on.
    if (!raw) return std::nullopt;
    const std::uint32_t name = u32(raw->data());
    const std::uint32_t data = u32(raw->data() + 4);
    DirectoryEntry entry{name & 0x7FFFFFFF, (name & 0x80000000) != 0, data & 0x7FFFFFFF,
                         (data & 0x80000000) != 0};
    if (!first) first = entry;
    if (!wanted) break;
    if (!entry.named && entry.id == *wanted) return entry;
  }
  // A caller that needs exactly `wanted` has to compare the id itself, since this may be another
  // entry, or nullopt for an empty directory.
  return first;
}

// Compares UTF-16 units with ASCII characters and ignores case for A to Z only. Equal length is
// required first, so a prefix does not match and the loop stays inside both.
bool keys_equal(std::span<const std::uint8_t> utf16, std::string_view ascii) {
  if (utf16.size() != ascii.size() * 2) return false;
  auto lower = [](std::uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  for (std::size_t i = 0; i < ascii.size(); ++i) {
    if (lower(u16(utf16.data() + 2 * i)) != lower(static_cast<unsigned char>(ascii[i]))) return false;
  }
  return true;
}

// One node of a version resource: header, key, value, then child nodes up to `end`.
struct Node {
  // Offsets count from the start of the resource, not of the node, because the padding between
  // parts is aligned from there.
  std::size_t start;
  std::size_t end;                    // start + wLength, within the resource
  std::span<const std::uint8_t> key;  // UTF-16 units, without the NUL
  std::span<const std::uint8_t> value;
  bool is_text;
  std::size_t children;  // offset of the first child
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
std::size_t align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// Parses the node at `start`, which must end by `limit`; callers pass the parent's end, so a child
// cannot reach past its parent. `limit` itself must not exceed the resource's size.
std::optional<Node> node_at(std::span<const std::uint8_t> resource, std::size_t start, std::size_t limit) {
  if (start + 6 > limit) return std::nullopt;
  const std::size_t length = u16(resource.data() + start);
  const std::size_t value_length = u16(resource.data() + start + 2);
  const bool is_text = u16(resource.data() + start + 4) == 1;
  // A length below the 6-byte header is refused also because the sibling loop advances by it: a
  // length of 0 would keep that loop at the same place.
  if (length < 6 || start + length > limit) return std::nullopt;
  Node node{start, start + length, {}, {}, is_text, 0};
  std::size_t at = start + 6;
  const std::size_t key_start = at;
  while (true) {
    if (at + 2 > node.end) return std::nullopt;  // the key's NUL must be inside the node
    if (u16(resource.data() + at) == 0) break;
    at += 2;
  }
  node.key = resource.subspan(key_start, at - key_start);
  // For a root at 0 with the 15-unit key VS_VERSION_INFO, the key spans 6 to 36, its NUL ends at
  // 38 and the value starts at 40. The cut at the node's end keeps the subtraction below from
  // going under zero when no value follows.
  const std::size_t value_start = std::min(align4(at + 2), node.end);
  // A text value's length counts UTF-16 units; some tools write bytes, so it is cut at the node's end.
  const std::size_t value_bytes = std::min(is_text ? value_length * 2 : value_length, node.end - value_start);
  node.value = resource.subspan(value_start, value_bytes);
  // A node without children gets its own end here, so a loop over them does not run.
  node.children = std::min(align4(value_start + value_bytes), node.end);
  return node;
}

std::string utf16_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  auto put = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t c = u16(bytes.data() + 2 * i);
    // A high and a low surrogate form one character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. The extra increment skips the low half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const std::uint32_t low = u16(bytes.data() + 2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner has no UTF-8 form and becomes U+FFFD, so the output stays
    // valid.
    put(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  return out;
}

}  // namespace

bool SpanSource::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Comparing with the bytes left, rather than adding offset and size, avoids an overflow for huge
  // offsets.
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

std::optional<std::vector<std::uint8_t>> read_version_resource(const ByteSource& source) {
  auto image = Image::open(source);
  if (!image) return std::nullopt;
  // Three levels: type, name, language.
  auto type = pick_entry(source, *image, 0, rt_version);
  // pick_entry may have fallen back to the first entry, so the type is checked again; otherwise an
  // icon or a manifest could be read as version data.
  if (!type || type->named || type->id != rt_version || !type->is_directory) return std::nullopt;
  auto name = pick_entry(source, *image, type->target, vs_version_info);
  if (!name || !name->is_directory) return std::nullopt;
  // No language is preferred: the first one listed is taken, and it must lead to data, not to
  // another directory.
  auto language = pick_entry(source, *image, name->target, std::nullopt);
  if (!language || language->is_directory) return std::nullopt;
  auto data = image->resource_bytes<16>(source, language->target);
  if (!data) return std::nullopt;
  // Unlike the offsets in the tree, the data entry holds an address in the image, so it goes
  // through file_offset instead of resource_bytes.
  const std::uint32_t rva = u32(data->data());
  const std::uint32_t size = u32(data->data() + 4);
  // Checked before the vector is allocated, so the file's own number cannot demand more than the
  // limit. Six bytes are the least that node_at accepts.
  if (size < 6 || size > max_version_resource) return std::nullopt;
  auto at = image->file_offset(rva, size);
  if (!at) return std::nullopt;
  std::vector<std::uint8_t> resource(size);
  if (!source.read(*at, resource)) return std::nullopt;
  return resource;
}

// Walks from the root node one path part at a time. Repeated backslashes count as one, and an
// empty path gives the root's own value. The bytes returned are a view into `resource`, which must
// outlive them.
std::optional<QueriedValue> query_version_value(std::span<const std::uint8_t> resource,
                                                std::string_view path) {
  auto node = node_at(resource, 0, resource.size());
  if (!node) return std::nullopt;
  std::size_t start = 0;
  while (start < path.size()) {
    if (path[start] == '\\') {
      ++start;
      continue;
    }
    auto slash = path.find('\\', start);
    if (slash == std::string_view::npos) slash = path.size();
    const auto key = path.substr(start, slash - start);
    start = slash;
    std::optional<Node> found;
    for (std::size_t at = node->children; at < node->end;) {
      auto child = node_at(resource, at, node->end);
      // A malformed child ends the search at this level, because without its length the next
      // sibling cannot be located.
      if (!child) break;
      if (keys_equal(child->key, key)) {
        found = child;
        break;
      }
      at = align4(child->end);
    }
    if (!found) return std::nullopt;
    node = found;
  }
  return QueriedValue{node->value, node->is_text};
}

VersionStrings version_strings_of(std::span<const std::uint8_t> resource) {
  // Tables are tried in order: the first language and code page pair the file declares, then fixed
  // ones for files whose declaration is absent or leads to no FileVersion.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> candidates;
  if (auto translation = query_version_value(resource, "\\VarFileInfo\\Translation");
      translation && translation->bytes.size() >= 4) {
    candidates.emplace_back(u16(translation->bytes.data()), u16(translation->bytes.data() + 2));
  }
  candidates.emplace_back(0x0409, 0x04B0);
  candidates.emplace_back(0x0409, 0x04E4);
  candidates.emplace_back(0x0409, 0x0000);

  auto text = [&](const std::string& table, std::string_view name) {
    auto value = query_version_value(resource, "\\StringFileInfo\\" + table + "\\" + std::string(name));
    if (!value) return std::string();
    // An odd last byte is dropped so that the units line up from the end, then trailing NULs are
    // removed, since the stored length may include the terminator.
    auto bytes = value->bytes.subspan(0, value->bytes.size() & ~std::size_t{1});
    while (bytes.size() >= 2 && u16(bytes.data() + bytes.size() - 2) == 0)
      bytes = bytes.first(bytes.size() - 2);
    return utf16_to_utf8(bytes);
  };
  for (const auto& [language, code_page] : candidates) {
    char table[9];
    // Two 16-bit values make eight hex digits, and the NUL fills the ninth place: 0x0409 and
    // 0x04B0 give 040904b0. Files that write the letters in capitals match too, as keys_equal
    // ignores case.
    std::snprintf(table, sizeof table, "%04x%04x", language, code_page);
    VersionStrings strings;
    strings.file_version = text(table, "FileVersion");
    // FileVersion decides whether a table is used. The other strings then come from that same
    // table and may be empty, so tables are never mixed.
    if (strings.file_version.empty()) continue;
    strings.product_version = text(table, "ProductVersion");
    strings.product_name = text(table, "ProductName");
    strings.internal_name = text(table, "InternalName");
    return strings;
  }
  return VersionStrings{};
}

std::optional<VersionStrings> read_version_strings(std::span<const std::uint8_t> image) {
  auto resource = read_version_resource(SpanSource(image));
  if (!resource) return std::nullopt;
  return version_strings_of(*resource);
}

namespace {

// Reads from a descriptor it does not own, which must stay open as long as the source is used.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      // pread may deliver fewer bytes than asked, so the loop goes on from `done`. A signal only
      // repeats the call, while end of file before `out` is full counts as failure.
      const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::optional<VersionStrings> read_file_version_strings(const std::filesystem::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read, even if
  // the path is replaced meanwhile. Directories, pipes and devices are refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto resource = read_version_resource(FileSource(fd.get()));
  if (!resource) return std::nullopt;
  return version_strings_of(*resource);
}

}  // namespace vortiq::platform::peversion
