/*
 * Keeps the configuration map in memory behind one read-write lock and carries it to and from its
 * JSON file. At start the map comes from load_config_file and goes in through replace_blocking;
 * afterwards the setters change single keys and save_blocking writes the whole map. The coroutine
 * methods await the lock, while the _blocking ones hold up their thread and belong outside tasks.
 */
#include "vortiq/vortiqconfig/config_store.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vortiq::vortiqconfig {

namespace fs = std::filesystem;
using nlohmann::json;

rt::Task<expected<json, std::string>> ConfigStore::get(std::string key) {
  auto guard = co_await lock_.read();
  auto found = map_.find(key);
  if (found == map_.end()) co_return unexpected(std::string("Key not found"));
  // The value is copied while the read lock is still held, so the caller's result does not depend
  // on later writes.
  co_return found->second;
}

expected<json, std::string> ConfigStore::get_blocking(const std::string& key) {
  auto guard = lock_.read_blocking();
  auto found = map_.find(key);
  if (found == map_.end()) return unexpected(std::string("Key not found"));
  return found->second;
}

rt::Task<void> ConfigStore::set(std::string key, json value) {
  auto guard = co_await lock_.write();
  map_[std::move(key)] = std::move(value);
}

rt::Task<bool> ConfigStore::set_in_arrival_order(std::string key, json value, std::uint64_t arrival,
                                                 Announce announce) {
  auto guard = co_await lock_.write();
  // A key not seen before starts at 0, so any stamp is accepted for it. If stamp 5 runs before
  // stamp 4, `last` is 5 and the write stamped 4 is dropped without an announcement. Check and
  // store share one write lock, so no other write can slip between them.
  auto& last = last_arrival_[key];
  if (arrival < last) co_return false;
  last = arrival;
  auto& stored = map_[key];
  stored = std::move(value);
  // Runs with the write lock held, so the callback must not wait for this store. `key` was not
  // moved above because it is still needed here.
  if (announce) announce(key, stored);
  co_return true;
}

void ConfigStore::replace_blocking(json::object_t map) {
  auto guard = lock_.write_blocking();
  map_ = std::move(map);
}

expected<void, std::string> ConfigStore::save_blocking(const fs::path& path) {
  auto guard = lock_.read_blocking();
  std::string text;
  // An exception while the text is built becomes an error return, before the file is touched.
  try {
    text = config_file_text(map_);
  } catch (const std::exception& e) {
    return unexpected(std::string("cannot write the configuration: ") + e.what());
  }
  return misc::atomic_file::write_file_atomic(path, text, {.mode = 0600});  // settings are the user's alone
}

ConfigStore& config_store() {
  static ConfigStore* store = new ConfigStore();  // never destroyed: savers may run during exit
  return *store;
}

namespace {

enum class Read { Missing, Failed, Ok };

Read read_whole(const fs::path& path, std::string& content, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return Read::Missing;
    reason = std::strerror(errno);
    return Read::Failed;
  }
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) {
    reason = "read error";
    return Read::Failed;
  }
  content = std::move(out).str();
  return Read::Ok;
}

}  // namespace

json::object_t load_config_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link passes this test; opening it then
  // gives ENOENT, and it counts as missing.
  if (!fs::exists(fs::symlink_status(path, ec))) return {};

  std::string content;
  std::string reason;
  const Read status = read_whole(path, content, reason);
  if (status == Read::Missing) return {};
  if (status == Read::Ok) {
    auto parsed = vortiq::json::parse_value(content);
    if (parsed && parsed->is_object()) return std::move(parsed->get_ref<json::object_t&>());
    reason = parsed ? "not a JSON object" : parsed.error().text();
  }

  // Reached by failed reads, invalid JSON and valid JSON of another kind, such as [1, 2]. Start-up
  // continues with an empty map even if the move fails.
  auto backup = misc::atomic_file::move_aside(path);
  if (backup) {
    diag::errf("%s could not be read (%s); moved to %s", path.filename().c_str(), reason.c_str(),
               backup->c_str());
  } else {
    diag::errf("%s could not be read (%s); %s", path.filename().c_str(), reason.c_str(),
               backup.error().c_str());
  }
  return {};
}

std::string config_file_text(const json::object_t& map) {
  return vortiq::json::dump(json(map), vortiq::json::Style::pretty);
}

}  // namespace vortiq::vortiqconfig
