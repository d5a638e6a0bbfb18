#include "vortiq/profile/profile.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/folder_copy/folder_copy.hpp"
#include "vortiq/profile/profileupdate.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

namespace vortiq::profile {

namespace window_events = hub::window_events;

namespace fs = std::filesystem;
namespace rp = records::profile;

namespace {

// One save of a profile at a time: a later save cannot be overtaken by an earlier one still writing, so
// the file ends as the last snapshot taken. Locks are made on first use and kept (a few bytes per id).
std::shared_ptr<std::mutex> save_lock(const json::Uuid& id) {
  static std::mutex guard;
  static std::map<json::Uuid, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& held = locks[id];
  if (!held) held = std::make_shared<std::mutex>();
  return held;
}

// Folders of deleted profiles: a save that comes late (a debounced save, a switch away) must not make them
// again.
struct Retired {
  std::mutex guard;
  std::set<fs::path> folders;
};
Retired& retired() {
  static Retired r;
  return r;
}
bool is_retired(const fs::path& folder) {
  auto& r = retired();
  std::lock_guard lock(r.guard);
  return r.folders.contains(folder);
}

// Writes <dir>/config.json atomically. A profile that cannot be turned into JSON, or a file that cannot be
// written, leaves the file as it was and is printed.
expected<void, std::string> write_profile_file(const fs::path& dir, const Profile& profile) {
  // Each piece goes to the file as it is made.
  misc::atomic_file::AtomicWriter file(dir / "config.json");
  auto text = rp::write_profile_file_text(profile, [&](std::string_view piece) { file.append(piece); });
  std::string failure;
  if (!text) {
    failure = "cannot save profile " + profile.id.to_string() + ": " + text.error().text();
  } else if (auto written = file.commit(); !written) {
    failure = "cannot save profile " + profile.id.to_string() + ": " + written.error();
  }
  if (failure.empty()) return {};
  diag::err(failure);
  return unexpected(std::move(failure));
}

bool is_known_version(std::string_view v) {
  return v == "1.0.0" || v == "2.0.0" || v == "2.1.0";
}

}  // namespace

std::string profile_default_version() {
  return std::string(rp::current_profile_version);
}

fs::path profiles_folder() {
  return hub::handles::app_handle().app_data_dir() / "profiles";
}

fs::path profile_folder_path(const fs::path& folder, const Profile& profile) {
  return folder / profile.id.to_string();
}

fs::path profile_folder_path(const Profile& profile) {
  return profile_folder_path(profiles_folder(), profile);
}

Profile profile_clone(const Profile& profile) {
  return profile;
}

expected<Profile, std::string> profile_new(const fs::path& folder) {
  Profile p;
  p.id = json::Uuid::new_v4();
  auto staging = profile_staging_folder(folder, p.id.to_string());
  if (!staging) return unexpected(std::string("nao foi possivel criar o diretorio do profile"));
  p.name = std::make_shared<rp::SharedText>("New Profile");
  p.description = std::make_shared<rp::SharedText>();
  p.actions = records::action::actions_store_new();
  p.events = records::trigger::events_new();
  p.widgets = records::widget::widgets_store_new();
  p.version = profile_default_version();
  p.o_active = std::make_shared<rp::ProfileFlag>();
  (void)profile_publish(folder, *staging,
                        p);  // a failure is printed; the profile exists in memory all the same
  return p;
}

FolderLoad profile_load_folder_checked(const fs::path& folder, std::ostream& out, std::ostream& err) {
  FolderLoad result;
  const fs::path file = folder / "config.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (fs::exists(file, ec)) result.unknown_references = file.string() + " cannot be read";
    return result;
  }
  std::string text;
  {
    std::error_code size_error;
    const auto size = fs::file_size(file, size_error);
    if (!size_error) text.reserve(static_cast<std::size_t>(size));
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
      text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    result.unknown_references = file.string() + " cannot be read";
    return result;
  }
  // A file of the current form reads straight from its text; anything else (an older format to upgrade, a
  // repeated member, a text that does not read) goes through its parsed value, which gives the outcome.
  if (auto direct = rp::profile_from_current_text(text, err)) {
    result.profile = std::move(*direct);
    return result;
  }
  auto value = json::parse_value(text);
  if (!value) {
    result.damaged = true;
    result.unknown_references = file.string() + " is not a profile file";
    return result;
  }
  if (!(value->is_object() || value->is_null())) {
    result.unknown_references = file.string() + " is not a profile file";
    return result;
  }
  if (value->is_object()) {
    auto version = value->find("version");
    if (version != value->end() && !(version->is_string() && is_known_version(version->get<std::string>()))) {
      result.unknown_references = file.string() + " has a format this program does not know";
    }
  }
  if (auto upgraded = profile_upgrade_to_current(*value); !upgraded) {
    out << "profile update error " << upgraded.error() << '\n';
    result.unknown_references = file.string() + " does not read: " + upgraded.error();
    return result;
  }
  auto profile = rp::profile_from_value(std::move(*value), err);
  if (!profile) {
    const std::string reason = profile.error().text();
    out << "profile update error " << reason << '\n';
    result.unknown_references = file.string() + " does not read: " + reason;
    return result;
  }
  result.profile = std::move(*profile);
  return result;
}

