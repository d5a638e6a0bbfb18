#include "vortiq/profile/current.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace vortiq::profile {

namespace {

struct CurrentProfile {
  std::shared_mutex lock;
  std::optional<Profile> profile;  // empty until the first profile is applied, never emptied again
  std::filesystem::path profiles_folder;
  // Profiles switched away from whose last save failed, with their folders: the debounced saver writes
  // only the current profile, so these are tried again beside it until they are written.
  std::vector<std::pair<Profile, std::filesystem::path>> unsaved;
};

CurrentProfile& holder() {
  static CurrentProfile current;
  return current;
}

// Adds profiles whose save failed; a later failure of the same profile replaces its earlier entry.
void keep_unsaved(std::vector<std::pair<Profile, std::filesystem::path>> failed) {
  auto& current = holder();
  std::unique_lock lock(current.lock);
  for (auto& entry : failed) {
    std::erase_if(current.unsaved, [&](const auto& held) { return held.first.id == entry.first.id; });
    current.unsaved.push_back(std::move(entry));
  }
}

std::vector<std::pair<Profile, std::filesystem::path>> take_unsaved() {
  auto& current = holder();
  std::unique_lock lock(current.lock);
  return std::exchange(current.unsaved, {});
}

// The current profile with the folder it is saved into.
std::optional<std::pair<Profile, std::filesystem::path>> current_with_folder() {
  auto& current = holder();
  std::shared_lock lock(current.lock);
  if (!current.profile) return std::nullopt;
  return std::make_pair(profile_clone(*current.profile), current.profiles_folder);
}

}  // namespace

void profile_point_stores(const Profile& profile) {
  actions::actions::actions_init(profile.actions,
                                 {.write_current_profile = [] { current_profile_save_now(); }});
  triggers::triggers_init(profile.events);
  widgets::widgets_init(profile.widgets, {.write_current_profile = [] { current_profile_save_now(); }});
}

void profile_apply_current(const Profile& profile) {
  profile_apply_current(profile, profiles_folder());
}

void profile_apply_current(const Profile& profile, const std::filesystem::path& profiles_folder) {
  // The outgoing profile is written before the stores leave it, so an edit still waiting for the debounced
  // save is not lost by the switch (that save writes only the profile current when it runs).
  if (auto outgoing = current_with_folder(); outgoing && !profile_save(outgoing->second, outgoing->first)) {
    keep_unsaved({std::move(*outgoing)});
    misc::debouncer::debounce("current-profile");
  }
  {
    auto& current = holder();
    std::unique_lock lock(current.lock);
    current.profile = profile_clone(profile);
    current.profiles_folder = profiles_folder;
  }
  profile_point_stores(profile);
}

std::optional<Profile> current_profile_try_snapshot() {
  auto& current = holder();
  std::shared_lock lock(current.lock);
  if (!current.profile) return std::nullopt;
  return profile_clone(*current.profile);
}

Profile current_profile_snapshot() {
  auto snapshot = current_profile_try_snapshot();
  if (!snapshot) hub::handles::fatal("no profile is current yet");
  return std::move(*snapshot);
}

expected<void, std::string> current_profile_save() {
  auto current = current_with_folder();
  if (!current) return unexpected(std::string("no profile is current yet"));
  auto saved = profile_save(current->second, current->first);
  std::vector<std::pair<Profile, std::filesystem::path>> still_unsaved;
  for (auto& entry : take_unsaved()) {
    if (entry.first.id == current->first.id && saved) continue;  // just written as the current one
    if (auto retried = profile_save(entry.second, entry.first); !retried) {
      if (saved) saved = std::move(retried);
      still_unsaved.push_back(std::move(entry));
    }
  }
  if (!still_unsaved.empty()) keep_unsaved(std::move(still_unsaved));
  return saved;
}

bool current_profile_save_now() {
  if (current_profile_save()) return true;
  misc::debouncer::debounce("current-profile");
  return false;
}

}  // namespace vortiq::profile
