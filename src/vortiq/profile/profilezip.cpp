#include "vortiq/profile/profilezip.hpp"

#include "vortiq/actions/action/action.hpp"
#include "vortiq/assets/assetimport.hpp"
#include "vortiq/assets/assetmanager.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/folder_copy/folder_copy.hpp"
#include "vortiq/platform/zip/write.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace vortiq::profile {

namespace window_events = hub::window_events;

namespace fs = std::filesystem;
using json::Uuid;

namespace {

std::string zip_error_text(const platform::zip::Error& error) {
  return error.message;
}

fs::path assets_folder_in_use() {
  if (auto* store = assets::asset_store())
    return store->read([](const assets::AssetManager& m) { return m.assets_folder; });
  return hub::handles::app_handle().app_data_dir() / "assets";
}

// Copies the content of `from` into `to` (made when missing), sub-folders to any depth. Links are not
// followed out of the folder: only what lies in it is copied. A full disk is told as such.
expected<void, std::string> copy_content(const fs::path& from, const fs::path& to) {
  auto copied = misc::folder_copy::copy_folder_content(from, to);
  if (!copied) {
    return unexpected("cannot copy " + from.string() + " to " + to.string() + ": " +
                      copied.error().path.string() + ": " + copied.error().code.message());
  }
  return {};
}

// The assets an import stored that the store did not hold before. A refused import takes them back:
// out of the store and their files deleted, unless something has taken a reference to one meanwhile.
class StoredByImport {
 public:
  StoredByImport() {
    if (auto* store = assets::asset_store()) {
      store->read([&](const assets::AssetManager& m) {
        for (const auto& [hash, asset] : m.asset_map) held_before_.insert(hash);
      });
    }
  }
  StoredByImport(const StoredByImport&) = delete;
  StoredByImport& operator=(const StoredByImport&) = delete;

  // Stores the file; false when it could not be read or copied.
  bool store(const fs::path& file) {
    auto stored = assets::asset_import_file(file);
    if (!stored) return false;
    if (!held_before_.contains(stored->hash())) added_.push_back(std::move(*stored));
    return true;
  }

  // Call once nothing this import made holds a reference to them any more.
  void take_back() {
    auto* store = assets::asset_store();
    if (!store) return;
    std::vector<assets::Asset> forgotten;
    store->write([&](assets::AssetManager& m) {
      for (const auto& asset : added_) {
        const auto held = m.asset_map.find(asset.hash());
        if (assets::asset_reference_count(asset) != 0 || held == m.asset_map.end() ||
            !(held->second == asset))
          continue;
        m.asset_map.erase(held);
        assets::asset_list_remove(m.asset_list, asset);
        forgotten.push_back(asset);
      }
    });
    added_.clear();
    for (const auto& asset : forgotten) assets::asset_delete_file(*store, asset);
  }

 private:
  std::unordered_set<std::string> held_before_;
  std::vector<assets::Asset> added_;
};

}  // namespace

void profile_notify_error(const std::string& text) {
  hub::handles::publish(window_events::pages::kNotify, nlohmann::json::array({text, {{"type", "error"}}}));
}

std::set<std::string> export_collect_assets(const Profile& profile) {
  std::set<std::string> ids;
  for (const auto& widget : records::widget::widgets_collect(profile.widgets))
    widgets::widget_asset_hashes(widget, ids);
  for (const auto& action : records::action::actions_list_ordered(profile.actions)) {
    auto used = actions::action::collect_sound_assets_step(action);
    ids.insert(used.begin(), used.end());
  }
  return ids;
}

expected<void, std::string> profile_export_zip_to(const Profile& profile, const fs::path& profiles_folder,
                                                  const fs::path& assets_folder,
                                                  const fs::path& destination) {
  const auto asset_ids = export_collect_assets(profile);
  auto text = records::profile::profile_to_file_text(profile);
  if (!text) return unexpected("the profile cannot be written: " + text.error().text());

  // Built in the profiles folder under a temporary name, so a start after a crash removes what is left.
  VQ_TRY(temp, profile_staging_folder(profiles_folder, "export"));
  const fs::path root = temp->path();
  const fs::path folder = profile_folder_path(profiles_folder, profile);
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return unexpected("the profile folder " + folder.string() + " does not exist");
  VQ_TRY_VOID(copy_content(folder, root));
  // The profile as it is now, not as its last save left it: recent edits go into the zip too.
  VQ_TRY_VOID(misc::atomic_file::write_file_atomic(root / "config.json", *text));
  fs::create_directories(root / "assets", ec);
  if (ec) return unexpected("cannot create " + (root / "assets").string() + ": " + ec.message());
  for (const auto& id : asset_ids) {
    const fs::path source = assets_folder / id;
    std::error_code exists_ec;
    if (!fs::exists(source, exists_ec)) continue;
    fs::copy_file(source, root / "assets" / id, fs::copy_options::overwrite_existing, ec);
    if (ec) return unexpected("cannot copy " + source.string() + ": " + ec.message());
  }
  if (auto zipped = platform::zip::write_zip_stored(root, destination); !zipped) {
    return unexpected("cannot write " + destination.string() + ": " + zip_error_text(zipped.error()));
  }
  return {};
}

