#include "vortiq/profile/profiles.hpp"

#include "vortiq/assets/assets.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/print_line.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/profile/current.hpp"
#include "vortiq/profile/events.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vortiq::profile {

namespace window_events = hub::window_events;

namespace fs = std::filesystem;
namespace rp = records::profile;
using json::Uuid;

namespace {

constexpr auto kSaverDelay = std::chrono::seconds(3);

// The list file as it stands, or nothing when it is missing or not valid as a whole. A file that is
// there but does not read is moved aside first, since start-up rewrites it.
std::optional<rp::ProfilesConfig> read_list_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  auto config = json::from_text(text, rp::deserialize_profiles_config);
  if (config) return std::move(*config);
  auto aside = misc::atomic_file::move_aside(file);
  diag::errf("the profile list %s does not read (%s); %s", file.string().c_str(),
             config.error().text().c_str(),
             aside ? ("kept as " + aside->string()).c_str() : aside.error().c_str());
  return std::nullopt;
}

// A folder that did not load, on disk: kept for the user unless it holds nothing at all. A "config.json" that
// is not JSON (a write cut short) is moved aside, so that nothing written there later destroys it.
void report_unloaded_folder(const fs::path& dir, const FolderLoad& load) {
  const fs::path file = dir / "config.json";
  if (load.damaged) {
    auto aside = misc::atomic_file::move_aside(file);
    diag::errf("the profile file %s is damaged; %s", file.string().c_str(),
               aside ? ("kept as " + aside->string()).c_str() : aside.error().c_str());
    return;
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec)))
    return;  // a file that reads but is no profile: printed by the load
  if (fs::is_empty(dir, ec) && !ec && fs::remove(dir, ec)) {
    diag::errf("removed the empty folder %s from the profiles folder", dir.string().c_str());
    return;
  }
  diag::errf("%s holds no profile file: it is not loaded and is left as it is", dir.string().c_str());
}

// Of several folders holding one profile id, the one its saves go to (named by the id); when none is, the
// first by name, so every start makes the same choice.
const fs::path& folder_to_load(const fs::path& profiles_folder, const Uuid& id,
                               const std::vector<fs::path>& found) {
  const fs::path own = profiles_folder / id.to_string();
  for (const auto& dir : found)
    if (dir == own) return dir;
  return *std::min_element(found.begin(), found.end());
}

}  // namespace

