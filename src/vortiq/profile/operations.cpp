#include "vortiq/profile/operations.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/profile/current.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vortiq::profile {

using json::Uuid;

void profile_list_insert(ProfileStore& store, Profile profile) {
  const Uuid id = profile.id;
  bool is_new = false;
  {
    std::unique_lock profiles(store.profiles->lock);
    is_new = store.profiles->by_id.insert_or_assign(id, std::move(profile)).second;
  }
  if (!is_new) return;
  std::unique_lock items(store.items->lock);
  store.items->ids.push_back(id);
}

std::optional<Profile> profile_create(ProfileStore& store) {
  auto created = profile_new(store.profiles_folder);
  if (!created) {
    diag::errf("cannot create a profile: %s", created.error().c_str());
    return std::nullopt;
  }
  // Registry first, so every listed id always has its entry.
  profile_list_insert(store, profile_clone(*created));
  return std::move(*created);
}

std::optional<Profile> profile_delete(ProfileStore& store, const Uuid& id) {
  // Only deletes shrink the list, and they run one at a time: the count read here still holds below.
  std::lock_guard serial(store.deletes);
  // A switch in between could leave a deleted profile current, or be undone by the switch below.
  const auto switching = profile_switch_lock(store);
  {
    std::shared_lock items(store.items->lock);
    if (store.items->ids.size() < 2) return std::nullopt;
  }
  std::optional<Profile> removed;
  {
    std::unique_lock profiles(store.profiles->lock);
    auto found = store.profiles->by_id.find(id);
    if (found == store.profiles->by_id.end()) return std::nullopt;
    removed = std::move(found->second);
    store.profiles->by_id.erase(found);
  }
  std::size_t position = 0;
  {
    std::unique_lock items(store.items->lock);
    auto& ids = store.items->ids;
    position = ids.position(id).value_or(ids.size());
    ids.remove(id);
  }
  bool was_current = false;
  {
    std::shared_lock current(store.current->lock);
    was_current = store.current->profile.id == id;
  }
  if (was_current) {
    // The one listed just before it, or the new first one. Switching away first means the outgoing save
    // runs before the folder goes, not after.
    Uuid successor;
    {
      std::shared_lock items(store.items->lock);
      const auto& ids = store.items->ids;
      successor = ids[position == 0 || position > ids.size() ? 0 : position - 1];
    }
    (void)profile_set_current(store, successor, switching);
  } else {
    (void)profiles_config_save(store);  // a failure is printed
  }
  profile_delete_folder(store.profiles_folder, *removed);
  // Another folder holding this id would bring the profile back at the next start; its file is kept aside
  // for the user instead.
  if (auto copies = store.second_copies.extract(id)) {
    for (const auto& dir : copies.mapped()) {
      auto aside = misc::atomic_file::move_aside(dir / "config.json");
      diag::errf("profile %s was deleted; the file in %s that also held it %s", id.to_string().c_str(),
                 dir.string().c_str(),
                 aside ? ("is kept as " + aside->string()).c_str() : ("stays: " + aside.error()).c_str());
    }
  }
  return removed;
}

std::optional<Profile> profile_get(const ProfileStore& store, const Uuid& id) {
  std::shared_lock profiles(store.profiles->lock);
  auto found = store.profiles->by_id.find(id);
  if (found == store.profiles->by_id.end()) return std::nullopt;
  return profile_clone(found->second);
}

bool profile_reorder(ProfileStore& store, std::uint64_t from, std::uint64_t to) {
  std::unique_lock items(store.items->lock);
  return store.items->ids.move(from, to);
}

SwitchLock profile_switch_lock(ProfileStore& store) {
  return SwitchLock(store.switching);
}

bool profile_set_current(ProfileStore& store, const Uuid& id) {
  const auto held = profile_switch_lock(store);
  return profile_set_current(store, id, held);
}

bool profile_set_current(ProfileStore& store, const Uuid& id, const SwitchLock& held) {
  if (!held.owns_lock() || held.mutex() != &store.switching)
    hub::handles::fatal("a profile switch without its lock");
  std::shared_lock profiles(store.profiles->lock);
  auto found = store.profiles->by_id.find(id);
  if (found == store.profiles->by_id.end()) return true;
  {
    std::unique_lock current(store.current->lock);
    store.current->profile = profile_clone(found->second);
  }
  profile_apply_current(found->second, store.profiles_folder);
  // The switch has happened whatever the disk says: the page must show it. A list file that could not be
  // written stays pending with the saver, which retries and tells the user.
  if (!profiles_config_write(store)) misc::debouncer::debounce("profiles");
  profiles_emit_current(store);
  return false;
}

}  // namespace vortiq::profile
