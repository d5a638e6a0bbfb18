#include "vortiq/records/profile/profile.hpp"

#include <sstream>

#include "vortiq/json/read.hpp"
#include "vortiq/json/stored_list.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::profile {
namespace {

json::Result<std::shared_ptr<SharedText>> read_shared_text(json::Reader& r) {
  auto s = json::read_string(r);
  if (!s) return json::fail(std::move(s).error());
  return std::make_shared<SharedText>(std::move(*s));
}

// Lines of left-out elements go to the stream of their list; `has_version` learns whether "version" was
// given (as a string).
struct ListErrors {
  std::ostream& actions;
  std::ostream& events;
  std::ostream& widgets;
};

json::Result<Profile> read_profile(json::Reader& r, ListErrors err, bool* has_version) {
  Profile init;
  init.o_active = std::make_shared<ProfileFlag>();
  return json::read_struct(
      r, "Profile", std::move(init), json::required("name", &Profile::name, read_shared_text),
      json::required("description", &Profile::description, read_shared_text),
      json::required("id", &Profile::id),
      json::defaulted("actions", &Profile::actions,
                      [&](json::Reader& list) { return action::deserialize_actions(list, err.actions); }),
      json::defaulted("events", &Profile::events,
                      [&](json::Reader& list) { return trigger::deserialize_events(list, err.events); }),
      json::defaulted("widgets", &Profile::widgets,
                      [&](json::Reader& list) { return widget::deserialize_widgets(list, err.widgets); }),
      json::defaulted("version", &Profile::version, [&](json::Reader& v) {
        auto s = json::read_string(v);
        if (s && has_version) *has_version = true;
        return s;
      }));
}

}  // namespace

json::Result<Profile> deserialize_profile(json::Reader& r, std::ostream& err) {
  return read_profile(r, ListErrors{err, err, err}, nullptr);
}

json::Result<Profile> profile_from_value(nlohmann::json&& value, std::ostream& err) {
  return json::from_value(std::move(value), [&](json::Reader& r) { return deserialize_profile(r, err); });
}

std::optional<Profile> profile_from_current_text(std::string_view text, std::ostream& err) {
  json::TextReader text_reader(text);
  json::detail::ParsedLikeTextReader r(text_reader);
  if (auto k = r.peek(); !k || *k != json::Kind::object) return std::nullopt;
  // Lines of elements left out are written only if this reading stands, in the order the parsed value's
  // sorted members give them whatever the order in the text.
  std::ostringstream actions_err, events_err, widgets_err;
  bool has_version = false;
  auto p = read_profile(r, ListErrors{actions_err, events_err, widgets_err}, &has_version);
  if (!p || !text_reader.finish() || !has_version || p->version != current_profile_version)
    return std::nullopt;
  if (const std::string lines = actions_err.str() + events_err.str() + widgets_err.str(); !lines.empty())
    err << lines;
  return std::move(*p);
}

void json_put_locked_string(nlohmann::json& obj, std::string_view key, const SharedText& text) {
  json::json_put_string(obj, key, text.get());
}

json::Result<nlohmann::json> serialize_profile(const Profile& p) {
  // The first member that cannot be written abandons the whole profile.
  nlohmann::json obj = nlohmann::json::object();
  json_put_locked_string(obj, "name", *p.name);
  json_put_locked_string(obj, "description", *p.description);
  json::json_put_uuid(obj, "id", p.id);
  json::json_put_string(obj, "version", p.version);
  json::Status s = action::json_put_actions(obj, "actions", p.actions);
  if (s) s = trigger::json_put_events(obj, "events", p.events);
  if (s) s = widget::json_put_widgets(obj, "widgets", p.widgets);
  if (!s) return json::fail(std::move(s).error());
  return obj;
}

namespace {

// Straight from the records, in the sorted key order of the profile's value, each member read as
// serialize_profile reads it: name, description, then the lists. `between` runs between records.
json::Status write_profile_text(const Profile& p, std::string& out, const std::function<void()>& between) {
  const std::string name = p.name->get();
  const std::string description = p.description->get();
  json::TextWriter w(out, json::Style::pretty);
  w.begin_object().key("actions");
  VQ_TRY_VOID(action::write_stored_actions(w, p.actions, between));
  w.key("description").string(description).key("events");
  trigger::write_stored_events(w, p.events, between);
  w.key("id").uuid(p.id).key("name").string(name).key("version").string(p.version).key("widgets");
  VQ_TRY_VOID(widget::write_stored_widgets(w, p.widgets));
  w.end_object();
  return {};
}

}  // namespace

json::Result<std::string> profile_to_file_text(const Profile& p) {
  std::string out;
  if (auto s = write_profile_text(p, out, {}); !s) return json::fail(std::move(s).error());
  return out;
}

json::Status write_profile_file_text(const Profile& p, const std::function<void(std::string_view)>& put) {
  // Small enough to stay in the processor's cache between being written and being handed on.
  constexpr std::size_t piece = 256 * 1024;
  std::string out;
  out.reserve(piece + piece / 2);
  const auto between = [&] {
    if (out.size() < piece) return;
    put(out);
    out.clear();
  };
  VQ_TRY_VOID(write_profile_text(p, out, between));
  put(out);
  return {};
}

json::Result<ProfilesConfig> deserialize_profiles_config(json::Reader& r) {
  return json::read_struct(r, "Config", ProfilesConfig{}, json::required("current", &ProfilesConfig::current),
                           json::required("items", &ProfilesConfig::items));
}

nlohmann::json serialize_profiles_config(const ProfilesConfig& c) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_uuid(obj, "current", c.current);
  json::json_put_uuid_list(obj, "items", c.items);
  return obj;
}

std::string profiles_config_to_file_text(const ProfilesConfig& c) {
  return json::dump(serialize_profiles_config(c), json::Style::pretty);
}

}  // namespace vortiq::records::profile
