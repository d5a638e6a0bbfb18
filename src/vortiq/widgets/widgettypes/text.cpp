#include "vortiq/actions/textmacro/textmacro.hpp"
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets::widgettypes::text {

std::optional<Json> apply(const Json& event, const RunContext& run) {
  auto text = read_text(event, "text");
  if (!text) return std::nullopt;
  // Unlike the command and web-hook steps, the text widget looks in the event object first.
  static const Json empty = Json::object();
  const Json& payload = run.payload ? *run.payload : empty;
  const Json& item = run.item ? *run.item : empty;
  auto expanded = actions::textmacro::expand_text_macros(*text, {std::cref(payload), std::cref(item)});
  auto out = *image::apply(event);
  out["text"] = std::move(expanded);
  return out;
}

}  // namespace vortiq::widgets::widgettypes::text
