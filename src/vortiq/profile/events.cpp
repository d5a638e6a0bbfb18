#include "vortiq/profile/events.hpp"

#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/records/payload/payload.hpp"

#include <utility>

namespace vortiq::profile {

namespace {

using Body = void (*)(ProfileStore&, std::string_view);

void blocking(std::string_view name, Body body) {
  hub::listeners::listen_blocking(name, [body](const hub::listeners::Event& event) { body(profile_store(), event.payload); });
}

}  // namespace

// The list operations, duplicate, merge and the zip import and export are not part of the program yet:
// until they are, these events change nothing and answer nothing.
void profiles_duplicate_handler(ProfileStore&, std::string_view) {}
void profile_export_handler(ProfileStore&, std::string_view) {}
void folder_open_handler(ProfileStore&, std::string_view) {}
void profiles_import_handler(ProfileStore&, std::string_view) {}
void profiles_import_gui_handler(ProfileStore&, std::string_view) {}
void profile_name_post_handler(ProfileStore&, std::string_view) {}
void profile_name_req_handler(ProfileStore&, std::string_view) {}
void profile_description_req_handler(ProfileStore&, std::string_view) {}
void profile_description_post_handler(ProfileStore&, std::string_view) {}
void profiles_delete_handler(ProfileStore&, std::string_view) {}
void profiles_current_get_handler(ProfileStore&, std::string_view) {}
void profiles_current_post_handler(ProfileStore&, std::string_view) {}
void profiles_create_handler(ProfileStore&, std::string_view) {}
void profiles_reorder_handler(ProfileStore&, std::string_view) {}
void profiles_merge_handler(ProfileStore&, std::string_view) {}

void profiles_list_get_task(ProfileStore& store) { profiles_emit_list(store); }

void profiles_register_listeners() {
  blocking("profiles::duplicate::post", profiles_duplicate_handler);
  blocking("profiles::profile::export::req", profile_export_handler);
  blocking("folder::open", folder_open_handler);
  blocking("profiles::import::post", profiles_import_handler);
  blocking("profiles::import-gui::post", profiles_import_gui_handler);
  blocking("profile::name::post", profile_name_post_handler);
  blocking("profile::name::req", profile_name_req_handler);
  blocking("profile::description::req", profile_description_req_handler);
  blocking("profile::description::post", profile_description_post_handler);
  blocking("profiles::delete::post", profiles_delete_handler);
  hub::listeners::listen_task_unit("s::profiles::profile-list::get", records::payload::parse_json_unit,
                                   []() -> rt::Task<void> {
                                     profiles_list_get_task(profile_store());
                                     co_return;
                                   });
  blocking("s::profiles::current::get", profiles_current_get_handler);
  blocking("s::profiles::current::post", profiles_current_post_handler);
  blocking("profiles::create::req", profiles_create_handler);
  blocking("profiles::reorder::post", profiles_reorder_handler);
  blocking("profiles::merge::post", profiles_merge_handler);
}

}  // namespace vortiq::profile
