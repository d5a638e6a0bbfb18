// libFuzzer target: key names as steps, triggers and hotkey events carry them, bare and as JSON.
#include "fuzz_check.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/keys/keyname/keyname.hpp"
#include "vortiq/keys/keyname_json/keyname_json.hpp"

// Tries the same bytes as a bare key name and as a JSON list of keys; whatever reads must give
// back the same name or an equal list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::keys::keyname;
  using namespace vortiq::keys::keyname_json;
  using vortiq::fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The comparison is with the exact input, so a second spelling accepted for one key would stop
  // the run.
  if (auto key = key_from_name(text)) require(name(*key) == text, "a name found is the key's name");
  auto list = vortiq::json::from_text(text, read_key_list);
  if (!list) return 0;
  std::string written;
  vortiq::json::TextWriter w(written);
  write_key_list(w, *list);
  auto again = vortiq::json::from_text(written, read_key_list);
  require(again && *again == *list, "a key list reads back as written");
  return 0;
}
