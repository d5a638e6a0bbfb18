/*
 * Reads and writes lists of gifts. Reading goes from the list to deserialize_gift and on to the
 * field readers for the URL and the path, with the first failure handed back up through the
 * Results. Writing appends gift after gift to one string, which is returned only when all of them
 * could be written.
 */
#include "vortiq/records/gift/gift.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/records/path_text/path_text.hpp"

namespace vortiq::records::gift {
namespace {

json::Result<IconUrl> read_icon_url(json::Reader& r) {
  auto text = json::read_string(r, "a string representing an URL");
  if (!text) return json::fail(std::move(text).error());
  auto url = IconUrl::parse(*text);
  // IconUrl::parse reports plain text; r.error turns it into an error of the reader, so a bad URL
  // fails the way any other bad member does.
  if (!url) return json::fail(r.error(std::move(url).error()));
  return std::move(*url);
}

json::Result<std::filesystem::path> read_path(json::Reader& r) {
  auto text = json::read_string(r, "path string");
  if (!text) return json::fail(std::move(text).error());
  return std::filesystem::path(std::move(*text));
}

json::Result<std::optional<std::filesystem::path>> read_icon_path(json::Reader& r) {
  return json::read_optional(r, read_path);
}

json::Status write_gift(json::TextWriter& w, const Gift& g) {
  // The path is converted before the object is opened, since this is the one step that can fail
  // and a failure then leaves no half-written gift behind.
  std::optional<std::string> path;
  if (g.icon_path) {
    auto text = path_text::path_to_text(*g.icon_path);
    if (!text) return json::fail(std::move(text).error());
    path = std::move(*text);
  }
  w.begin_object();
  w.key("name").string(g.name);
  w.key("id").string(g.id);
  w.key("icon_url").string(g.icon_url.text());
  w.key("diamonds").u64(g.diamonds);
  w.key("icon_path");
  if (path)
    w.string(*path);
  else
    w.null();
  w.end_object();
  return {};
}

}  // namespace

json::Result<Gift> deserialize_gift(json::Reader& r) {
  return json::read_struct(
      r, "Gift", Gift{}, json::required("name", &Gift::name), json::required("id", &Gift::id),
      json::required("icon_url", &Gift::icon_url, read_icon_url), json::required("diamonds", &Gift::diamonds),
      json::optional("icon_path", &Gift::icon_path, read_icon_path));
}

json::Result<std::vector<Gift>> deserialize_gift_list(json::Reader& r) {
  return json::read_list(r, deserialize_gift);
}

json::Result<std::string> gift_to_json_text(std::span<const Gift> gifts, json::Style style) {
  std::string out;
  json::TextWriter w(out, style);
  w.begin_array();
  for (const auto& g : gifts)
    if (auto s = write_gift(w, g); !s) return json::fail(std::move(s).error());
  w.end_array();
  return out;
}

}  // namespace vortiq::records::gift
