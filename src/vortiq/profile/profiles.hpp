// The profile store: every loaded profile by id, the order the user sees them in, which one is current,
// and the list file profiles/config.json ({"current", "items"}) that keeps the last two between runs.
// Lock order: deletes, switching, then profiles, current, items; none of the last three is held while another
// operation that locks is called.
#pragma once

#include "vortiq/json/uuid.hpp"
#include "vortiq/profile/profile.hpp"
#include "vortiq/records/ordered_ids/ordered_ids.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace vortiq::profile {

struct ProfileStore {
  std::filesystem::path profiles_folder;

  struct Current {
    mutable std::shared_mutex lock;
    Profile profile;
  };
  struct Items {
    mutable std::shared_mutex lock;
    records::ordered_ids::OrderedIds ids;  // never empty after start-up
  };
  struct Profiles {
    mutable std::shared_mutex lock;
    std::unordered_map<json::Uuid, Profile> by_id;
  };
  std::shared_ptr<Current> current = std::make_shared<Current>();
  std::shared_ptr<Items> items = std::make_shared<Items>();
  std::shared_ptr<Profiles> profiles = std::make_shared<Profiles>();
  // Held through a whole delete: deletes run one at a time, so "never the last profile" holds.
  std::mutex deletes;
  // Folders found at start holding the same id as a loaded profile, left as they were; guarded by `deletes`.
  std::unordered_map<json::Uuid, std::vector<std::filesystem::path>> second_copies;
  // Held while the current profile changes and through the operations that end in a switch (delete,
  // duplicate, import): the list file, the announced id, the current profile and the action, trigger and
  // widget stores always end on the same profile. Taken before any of the three locks above.
  std::mutex switching;
  // Held while the list file is written from the store, so a write that read older state cannot land
  // after one that read newer state.
  mutable std::mutex list_file;
};

// Builds a store from `profiles_folder`: loads every profile folder, creates "New Profile" when none loads,
// reconciles the list file with what loaded (listed ids that loaded, in file order, then the others in
// listing order), makes one current (the listed "current" when it loaded, else the first) and rewrites the
// list file. A folder whose file exists but does not load keeps the assets of this run; one whose file is
// not JSON has it moved aside. Of two folders holding one id, the one named by the id (where its saves go)
// is loaded and the other left as it is, with a line on standard error. What a crash left under a temporary
// name is removed first. The error says which folder could not be made or listed.
expected<std::unique_ptr<ProfileStore>, std::string> profile_store_build(
    const std::filesystem::path& profiles_folder);

// The process-wide store; its first use builds it from <data folder>/profiles (a failure stops the program).
ProfileStore& profile_store();

// Loads the store, registers the savers "current-profile" and "profiles" (3 s) and the profile events.
void profiles_init();

// Writes the list file atomically from the store; the old file stays whole when it fails. The error is
// printed on standard error and returned; `profiles_config_save` gives true when it failed.
expected<void, std::string> profiles_config_write(const ProfileStore& store);
bool profiles_config_save(const ProfileStore& store);

// The saver actions: the current profile's file, and the list file. A failure keeps the save pending.
expected<void, std::string> current_profile_saver();
expected<void, std::string> profile_list_saver();

// "c::profiles::profile-list::post" with the ids in list order; "c::profiles::current::post" with the
// current id.
void profiles_emit_list(const ProfileStore& store);
void profiles_emit_current(const ProfileStore& store);

}  // namespace vortiq::profile
