// libFuzzer target: an action as a profile stores it or a page sends it.
#include "record_check.hpp"
#include "vortiq/records/action/action.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::records::action;
  vortiq::fuzz::check_record(std::string_view(reinterpret_cast<const char*>(data), size), deserialize_action,
                             [](const Action& a) -> std::optional<std::string> {
                               auto value = serialize_action(a);
                               if (!value) return std::nullopt;
                               return value->dump();
                             });
  return 0;
}
