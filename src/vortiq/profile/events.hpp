// The sixteen front-end events of profiles. Every body but the list request runs on the blocking pool and
// reads its payload itself; a payload that does not read changes nothing and is not answered.
#pragma once

#include "vortiq/profile/profiles.hpp"

#include <string_view>

namespace vortiq::profile {

// Registers the sixteen listeners on APP_HANDLE, in the order the front end expects them.
void profiles_register_listeners();

// Bodies, each given the store and the event's payload text.
void profiles_duplicate_handler(ProfileStore& store, std::string_view payload);        // profile id
void profile_export_handler(ProfileStore& store, std::string_view payload);            // profile id
void folder_open_handler(ProfileStore& store, std::string_view payload);               // a path
void profiles_import_handler(ProfileStore& store, std::string_view payload);           // path of a zip
void profiles_import_gui_handler(ProfileStore& store, std::string_view payload);       // null
void profile_name_post_handler(ProfileStore& store, std::string_view payload);         // [profile id, text]
void profile_name_req_handler(ProfileStore& store, std::string_view payload);          // profile id
void profile_description_req_handler(ProfileStore& store, std::string_view payload);   // profile id
void profile_description_post_handler(ProfileStore& store, std::string_view payload);  // [profile id, text]
void profiles_delete_handler(ProfileStore& store, std::string_view payload);           // profile id
void profiles_current_get_handler(ProfileStore& store, std::string_view payload);      // null
void profiles_current_post_handler(ProfileStore& store, std::string_view payload);     // profile id
void profiles_create_handler(ProfileStore& store, std::string_view payload);           // null
void profiles_reorder_handler(ProfileStore& store, std::string_view payload);          // [from, to]
void profiles_merge_handler(ProfileStore& store, std::string_view payload);  // [profile id, profile id]

// "s::profiles::profile-list::get" (its null payload is read by the listener): emits the list.
void profiles_list_get_task(ProfileStore& store);

}  // namespace vortiq::profile
