// The current profile: the one whose actions run, whose triggers match and whose widgets are shown. The
// action, trigger and widget stores are pointed at its own collections, so an edit through a store is an
// edit of the profile, and a snapshot of it saves the edit.
#pragma once

#include "vortiq/profile/profile.hpp"

namespace vortiq::profile {

// Makes `profile` current: first saves the outgoing current profile (an edit made just before a switch is
// kept; when that save fails, the next save of the current profile tries it again), then holds a sharing
// copy and points the three stores at its collections. The current profile is
// saved into `profiles_folder` (by default the data folder's).
void profile_apply_current(const Profile& profile);
void profile_apply_current(const Profile& profile, const std::filesystem::path& profiles_folder);

// A sharing copy of the current profile, for saving. Only after start-up has made one current.
Profile current_profile_snapshot();
// The same, or nothing before any profile is current.
std::optional<Profile> current_profile_try_snapshot();

// Saves the current profile at once (the debounced saver), and every profile switched away from whose save
// failed; the error says why something was not written, also before any profile is current.
expected<void, std::string> current_profile_save();
// The same for the immediate saves (a deleted action, the overlay editor's save): false on failure, and a
// failed save is handed to the debounced saver "current-profile", which keeps trying.
bool current_profile_save_now();

// Points the action, trigger and widget stores at the profile's collections.
void profile_point_stores(const Profile& profile);

}  // namespace vortiq::profile
