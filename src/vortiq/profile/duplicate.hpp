// Copies of profiles with identities of their own: a duplicate beside its source, and a merge of two
// profiles into a new one. Profile, action and widget ids are renewed; the triggers' and goal widgets'
// action targets and every mention of a widget id follow the new ids; trigger ids stay.
#pragma once

#include "vortiq/profile/profiles.hpp"

#include <optional>
#include <string>

namespace vortiq::profile {

// An independent copy with collections of its own (every asset it names counts one more reference). The
// error says why the source could not be copied (it cannot be written as JSON, an action or widget id is
// not a UUID, or the copied text does not read back as a profile).
expected<Profile, std::string> profile_clone_fresh_ids(const Profile& source);

// Copies the profile and its folder, names the copy "<name> (copy)", lists it right after the source and
// saves it. The copy's id, or nothing when no copy was made.
std::optional<json::Uuid> profile_duplicate(ProfileStore& store, const json::Uuid& id);

// A new profile holding the actions, widgets and triggers of both (a trigger of `second` replaces one of
// `first` with the same id), named "<first name, trimmed> + <second name>", saved and appended to the list.
// Its id, or nothing when either is unknown or the result cannot be written as JSON.
std::optional<json::Uuid> profile_merge(ProfileStore& store, const json::Uuid& first,
                                        const json::Uuid& second);

}  // namespace vortiq::profile
