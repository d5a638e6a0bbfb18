// libFuzzer target: a trigger as a profile stores it or a page sends it.
#include "record_check.hpp"
#include "vortiq/records/trigger/trigger.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::records::trigger;
  vortiq::fuzz::check_record(std::string_view(reinterpret_cast<const char*>(data), size), deserialize_trigger,
                             [](const Trigger& t) { return std::optional(trigger_to_json_text(t)); });
  return 0;
}
