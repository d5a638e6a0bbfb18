/*
 * Serves the front-end files held in the generated table. The function from
 * embedded_frontend_files() takes a path, finds its entry by binary search, cuts the stream out of
 * the blob and decompresses it; HTML pages also get their script hashes. Nothing is cached, so
 * each request decompresses again, and no state is kept between calls.
 */
#include "vortiq/context/embedded_files.hpp"

#include "vortiq/context/embedded_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace vortiq::context {
namespace {

// Relies on the entries being sorted bytewise. lower_bound gives the first path not below the key,
// which need not be equal: "index.htm" can land on "index.html", so the match is checked before
// the entry is returned.
const embedded_table::TableEntry* find_entry(std::string_view path) {
  const auto entries = embedded_table::entries();
  const auto found = std::lower_bound(
      entries.begin(), entries.end(), path,
      [](const embedded_table::TableEntry& entry, std::string_view key) { return entry.path < key; });
  return found != entries.end() && found->path == path ? &*found : nullptr;
}

}  // namespace

std::optional<std::string> brotli_decompress(std::string_view stream) {
  // The decoder is freed on every way out of the function, failures included.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  // Text compresses about five to one; start there and grow as needed.
  out.resize(std::max<std::size_t>(stream.size() * 5, 4096));
  auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  std::size_t available_in = stream.size();
  std::size_t written = 0;
  // Each pass offers the decoder the unused tail of `out`. The output pointer is worked out again
  // because a resize may move the buffer, while the input pointer and count carry on from where
  // the decoder stopped.
  while (true) {
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    std::size_t available_out = out.size() - written;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                      &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // bytes after the stream's end: not one stream
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Bytes already written survive the resize. A 1,000-byte stream that holds 12,000 bytes
      // starts with 5,000, grows to 10,000 and then 20,000, and is cut to 12,000 at the end.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or the input ended inside the stream
  }
}

std::optional<std::string> embedded_file_get(std::string_view path) {
  const auto* entry = find_entry(path);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(embedded_table::blob().substr(entry->offset, entry->size));
}

std::vector<std::string> embedded_page_hashes(std::string_view path) {
  const auto files = embedded_table::script_hashes();
  std::vector<std::string> hashes(files.begin(), files.end());
  for (const auto& page : embedded_table::pages()) {
    if (page.path == path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

EmbeddedSummary embedded_summary() {
  EmbeddedSummary summary;
  for (const auto& entry : embedded_table::entries()) {
    summary.paths.emplace_back(entry.path);
    summary.compressed_bytes += entry.size;
  }
  summary.files = summary.paths.size();
  summary.plain_bytes = embedded_table::plain_size();
  return summary;
}

platform::framework::FrontendFiles embedded_frontend_files() {
  return [](std::string_view path) -> std::optional<platform::framework::FrontendFile> {
    auto content = embedded_file_get(path);
    if (!content) return std::nullopt;
    platform::framework::FrontendFile file;
    file.content = std::move(*content);
    if (path.ends_with(".html")) file.script_hashes = embedded_page_hashes(path);
    return file;
  };
}

}  // namespace vortiq::context
