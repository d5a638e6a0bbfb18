// libFuzzer target: an integration's manifest, its deploy record and the store's entry for it. The first
// byte picks which.
#include "record_check.hpp"
#include "vortiq/records/integration/integration.hpp"

// The first byte modulo 3 picks the reader for the remaining text: 0 takes a manifest and 1 a
// deploy record through check_record's write and read back, while 2 only reads a store entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::records::integration;
  vortiq::fuzz::Input input(data, size);
  // An empty input gives 0 here, so the manifest reader gets empty text.
  const auto which = input.byte() % 3;
  const std::string_view text = input.rest();
  if (which == 0) {
    vortiq::fuzz::check_record(text, deserialize_manifest,
                               [](const Manifest& m) { return std::optional(manifest_to_json_text(m)); });
  } else if (which == 1) {
    vortiq::fuzz::check_record(text, deserialize_deploy_config,
                               [](const DeployConfig& d) -> std::optional<std::string> {
                                 auto written = deploy_config_to_json_text(d, vortiq::json::Style::pretty);
                                 // A record that can't be written ends check_record quietly.
                                 if (!written) return std::nullopt;
                                 return std::move(*written);
                               });
  } else {
    (void)vortiq::json::from_text(text, deserialize_integration_data);
  }
  return 0;
}
