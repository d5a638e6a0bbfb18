// Debian package files as the self-update receives them: what a package says it is (its control file),
// the Debian ordering of versions, and the check that a downloaded file is a newer package of this program
// for this machine before anything installs it.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vortiq::platform::debpackage {

// A package's name, version and architecture, as its control file gives them (or as the program is).
struct Identity {
  std::string package;
  std::string version;
  std::string architecture;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// The running program: its package name, its version and the Debian name of the architecture it was
// built for ("amd64", "arm64", ...).
Identity this_program();

// The control fields of a package file: an ar archive that starts with "debian-binary" (format 2.x) and
// holds control.tar (plain, .gz, .xz or .zst) with its "control" file, and a data.tar. The error says, in
// the program's words, what the file lacks.
expected<Identity, std::string> read_control(const std::filesystem::path& file);

// The text has Debian's version syntax: [epoch:]upstream[-revision], the epoch digits, the upstream part
// letters, digits and ".+~" (and "-" or ":" where a revision or an epoch makes them unambiguous), the
// revision letters, digits and ".+~"; no part that is there may be empty.
bool is_valid_version(std::string_view text);

// Debian's version ordering ([epoch:]upstream[-revision], "~" before anything): <0, 0 or >0.
int compare_versions(std::string_view a, std::string_view b);

// `file` is a package of `running`'s name for its architecture with a newer version; otherwise the error
// tells which of these it is not.
expected<Identity, std::string> check_update_package(const std::filesystem::path& file,
                                                     const Identity& running);

}  // namespace vortiq::platform::debpackage
