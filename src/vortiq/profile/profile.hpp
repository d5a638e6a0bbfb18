// One profile on disk: the folder profiles/<id> under the data folder, holding its whole configuration in
// "config.json" (the form of its JSON value printed: every object's keys sorted, two-space indent). Loading
// upgrades older formats in memory first; saving writes the file atomically and one save of a profile at a
// time, so a file is always some complete save and two saves never mix.
#pragma once

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/base/expected.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/records/profile/profile.hpp"

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace vortiq::profile {

using records::profile::Profile;

// "2.1.0": the version of every profile this program makes and of a stored one without "version".
std::string profile_default_version();

// <data folder>/profiles, resolved through the application handle.
std::filesystem::path profiles_folder();
// <profiles folder>/<id in lower-case hyphenated form>; always from the id, never from where it was loaded.
std::filesystem::path profile_folder_path(const std::filesystem::path& profiles_folder,
                                          const Profile& profile);
std::filesystem::path profile_folder_path(const Profile& profile);

// A second view of the same profile: `id` and `version` are copied, everything else is shared.
Profile profile_clone(const Profile& profile);

// A new empty profile "New Profile" with a fresh id, its folder made and its file written. The error is
// "nao foi possivel criar o diretorio do profile" when its folder cannot be made.
expected<Profile, std::string> profile_new(const std::filesystem::path& profiles_folder);

// What loading one folder found.
struct FolderLoad {
  std::optional<Profile> profile;
  // Set when the folder holds a "config.json" that was not read whole (damaged, or a format this program
  // does not know): the references it holds are unknown, so unreferenced assets must be kept. Says why.
  std::optional<std::string> unknown_references;
  // The file is not JSON at all (a write cut short, for one).
  bool damaged = false;
};
// Reads <folder>/config.json, upgrading older formats; a file that does not read as a profile prints
// "profile update error <reason>" on `out`; broken list elements are skipped with a line on `err`. The
// file is only read.
FolderLoad profile_load_folder_checked(const std::filesystem::path& folder,
                                       std::ostream& out = diag::out_stream(),
                                       std::ostream& err = diag::err_stream());
std::optional<Profile> profile_load_folder(const std::filesystem::path& folder);

// Writes the profile's "config.json" (folder made when missing). A profile that cannot be turned into JSON,
// or a file that cannot be written, is a failure: its text is returned and printed on standard error.
expected<void, std::string> profile_save(const std::filesystem::path& profiles_folder,
                                         const Profile& profile);
expected<void, std::string> profile_save(const Profile& profile);

// A folder to build a new profile in, under the profiles folder but with a temporary name that the start-up
// scan never loads and its clean-up removes: a new profile is listed by no start until it is whole.
expected<misc::atomic_file::TemporaryFolder, std::string> profile_staging_folder(
    const std::filesystem::path& profiles_folder, std::string_view purpose);
// Writes the profile's "config.json" into `staging`, then moves the folder into place as the profile's own
// (never over an existing folder). Failures are printed and returned; the staging folder then stays the
// caller's, and goes with it.
expected<void, std::string> profile_publish(const std::filesystem::path& profiles_folder,
                                            misc::atomic_file::TemporaryFolder& staging,
                                            const Profile& profile);
// The folder of a profile that has none yet, built aside and moved into place whole: the content of
// `content_from` when given (a part that does not copy is printed and left out), then its "config.json".
expected<void, std::string> profile_save_new(
    const std::filesystem::path& profiles_folder, const Profile& profile,
    const std::optional<std::filesystem::path>& content_from = std::nullopt);

// Removes the profile's folder with its content; failures are ignored. A save of the profile that is still
// running is waited for, and later saves of it write nothing, so none can bring the folder back.
void profile_delete_folder(const std::filesystem::path& profiles_folder, const Profile& profile);
void profile_delete_folder(const Profile& profile);

void profile_set_name(const Profile& profile, std::string name);
// "profile::<id>::name" / "profile::<id>::description" with the text, through the main window.
void profile_emit_name(const Profile& profile);
void profile_emit_description(const Profile& profile);

}  // namespace vortiq::profile
