// libFuzzer target: an overlay widget as a profile stores it or a page sends it.
#include "record_check.hpp"
#include "vortiq/records/widget/widget.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::records::widget;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vortiq::fuzz::check_record(text, deserialize_widget,
                             [](const Widget& w) { return std::optional(widget_to_json_text(w)); });
  (void)deserialize_widget_text(text);
  return 0;
}
