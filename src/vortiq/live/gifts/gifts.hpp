// The gift catalogue: the live platform's gifts (id, name, price, icon), loaded once per run from a cache
// file of at most an hour or from the live platform, with every icon kept as a file in the data folder.
//
//   cache/tiktok/gifts.json   the last fetched list (icon paths null)
//   cache/tiktok/gifts/       one file per icon, named by the last segment of its address
//
// Events: "tiktok::available-gifts::req" (any payload) is answered with "tiktok::available-gifts" once
// loading has ended; loading ends with the same publication. "tiktok::download-icon" [name, saved] follows
// every icon download, "tiktok::user-id" null tells that no unique id is configured for a fetch.
#pragma once

#include "vortiq/records/gift/gift.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::live::gifts {

using records::gift::Gift;

// The age up to which the cache file counts as fresh.
inline constexpr std::chrono::seconds kCacheFreshFor{3600};
// Limit of each catalogue and icon request.
inline constexpr std::chrono::seconds kRequestTimeout{20};
// What each answer may hold in memory, well above what the live platform sends (a room answer of some
// kilobytes, a gift list of one or two megabytes, icons of some tens of kilobytes).
inline constexpr std::uint64_t kRoomAnswerLimit = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kGiftListLimit = std::uint64_t{32} << 20;
inline constexpr std::uint64_t kIconLimit = std::uint64_t{8} << 20;

// Where the live platform's gift list comes from; test servers replace the hosts.
struct Endpoints {
  std::string live_site;    // "/api-live/user/room" hangs below it
  std::string webcast_api;  // "/webcast/gift/list" hangs below it
};
// The fixed hosts, or VORTIQ_LIVE_SITE_URL / VORTIQ_WEBCAST_API_URL.
Endpoints catalogue_endpoints();

// Start-up (called by tiktok_init): makes the catalogue, starts its one load, registers the request listener.
void tiktok_gifts_listen();

// The load: cache or fetch, icons, publication. `data_dir` is the application data folder.
rt::Task<void> fetch_gift_catalogue(std::filesystem::path data_dir, Endpoints endpoints);
// Sends the list when loading has ended; nothing before.
rt::Task<void> emit_available_gifts();

// The first gift of that id (exact text), or none (also before the catalogue exists).
std::optional<Gift> gift_by_id(std::string_view id);

// Adds the valid gifts of one gift-list array to `gifts`; a later id replaces an earlier one.
void gift_list_visitor(std::map<std::uint64_t, Gift>& gifts, const nlohmann::json& array);

struct CacheRead {
  std::optional<std::vector<Gift>> gifts;  // none when the file is missing, unreadable or dated ahead
  bool fetch_needed = true;
};
CacheRead gift_cache_read_blocking(
    const std::filesystem::path& cache_file,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
// Writes a non-empty list (atomically); an empty one only prints why nothing was written.
void gift_cache_write_blocking(const std::filesystem::path& cache_folder, const std::vector<Gift>& gifts,
                               const std::filesystem::path& cache_file);

// The icon's file name: the last path segment of its address when that is a plain file name.
std::optional<std::string> icon_file_name(std::string_view icon_url);

}  // namespace vortiq::live::gifts