fs::path export_zip_destination(const fs::path& chosen) {
  std::string name = chosen.filename().string();
  if (name.empty() || name == "." || name == "..") return chosen;  // no file name: the write says so
  while (name.size() > 1 && name.ends_with('.')) name.pop_back();
  constexpr std::string_view zip = ".zip";
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool ends_with_zip =
      name.size() > zip.size() &&
      std::equal(zip.begin(), zip.end(), name.end() - static_cast<std::ptrdiff_t>(zip.size()),
                 [&](char z, char c) { return z == lower(c); });
  return chosen.parent_path() / (ends_with_zip ? name : name + std::string(zip));
}

expected<void, std::string> profile_export_zip(const ProfileStore& store, const Profile& profile) {
  platform::framework::FileDialogOptions dialog;
  dialog.default_name = profile.name->get();
  dialog.filters.push_back({"Profile", {"zip"}});
  auto chosen = hub::handles::app_handle().platform().save_file(dialog);  // blocks this thread until answered
  if (!chosen || chosen->empty()) return {};
  return profile_export_zip_to(profile, store.profiles_folder, assets_folder_in_use(),
                               export_zip_destination(fs::path(*chosen)));
}

expected<Uuid, std::string> profile_import_zip(ProfileStore& store, const fs::path& zip,
                                               const ImportOptions& options) {
  std::error_code ec;
  if (!fs::is_regular_file(zip, ec)) return unexpected(std::string("isso nao é um arquivo"));
  // The new profile is built where the start-up scan does not look and moved into place only once it holds
  // its own id: an import cut short leaves nothing that a start lists, and its clean-up removes it.
  VQ_TRY(staging, profile_staging_folder(store.profiles_folder, "import"));
  const fs::path root = staging->path();

  auto extracted = platform::zip::extract_zip(zip, root, {.limits = options.limits});
  if (!extracted) return unexpected(zip_error_text(extracted.error()));
  if (!extracted->skipped.empty()) {
    // A name that leads outside, a link or a device: such a zip was not made by an export.
    return unexpected("o zip contém uma entrada que não pode ser importada: " + extracted->skipped.front());
  }

  // The profile is read before its assets are stored: those of a zip that is refused would stay in the
  // store, referred to by nothing, until the next start.
  auto profile = profile_load_folder(root);
  if (!profile) return unexpected(std::string("nao foi possivel carregar o profile"));
  const fs::path assets = root / "assets";
  StoredByImport stored;
  bool stored_any = false;
  for (fs::directory_iterator it(assets, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) stored_any |= stored.store(it->path());
  }
  fs::remove_all(assets, ec);
  // A refusal from here on gives back the assets this import stored, once the profile, which holds
  // references to them, is gone; the staging folder goes with this call.
  auto refuse = [&](std::string text) -> expected<Uuid, std::string> {
    profile.reset();
    stored.take_back();
    return unexpected(std::move(text));
  };
  if (stored_any) {
    // Read again now that they are stored, so that its references find them and count. The file has
    // loaded once already, so what it prints was printed then.
    profile.reset();
    std::ostream quiet(nullptr);
    profile = std::move(profile_load_folder_checked(root, quiet, quiet).profile);
    if (!profile) return refuse("nao foi possivel carregar o profile");
  }
  // Only the profile's own id changes; its actions, triggers and widgets keep theirs.
  profile->id = Uuid::new_v4();

  if (auto published = profile_publish(store.profiles_folder, *staging, *profile); !published) {
    return refuse(std::move(published).error());
  }
  const Uuid id = profile->id;
  profile_list_insert(store, std::move(*profile));
  return id;
}

void profile_import_dialog(ProfileStore& store) {
  platform::framework::FileDialogOptions dialog;
  dialog.filters.push_back({"Profile Zip", {"zip"}});
  auto chosen = hub::handles::app_handle().pick_file(dialog);  // blocks this thread until answered
  if (!chosen || chosen->empty()) return;
  std::error_code ec;
  if (!fs::exists(*chosen, ec)) return;
  auto imported = profile_import_zip(store, *chosen);
  if (!imported) {
    profile_notify_error("Erro ao importar o profile: " + imported.error());
    return;
  }
  profiles_emit_list(store);
}

}  // namespace vortiq::profile
