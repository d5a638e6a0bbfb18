// libFuzzer target: placeholders in a step's text, filled from the objects of an event. The input is the
// text, a NUL, then the JSON of the objects (an array of them).
#include "fuzz_check.hpp"
#include "vortiq/actions/textmacro/textmacro.hpp"
#include "vortiq/json/reader.hpp"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vortiq::actions::textmacro::expand_text_macros;
  using vortiq::fuzz::require;
  vortiq::fuzz::Input input(data, size);
  const std::string_view text = input.until('\0');
  auto parsed = vortiq::json::parse_value(input.rest());
  std::vector<vortiq::actions::textmacro::ObjectRef> objects;
  if (parsed && parsed->is_array()) {
    for (const auto& o : *parsed)
      if (o.is_object()) objects.emplace_back(o);
  }
  const std::string expanded = expand_text_macros(text, objects);
  if (text.find("${") == std::string_view::npos)
    require(expanded == text, "a text without placeholders stays");
  return 0;
}
