#include "vortiq/profile/current.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vortiq::profile {

namespace {

struct CurrentProfile {
  std::shared_mutex lock;
  std::optional<Profile> profile;  // empty until the first profile is applied, never emptied again
  std::filesystem::path profiles_folder;
};

CurrentProfile& holder() {
  static CurrentProfile current;
  return current;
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
  actions::actions::actions_init(profile.actions, {.write_current_profile = [] { current_profile_save_now(); }});
  triggers::triggers_init(profile.events);
  widgets::widgets_init(profile.widgets, {.write_current_profile = [] { current_profile_save_now(); }});
}

void profile_apply_current(const Profile& profile) { profile_apply_current(profile, profiles_folder()); }

void profile_apply_current(const Profile& profile, const std::filesystem::path& profiles_folder) {
  // The outgoing profile is written before the stores leave it, so an edit still waiting for the debounced
  // save is not lost by the switch (that save writes only the profile current when it runs).
  if (auto outgoing = current_with_folder()) (void)profile_save(outgoing->second, outgoing->first);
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
  return profile_save(current->second, current->first);
}

bool current_profile_save_now() {
  if (current_profile_save()) return true;
  misc::debouncer::debounce("current-profile");
  return false;
}

}  // namespace vortiq::profile
