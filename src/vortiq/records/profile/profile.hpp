// A profile: its actions, triggers and overlay widgets under a name and a description, stored as the
// file "config.json" of its folder; and the profile list, "config.json" of the "profiles" folder.
// Both files have the form of a JSON value printed (keys sorted at every depth), two-space indent, no final
// line feed.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/records/action/actions.hpp"
#include "vortiq/records/trigger/events.hpp"
#include "vortiq/records/widget/widgets.hpp"

namespace vortiq::records::profile {

// A text behind a read-write lock; profiles share it through a handle, so a rename shows in every copy.
class SharedText {
 public:
  explicit SharedText(std::string text = {}) : text_(std::move(text)) {}
  std::string get() const {
    std::shared_lock lock(lock_);
    return text_;
  }
  void set(std::string text) {
    std::unique_lock lock(lock_);
    text_ = std::move(text);
  }

 private:
  mutable std::shared_mutex lock_;
  std::string text_;
};

struct ProfileFlag {
  mutable std::mutex lock;
  bool active = false;
};

inline constexpr std::string_view current_profile_version = "2.1.0";

// A copy copies `id` and `version` and shares everything else: name, description, the three lists
// and the flag.
struct Profile {
  std::shared_ptr<SharedText> name;
  std::shared_ptr<SharedText> description;
  json::Uuid id;
  action::Actions actions;
  trigger::Events events;
  widget::Widgets widgets;
  std::string version{current_profile_version};
  std::shared_ptr<ProfileFlag> o_active;  // never stored
};

// "name", "description", "id" required; the lists default to empty, "version" to "2.1.0"; or the array
// of the seven. A list element that does not read is left out with a line on `err`.
json::Result<Profile> deserialize_profile(json::Reader& r, std::ostream& err = diag::err_stream());
// A profile file read through its parsed value (older formats are upgraded in it first).
json::Result<Profile> profile_from_value(nlohmann::json&& value, std::ostream& err = diag::err_stream());
// A profile file read straight from its text, when that gives what its parsed value gives: an object of the
// current version ("2.1.0", given) that reads with each of its members once. Otherwise nothing, and nothing
// is written on `err`: the file is then read through its value.
std::optional<Profile> profile_from_current_text(std::string_view text,
                                                 std::ostream& err = diag::err_stream());

void json_put_locked_string(nlohmann::json& obj, std::string_view key, const SharedText& text);
json::Result<nlohmann::json> serialize_profile(const Profile& p);
// The text of the profile's "config.json": serialize_profile's value printed pretty, byte for byte, but
// written straight from the records; nothing when a record cannot be written (where the value fails).
json::Result<std::string> profile_to_file_text(const Profile& p);
// The same text handed to `put` in pieces of some hundred kilobytes as it is made (each valid for that call
// only), so that a large profile is never held whole. On a failure the pieces given so far are no file.
json::Status write_profile_file_text(const Profile& p, const std::function<void(std::string_view)>& put);

// The profile list: the current profile and the profiles in the order the user sees.
struct ProfilesConfig {
  json::Uuid current;
  std::vector<json::Uuid> items;
};

// Read straight from the list file's text ("struct Config" in its messages).
json::Result<ProfilesConfig> deserialize_profiles_config(json::Reader& r);
nlohmann::json serialize_profiles_config(const ProfilesConfig& c);
std::string profiles_config_to_file_text(const ProfilesConfig& c);

}  // namespace vortiq::records::profile
