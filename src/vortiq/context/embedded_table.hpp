// The table generated at build time from the front end's build output (embed_frontend.mjs writes its
// definitions). Read through embedded_files.hpp.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vortiq::context::embedded_table {

struct TableEntry {
  std::string_view path;  // "index.html", "assets/main-XXXX.js"
  std::size_t offset;     // of its Brotli stream in blob()
  std::size_t size;       // of the stream
};

struct PageEntry {
  std::string_view path;
  std::span<const std::string_view> hashes;  // of the page's inline script elements
};

std::span<const TableEntry> entries();  // sorted by path, bytewise
std::span<const std::string_view> script_hashes();
std::span<const PageEntry> pages();
std::string_view blob();
std::size_t plain_size();

}  // namespace vortiq::context::embedded_table
