#include "vortiq/profile/events.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/utf8.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/profile/duplicate.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/profile/profilezip.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/widgets/store/active.hpp"

#include <cstdio>
#include <filesystem>
#include <shared_mutex>
#include <system_error>
#include <utility>

namespace vortiq::profile {

namespace window_events = hub::window_events;

namespace payloads = records::payload;

namespace {

using Body = void (*)(ProfileStore&, std::string_view);

// Switches and the edits around them, in the order their window sent them, behind that window's edits of
// the current profile's records: an edit lands in the profile that was current when it was sent.
void blocking(std::string_view name, Body body) {
  hub::listeners::listen_in_window_order(
      name, [body](const hub::listeners::Event& event) { body(profile_store(), event.payload); });
}

// Those that wait for a dialog or start a program: no window's edits wait behind them.
void blocking_unordered(std::string_view name, Body body) {
  hub::listeners::listen_blocking(
      name, [body](const hub::listeners::Event& event) { body(profile_store(), event.payload); });
}

bool is_current(const ProfileStore& store, const json::Uuid& id) {
  std::shared_lock current(store.current->lock);
  return store.current->profile.id == id;
}

// Code points that draw nothing: blanks, control characters, the default-ignorable ones (zero-width
// space and joiners, word joiner, soft hyphen, direction marks, variation selectors, tags, U+180E, the
// Hangul fillers) and the braille blank. The page's profile list refuses the same set.
bool is_invisible_code_point(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0))
    return true;  // C0 controls, space, DEL, C1 controls, no-break space
  switch (c) {
    case 0xAD:
    case 0x34F:
    case 0x61C:
    case 0x115F:
    case 0x1160:
    case 0x1680:
    case 0x17B4:
    case 0x17B5:
    case 0x2800:
    case 0x3000:
    case 0x3164:
    case 0xFEFF:
    case 0xFFA0:
      return true;
    default:
      break;
  }
  return (c >= 0x180B && c <= 0x180F) || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFFF0 && c <= 0xFFF8) ||
         (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Nothing a row could show: such a name leaves the page's row empty, and with it every way to find the
// profile to choose, rename, export or delete it.
bool has_no_visible_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      if (!is_invisible_code_point(lead)) return false;
      ++i;
      continue;
    }
    const std::size_t length = utf8::sequence_length(name, i);
    if (length == 0) return false;
    char32_t c = lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    if (!is_invisible_code_point(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace

void profiles_duplicate_handler(ProfileStore& store, std::string_view payload) {
  auto id = payloads::parse_json_uuid(payload);
  if (!id) return;
  // Through the emits: the id sent is the one current after this switch, not after a later one.
  const auto switching = profile_switch_lock(store);
  auto copy = profile_duplicate(store, *id);
  if (!copy) return;
  (void)profile_set_current(store, *copy, switching);
  misc::debouncer::debounce("profiles");
  profiles_emit_list(store);
  profiles_emit_current(store);
}

void profile_export_handler(ProfileStore& store, std::string_view payload) {
  auto id = payloads::parse_json_uuid(payload);
  if (!id) return;
  auto profile = profile_get(store, *id);
  if (!profile) return;
  if (auto exported = profile_export_zip(store, *profile); !exported) {
    diag::err(exported.error());
    profile_notify_error("Erro ao exportar o profile: " + exported.error());
  }
}

void folder_open_handler(ProfileStore&, std::string_view payload) {
  auto path = payloads::parse_json_string(payload);
  if (!path) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(*path, ec)) return;
  // The desktop's default handler, given the path as one argument: nothing in it is read by a shell.
  (void)hub::handles::app_handle().open_with_default_handler(*path);
}

void profiles_import_handler(ProfileStore& store, std::string_view payload) {
  auto path = payloads::parse_json_string(payload);
  if (!path) return;
  auto imported = profile_import_zip(store, *path);
  if (!imported) {
    profile_notify_error("Erro ao importar o profile: " + imported.error());
    return;
  }
  const auto switching = profile_switch_lock(store);
  (void)profile_set_current(store, *imported, switching);
  misc::debouncer::debounce("profiles");
  profiles_emit_list(store);
  profiles_emit_current(store);
}

void profiles_import_gui_handler(ProfileStore& store, std::string_view payload) {
  if (!payloads::parse_json_unit(payload)) return;
  profile_import_dialog(store);
}

void profile_name_post_handler(ProfileStore& store, std::string_view payload) {
  auto request = payloads::parse_json_uuid_string_pair(payload);
  if (!request) return;
  auto profile = profile_get(store, request->first);
  if (!profile) return;
  if (has_no_visible_character(request->second)) {
    profile_notify_error("O nome do perfil não pode ficar vazio");
    profile_emit_name(*profile);  // every window back to the name it keeps
    return;
  }
  profile_set_name(*profile, std::move(request->second));
  misc::debouncer::debounce("current-profile");
  profile_emit_name(*profile);
  // The saver writes only the current profile; another one would keep its old name on disk for good.
  if (!is_current(store, profile->id)) (void)profile_save(store.profiles_folder, *profile);
}

void profile_name_req_handler(ProfileStore& store, std::string_view payload) {
  auto id = payloads::parse_json_uuid(payload);
  if (!id) return;
  if (auto profile = profile_get(store, *id)) profile_emit_name(*profile);
}

void profile_description_req_handler(ProfileStore& store, std::string_view payload) {
  auto id = payloads::parse_json_uuid(payload);
  if (!id) return;
  if (auto profile = profile_get(store, *id)) profile_emit_description(*profile);
}

void profile_description_post_handler(ProfileStore& store, std::string_view payload) {
  auto request = payloads::parse_json_uuid_string_pair(payload);
  if (!request) return;
  auto profile = profile_get(store, request->first);
  if (!profile) return;
  profile->description->set(std::move(request->second));
  misc::debouncer::debounce("current-profile");
  profile_emit_description(*profile);
  // The saver writes only the current profile; a failure here is printed.
  if (!is_current(store, profile->id)) (void)profile_save(store.profiles_folder, *profile);
}

void profiles_delete_handler(ProfileStore& store, std::string_view payload) {
  auto id = payloads::parse_json_uuid(payload);
  if (!id) return;
  auto removed = profile_delete(store, *id);
  if (!removed) return;
  misc::debouncer::debounce("profiles");
  profiles_emit_list(store);
  widgets::widgets_stop_type_tasks(removed->widgets);
}

void profiles_current_get_handler(ProfileStore& store, std::string_view payload) {
  if (!payloads::parse_json_unit(payload)) return;
  const auto switching = profile_switch_lock(store);  // never an id older than one a switch sent
  profiles_emit_current(store);
}

void profiles_current_post_handler(ProfileStore& store, std::string_view payload) {
  auto id = payloads::parse_json_uuid(payload);
  if (!id) return;
  const auto switching = profile_switch_lock(store);
  if (profile_set_current(store, *id, switching)) return;
  misc::debouncer::debounce("profiles");
  profiles_emit_current(store);
}

void profiles_create_handler(ProfileStore& store, std::string_view payload) {
  if (!payloads::parse_json_unit(payload)) return;
  if (!profile_create(store)) return;
  misc::debouncer::debounce("profiles");  // first: a page that sees the new list may exit at once
  profiles_emit_list(store);
}

void profiles_reorder_handler(ProfileStore& store, std::string_view payload) {
  auto indexes = payloads::parse_json_index_pair(payload);
  if (!indexes) return;
  if (!profile_reorder(store, indexes->first, indexes->second)) return;  // nothing moved, nothing sent
  misc::debouncer::debounce("profiles");
  profiles_emit_list(store);
}

void profiles_merge_handler(ProfileStore& store, std::string_view payload) {
  auto ids = payloads::parse_json_value(payload);
  if (!ids || !ids->is_array() || ids->size() != 2) return;
  std::optional<json::Uuid> first;
  std::optional<json::Uuid> second;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& element = (*ids)[i];
    if (!element.is_string()) return;
    auto id = json::Uuid::parse(element.get_ref<const std::string&>());
    if (!id) return;
    (i == 0 ? first : second) = *id;
  }
  if (!profile_merge(store, *first, *second)) return;
  misc::debouncer::debounce("profiles");
  profiles_emit_list(store);
}

