// A profile as one zip file: its folder's content at the root (with "config.json" as the profile is in
// memory) and, under "assets/", each stored file it uses, named by its id. Importing stores those files again
// by content and loads the profile under a new id. Both work in a fresh temporary folder that is removed
// when they end, whatever the outcome.
#pragma once

#include "vortiq/platform/zip/extract.hpp"
#include "vortiq/profile/profiles.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace vortiq::profile {

// The ids of the stored assets the profile uses: its widgets' set-up assets, its actions' icons and sounds.
std::set<std::string> export_collect_assets(const Profile& profile);

// Writes the zip of `profile` to `destination`, taking its folder from `profiles_folder` and the asset
// files from `assets_folder`. The zip appears whole or not at all: a failure leaves nothing at
// `destination` (an older file there stays) and says why.
expected<void, std::string> profile_export_zip_to(const Profile& profile,
                                                  const std::filesystem::path& profiles_folder,
                                                  const std::filesystem::path& assets_folder,
                                                  const std::filesystem::path& destination);

// Where an export answered with `chosen` writes: the dialog does not add the extension, and a zip named
// without it is not listed by the import's "zip" filter. A name that does not end with ".zip", in any
// case, gets it ("Principal", "Mr.Bean", "v1.2beta", "a." once its trailing dot is dropped).
std::filesystem::path export_zip_destination(const std::filesystem::path& chosen);

// Asks for the destination in a save dialog and writes the zip; a cancelled dialog is success.
expected<void, std::string> profile_export_zip(const ProfileStore& store, const Profile& profile);

struct ImportOptions {
  platform::zip::Limits limits = {};  // past these the zip counts as hostile and is refused
};

// Imports the zip as a new profile listed at the end (not made current). Refused, with nothing left behind:
// a path that is no file ("isso nao é um arquivo"); a zip that does not read, holds an entry that could lead
// outside its folder or is no plain file or folder, or unpacks past the limits; a profile that does not
// load ("nao foi possivel carregar o profile") or cannot be saved. Files under "assets/" are stored by their
// content whatever their names, only once the profile has loaded (a refused zip stores none); the profile
// is then read again so that its references find them.
expected<json::Uuid, std::string> profile_import_zip(ProfileStore& store, const std::filesystem::path& zip,
                                                     const ImportOptions& options = {});

// Tells the user of a failure: "notification::notify" [text, {"type": "error"}].
void profile_notify_error(const std::string& text);

// Asks for a zip in an open dialog and imports it; the new profile is listed, not made current.
void profile_import_dialog(ProfileStore& store);

}  // namespace vortiq::profile
