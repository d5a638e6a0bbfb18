#include "vortiq/profile/current.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/app/handles/handles.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vortiq::profile {

namespace {

struct CurrentProfile {
  std::shared_mutex lock;
  std::optional<Profile> profile;  // empty until the first profile is applied, never emptied again
};

CurrentProfile& holder() {
  static CurrentProfile current;
  return current;
}

}  // namespace

void profile_point_stores(const Profile& profile) {
  actions::actions::actions_init(profile.actions, {.write_current_profile = [] { current_profile_save_now(); }});
  // The trigger and widget stores are not part of the program yet; their collections are loaded and saved
  // with the profile all the same.
}

void profile_apply_current(const Profile& profile) {
  // The outgoing profile is written before the stores leave it, so an edit still waiting for the debounced
  // save is not lost by the switch (that save writes only the profile current when it runs).
  if (auto outgoing = current_profile_try_snapshot()) (void)profile_save(*outgoing);
  {
    auto& current = holder();
    std::unique_lock lock(current.lock);
    current.profile = profile_clone(profile);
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
  if (!snapshot) app::handles::fatal("no profile is current yet");
  return std::move(*snapshot);
}

bool current_profile_save_now() {
  auto snapshot = current_profile_try_snapshot();
  return snapshot && profile_save(*snapshot);
}

}  // namespace vortiq::profile
