// libFuzzer target: a profile file and the profile list file. A profile read straight from its text must
// be the profile read through its parsed value, and each stored form reads back to itself.
#include "record_check.hpp"
#include "vortiq/records/profile/profile.hpp"

#include <ostream>

namespace {

using namespace vortiq::records::profile;

std::optional<std::string> file_text(const Profile& p) {
  auto text = profile_to_file_text(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> through_value(std::string_view text, std::ostream& sink) {
  auto value = vortiq::json::parse_value(text);
  if (!value) return std::nullopt;
  auto p = profile_from_value(std::move(*value), sink);
  if (!p) return std::nullopt;
  return file_text(*p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ostream sink(nullptr);  // the lines on left-out elements
  if (auto direct = profile_from_current_text(text, sink)) {
    const auto written = file_text(*direct);
    const auto by_value = through_value(text, sink);
    vortiq::fuzz::require(by_value.has_value(), "what reads from the text reads from its value");
    // Widgets without an id get a fresh one at every read: then two reads of the value differ as well.
    if (written != by_value && by_value == through_value(text, sink)) {
      vortiq::fuzz::require(false, "the text and its value give the same profile");
    }
  }
  vortiq::fuzz::check_record(
      text, [&](vortiq::json::Reader& r) { return deserialize_profile(r, sink); }, file_text);
  vortiq::fuzz::check_record(text, deserialize_profiles_config, [](const ProfilesConfig& c) {
    return std::optional(profiles_config_to_file_text(c));
  });
  return 0;
}