std::optional<Profile> profile_load_folder(const fs::path& folder) {
  return std::move(profile_load_folder_checked(folder).profile);
}

expected<void, std::string> profile_save(const fs::path& folder, const Profile& profile) {
  const auto held = save_lock(profile.id);
  std::lock_guard lock(*held);
  const fs::path dir = profile_folder_path(folder, profile);
  if (is_retired(dir)) return {};  // the profile was deleted: there is nothing left to save it into
  (void)misc::atomic_file::create_private_folders(dir);  // a failure shows in the write below
  return write_profile_file(dir, profile);
}

expected<misc::atomic_file::TemporaryFolder, std::string> profile_staging_folder(const fs::path& folder,
                                                                                 std::string_view purpose) {
  if (auto made = misc::atomic_file::create_private_folders(folder); !made)
    return unexpected(made.error().text());
  auto staging = misc::atomic_file::TemporaryFolder::create(folder, purpose);
  if (!staging) return unexpected(staging.error().text());
  return std::move(*staging);
}

expected<void, std::string> profile_publish(const fs::path& folder,
                                            misc::atomic_file::TemporaryFolder& staging,
                                            const Profile& profile) {
  const auto held = save_lock(profile.id);
  std::lock_guard lock(*held);
  VQ_TRY_VOID(write_profile_file(staging.path(), profile));
  if (auto moved = staging.move_into_place(profile_folder_path(folder, profile)); !moved) {
    std::string failure = "cannot save profile " + profile.id.to_string() + ": " + moved.error().text();
    diag::err(failure);
    return unexpected(std::move(failure));
  }
  return {};
}

expected<void, std::string> profile_save_new(const fs::path& folder, const Profile& profile,
                                             const std::optional<fs::path>& content_from) {
  auto staging = profile_staging_folder(folder, profile.id.to_string());
  if (!staging) {
    diag::errf("cannot build the folder of profile %s: %s", profile.id.to_string().c_str(),
               staging.error().c_str());
    return profile_save(folder, profile);
  }
  if (content_from) {
    // Whatever else lies in the source folder comes along; a part that does not copy is left out.
    if (auto copied = misc::folder_copy::copy_folder_content(*content_from, staging->path()); !copied) {
      diag::errf("cannot copy %s: %s: %s", content_from->string().c_str(),
                 copied.error().path.string().c_str(), copied.error().code.message().c_str());
    }
  }
  return profile_publish(folder, *staging, profile);
}

expected<void, std::string> profile_save(const Profile& profile) {
  return profile_save(profiles_folder(), profile);
}

void profile_delete_folder(const fs::path& folder, const Profile& profile) {
  const auto held = save_lock(profile.id);
  std::lock_guard lock(*held);
  const fs::path dir = profile_folder_path(folder, profile);
  {
    auto& r = retired();
    std::lock_guard guard(r.guard);
    r.folders.insert(dir);
  }
  // Moved out of sight first: a removal cut short leaves nothing a start would take for a profile.
  (void)misc::atomic_file::remove_folder(dir);
}

void profile_delete_folder(const Profile& profile) {
  profile_delete_folder(profiles_folder(), profile);
}

void profile_set_name(const Profile& profile, std::string name) {
  profile.name->set(std::move(name));
}

void profile_emit_name(const Profile& profile) {
  hub::handles::publish(window_events::profiles::kNameOf.with(profile.id.to_string()), profile.name->get());
}

void profile_emit_description(const Profile& profile) {
  hub::handles::publish(window_events::profiles::kDescriptionOf.with(profile.id.to_string()),
                        profile.description->get());
}

}  // namespace vortiq::profile