void profiles_list_get_task(ProfileStore& store) {
  profiles_emit_list(store);
}

void profiles_register_listeners() {
  blocking(window_events::profiles::kDuplicatePost, profiles_duplicate_handler);
  blocking_unordered(window_events::profiles::kExportReq, profile_export_handler);
  blocking_unordered(window_events::profiles::kFolderOpen, folder_open_handler);
  blocking(window_events::profiles::kImportPost, profiles_import_handler);
  blocking_unordered(window_events::profiles::kImportGuiPost, profiles_import_gui_handler);
  blocking(window_events::profiles::kNamePost, profile_name_post_handler);
  blocking(window_events::profiles::kNameReq, profile_name_req_handler);
  blocking(window_events::profiles::kDescriptionReq, profile_description_req_handler);
  blocking(window_events::profiles::kDescriptionPost, profile_description_post_handler);
  blocking(window_events::profiles::kDeletePost, profiles_delete_handler);
  hub::listeners::listen_task_unit(window_events::profiles::kProfileListGet, payloads::parse_json_unit,
                                   []() -> rt::Task<void> {
                                     profiles_list_get_task(profile_store());
                                     co_return;
                                   });
  blocking(window_events::profiles::kCurrentGet, profiles_current_get_handler);
  blocking(window_events::profiles::kCurrentSet, profiles_current_post_handler);
  blocking(window_events::profiles::kCreateReq, profiles_create_handler);
  blocking(window_events::profiles::kReorderPost, profiles_reorder_handler);
  blocking(window_events::profiles::kMergePost, profiles_merge_handler);
}

}  // namespace vortiq::profile
