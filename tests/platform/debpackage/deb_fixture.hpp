// Debian package files made in memory, whole or with one part wrong, for the tests of their readers.
#pragma once

#include <string>

namespace vortiq::testing {

struct DebFixture {
  std::string package = "vortiq";
  std::string version = "99.0.0";
  std::string architecture = {};  // empty: the machine's own
  std::string format = "2.0\n";   // the "debian-binary" member
  std::string control_member = "control.tar.gz";
  bool has_data = true;
  bool format_first = true;  // "debian-binary" leads the archive
};

// The package's control file for the fixture's fields.
std::string deb_control_text(const DebFixture& fixture);
// The bytes of the .deb file.
std::string deb_bytes(const DebFixture& fixture);

}  // namespace vortiq::testing
