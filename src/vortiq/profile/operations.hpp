// Operations on the profile list: insert, create, look up, delete, reorder and switch. Each takes the
// store's locks one at a time in the order profiles, current, items. Deletes run one at a time, so the
// last profile is never deleted, not even by two deletes at once.
#pragma once

#include "vortiq/profile/profiles.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

namespace vortiq::profile {

// Puts the profile into the registry (replacing an entry of its id) and, when its id is new, at the end of
// the list. Writes nothing, sends nothing.
void profile_list_insert(ProfileStore& store, Profile profile);

// A new "New Profile" with its folder and file, at the end of the list; not made current. Nothing when its
// folder cannot be made (the reason is printed on standard error).
std::optional<Profile> profile_create(ProfileStore& store);

// Removes the profile from the registry and the list, switches to the one listed before it when it was
// current (the list file is written either way), then removes its folder; a save still pending for it
// cannot bring the folder back. Nothing when the id is unknown or it is the only profile.
std::optional<Profile> profile_delete(ProfileStore& store, const json::Uuid& id);

// A copy sharing the registry entry's handles, or nothing.
std::optional<Profile> profile_get(const ProfileStore& store, const json::Uuid& id);

// Moves the id at `from` so that it ends at `to` (OrderedIds::move): true when both are positions of the
// list; otherwise nothing moves.
bool profile_reorder(ProfileStore& store, std::uint64_t from, std::uint64_t to);

// Makes the profile current, writes the list file and sends the current id, one switch at a time. True when
// it failed (unknown id). A list file that cannot be written does not undo the switch: the new id is sent
// all the same and the saver "profiles" is signalled, which keeps the list pending and tells the user.
bool profile_set_current(ProfileStore& store, const json::Uuid& id);

// Holds off every other switch while an operation that ends in one runs; pass it to the switch.
using SwitchLock = std::unique_lock<std::mutex>;
SwitchLock profile_switch_lock(ProfileStore& store);
bool profile_set_current(ProfileStore& store, const json::Uuid& id, const SwitchLock& held);

}  // namespace vortiq::profile