expected<std::unique_ptr<ProfileStore>, std::string> profile_store_build(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    if (auto made = misc::atomic_file::create_private_folders(folder); !made) {
      return unexpected("cannot create the profiles folder " + folder.string() + ": " +
                        made.error().code.message());
    }
  }
  // Nothing else writes while the store is being built: what has a temporary name was left by a write, a
  // build or a removal that a crash cut short.
  misc::atomic_file::remove_stale_temporary_files(folder);
  fs::directory_iterator it(folder, ec);
  if (ec) return unexpected("cannot list the profiles folder " + folder.string() + ": " + ec.message());

  std::unordered_map<Uuid, std::vector<std::pair<fs::path, Profile>>> found;
  std::vector<Uuid> load_order;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    if (misc::atomic_file::is_temporary_name(it->path().filename().string()))
      continue;  // could not be removed
    auto load = profile_load_folder_checked(it->path());
    if (load.unknown_references) assets::asset_keep_unreferenced(*load.unknown_references);
    if (!load.profile) {
      report_unloaded_folder(it->path(), load);
      continue;
    }
    const Uuid id = load.profile->id;
    auto& holders = found[id];
    if (holders.empty()) load_order.push_back(id);
    holders.emplace_back(it->path(), std::move(*load.profile));
  }

  std::unordered_map<Uuid, Profile> loaded;
  std::unordered_map<Uuid, std::vector<fs::path>> second_copies;
  for (auto& [id, holders] : found) {
    std::vector<fs::path> dirs;
    for (const auto& holder : holders) dirs.push_back(holder.first);
    const fs::path chosen = folder_to_load(folder, id, dirs);
    // Loaded from a folder its saves do not go to: a delete removes the other, so this one is noted too.
    if (chosen != folder / id.to_string()) second_copies[id].push_back(chosen);
    for (auto& [dir, profile] : holders) {
      if (dir == chosen) {
        loaded.insert_or_assign(id, std::move(profile));
        continue;
      }
      // Left as it is, assets and all: it may hold what the user wants back.
      diag::errf("profile %s is also in %s: %s is loaded, the other is left as it is", id.to_string().c_str(),
                 dir.string().c_str(), chosen.string().c_str());
      assets::asset_keep_unreferenced(dir.string() + " holds a second copy of profile " + id.to_string());
      second_copies[id].push_back(dir);
    }
  }

  std::vector<Uuid> items;
  std::optional<Uuid> current;
  if (loaded.empty()) {
    VQ_TRY(created, profile_new(folder));
    current = created->id;
    items.push_back(created->id);
    loaded.emplace(created->id, std::move(*created));
  } else {
    std::unordered_set<Uuid> listed;
    if (auto config = read_list_file(folder / "config.json")) {
      if (loaded.contains(config->current)) current = config->current;
      for (const auto& id : config->items)
        if (loaded.contains(id) && listed.insert(id).second) items.push_back(id);
    }
    for (const auto& id : load_order)
      if (listed.insert(id).second) items.push_back(id);
  }
  if (!current) current = items.front();

  auto store = std::make_unique<ProfileStore>();
  store->profiles_folder = folder;
  const Profile& chosen = loaded.at(*current);
  profile_apply_current(chosen, folder);
  store->current->profile = profile_clone(chosen);
  store->items->ids = std::move(items);
  store->profiles->by_id = std::move(loaded);
  store->second_copies = std::move(second_copies);
  (void)profiles_config_save(*store);  // the file matches what was loaded; a failure is printed
  return store;
}

ProfileStore& profile_store() {
  static const std::unique_ptr<ProfileStore> store = [] {
    auto built = profile_store_build(profiles_folder());
    if (!built) hub::handles::fatal(built.error());
    return std::move(*built);
  }();
  return *store;
}

expected<void, std::string> profiles_config_write(const ProfileStore& store) {
  std::lock_guard writing(store.list_file);
  rp::ProfilesConfig config;
  {
    std::shared_lock current(store.current->lock);
    config.current = store.current->profile.id;
  }
  {
    std::shared_lock items(store.items->lock);
    config.items = store.items->ids.ids();
  }
  const fs::path file = store.profiles_folder / "config.json";
  auto written = misc::atomic_file::write_file_atomic(file, rp::profiles_config_to_file_text(config));
  if (written) return {};
  diag::errf("cannot save the profile list: %s", written.error().c_str());
  return unexpected("cannot save the profile list: " + written.error());
}

bool profiles_config_save(const ProfileStore& store) {
  return !profiles_config_write(store);
}

expected<void, std::string> current_profile_saver() {
  vortiq::print_line("saving current profile");
  return current_profile_save();  // a failure is printed by the save
}

expected<void, std::string> profile_list_saver() {
  return profiles_config_write(profile_store());
}

void profiles_emit_list(const ProfileStore& store) {
  nlohmann::json ids = nlohmann::json::array();
  {
    std::shared_lock lock(store.items->lock);
    for (const auto& id : store.items->ids) ids.push_back(id.to_string());
  }
  hub::handles::publish(window_events::profiles::kProfileListPublished, ids);
}

void profiles_emit_current(const ProfileStore& store) {
  std::string id;
  {
    std::shared_lock lock(store.current->lock);
    id = store.current->profile.id.to_string();
  }
  hub::handles::publish(window_events::profiles::kCurrentPublished, id);
}

void profiles_init() {
  (void)profile_store();
  misc::debouncer::debouncer_register("current-profile", kSaverDelay, current_profile_saver);
  misc::debouncer::debouncer_register("profiles", kSaverDelay, profile_list_saver);
  profiles_register_listeners();
}

}  // namespace vortiq::profile
