#include "vortiq/profile/profiles.hpp"

#include "vortiq/assets/assets.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/print_line.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/profile/current.hpp"
#include "vortiq/profile/events.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vortiq::profile {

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

// Temporary files of saves that a crash cut short ("." + name + ".tmp-" + suffix, see atomic_file). Nothing
// else writes while the store is being built, so none of them belongs to a save still running.
void remove_interrupted_saves(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".config.json.tmp-", 0) != 0) continue;
    std::error_code ignored;
    if (fs::is_regular_file(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
  }
}

}  // namespace

expected<std::unique_ptr<ProfileStore>, std::string> profile_store_build(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) {
    fs::create_directories(folder, ec);
    if (ec) return unexpected("cannot create the profiles folder " + folder.string() + ": " + ec.message());
  }
  fs::directory_iterator it(folder, ec);
  if (ec) return unexpected("cannot list the profiles folder " + folder.string() + ": " + ec.message());
  remove_interrupted_saves(folder);

  std::unordered_map<Uuid, Profile> loaded;
  std::vector<Uuid> load_order;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!fs::is_directory(it->path(), type_ec)) continue;
    remove_interrupted_saves(it->path());
    auto load = profile_load_folder_checked(it->path());
    if (load.unknown_references) assets::asset_keep_unreferenced(*load.unknown_references);
    if (!load.profile) continue;
    const Uuid id = load.profile->id;
    // Two folders holding one id: the later in listing order is kept, listed once.
    if (!loaded.contains(id)) load_order.push_back(id);
    loaded.insert_or_assign(id, std::move(*load.profile));
  }

  std::vector<Uuid> items;
  std::optional<Uuid> current;
  if (loaded.empty()) {
    auto created = profile_new(folder);
    if (!created) return unexpected(std::move(created).error());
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
    config.items = store.items->ids;
  }
  const fs::path file = store.profiles_folder / "config.json";
  auto written = misc::atomic_file::write_file_atomic(file, rp::profiles_config_to_file_text(config));
  if (written) return {};
  diag::errf("cannot save the profile list: %s", written.error().c_str());
  return unexpected("cannot save the profile list: " + written.error());
}

bool profiles_config_save(const ProfileStore& store) { return !profiles_config_write(store); }

expected<void, std::string> current_profile_saver() {
  vortiq::print_line("saving current profile");
  return current_profile_save();  // a failure is printed by the save
}

expected<void, std::string> profile_list_saver() { return profiles_config_write(profile_store()); }

void profiles_emit_list(const ProfileStore& store) {
  nlohmann::json ids = nlohmann::json::array();
  {
    std::shared_lock lock(store.items->lock);
    for (const auto& id : store.items->ids) ids.push_back(id.to_string());
  }
  (void)hub::handles::app_handle().emit("c::profiles::profile-list::post", ids);
}

void profiles_emit_current(const ProfileStore& store) {
  std::string id;
  {
    std::shared_lock lock(store.current->lock);
    id = store.current->profile.id.to_string();
  }
  (void)hub::handles::app_handle().emit("c::profiles::current::post", id);
}

void profiles_init() {
  (void)profile_store();
  misc::debouncer::debouncer_register("current-profile", kSaverDelay, current_profile_saver);
  misc::debouncer::debouncer_register("profiles", kSaverDelay, profile_list_saver);
  profiles_register_listeners();
}

}  // namespace vortiq::profile
