#include "vortiq/records/action/steps.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/keys/keyname_json/keyname_json.hpp"
#include "vortiq/records/action/value_object.hpp"

namespace vortiq::records::action {
namespace {

using detail::finish;

json::Result<std::pair<float, float>> read_cut(json::Reader& r) {
  auto t = json::read_tuple(r, "a tuple of size 2", json::read_f32, json::read_f32);
  if (!t) return json::fail(std::move(t).error());
  return std::pair<float, float>(std::get<0>(*t), std::get<1>(*t));
}

json::Result<std::optional<json::Uuid>> read_target(json::Reader& r) {
  return json::read_optional(r, json::read_uuid);
}

}  // namespace

json::Result<CommandAction> deserialize_command_action(json::Reader& r) {
  return json::read_struct(r, "CommandAction", CommandAction{},
                           json::required("command", &CommandAction::command));
}

json::Result<KeyboardAction> deserialize_keyboard_action(json::Reader& r) {
  return json::read_struct(r, "KeyboardAction", KeyboardAction{},
                           json::required("keys", &KeyboardAction::keys, keys::keyname_json::read_key_list),
                           json::required("duration", &KeyboardAction::duration));
}

json::Result<SoundAction> deserialize_sound_action(json::Reader& r) {
  return json::read_struct(r, "SoundAction", SoundAction{},
                           json::required("audio", &SoundAction::audio, asset_ref::deserialize_asset_ref),
                           json::required("volume", &SoundAction::volume),
                           json::required("cut", &SoundAction::cut, read_cut));
}

json::Result<WidgetAction> deserialize_widget_action(json::Reader& r) {
  return json::read_struct(r, "WidgetAction", WidgetAction{}, json::required("event", &WidgetAction::event),
                           json::optional("target", &WidgetAction::target, read_target));
}

json::Result<WebhookAction> deserialize_webhook_action(json::Reader& r) {
  return json::read_struct(r, "WebhookAction", WebhookAction{}, json::required("url", &WebhookAction::url));
}

void write_command_action(json::TextWriter& w, const CommandAction& a) {
  w.begin_object().key("command").string(a.command).end_object();
}

void write_keyboard_action(json::TextWriter& w, const KeyboardAction& a) {
  w.begin_object().key("keys");
  keys::keyname_json::write_key_list(w, a.keys);
  w.key("duration").f64(a.duration).end_object();
}

void write_sound_action(json::TextWriter& w, const SoundAction& a) {
  w.begin_object().key("audio");
  asset_ref::write_asset_ref(w, a.audio);
  w.key("volume").f32(a.volume);
  w.key("cut").begin_array().f32(a.cut.first).f32(a.cut.second).end_array();
  w.end_object();
}

void write_widget_action(json::TextWriter& w, const WidgetAction& a) {
  w.begin_object().key("event").value(a.event).key("target");
  if (a.target)
    w.uuid(*a.target);
  else
    w.null();
  w.end_object();
}

void write_webhook_action(json::TextWriter& w, const WebhookAction& a) {
  w.begin_object().key("url").string(a.url).end_object();
}

// The stored form holds no number, so nothing can fail: the same text as the plain writer's.
json::Status write_stored_command_action(json::TextWriter& w, const CommandAction& a) {
  write_command_action(w, a);
  return {};
}

json::Status write_stored_keyboard_action(json::TextWriter& w, const KeyboardAction& a) {
  w.begin_object().key("duration");
  VQ_TRY_VOID(json::write_finite_f64(w, a.duration));
  w.key("keys");
  keys::keyname_json::write_key_list(w, a.keys);
  w.end_object();
  return {};
}

json::Status write_stored_sound_action(json::TextWriter& w, const SoundAction& a) {
  w.begin_object().key("audio");
  asset_ref::write_stored_asset_ref(w, a.audio);
  w.key("cut").begin_array();
  VQ_TRY_VOID(json::write_widened_f32(w, a.cut.first));
  VQ_TRY_VOID(json::write_widened_f32(w, a.cut.second));
  w.end_array().key("volume");
  VQ_TRY_VOID(json::write_widened_f32(w, a.volume));
  w.end_object();
  return {};
}

// The stored form holds no number, so nothing can fail: the same text as the plain writer's.
json::Status write_stored_widget_action(json::TextWriter& w, const WidgetAction& a) {
  write_widget_action(w, a);
  return {};
}

// The stored form holds no number, so nothing can fail: the same text as the plain writer's.
json::Status write_stored_webhook_action(json::TextWriter& w, const WebhookAction& a) {
  write_webhook_action(w, a);
  return {};
}

json::Result<nlohmann::json> serialize_command_action(const CommandAction& a) {
  nlohmann::json o;
  json::json_put_string(o, "command", a.command);
  return o;
}

json::Result<nlohmann::json> serialize_keyboard_action(const KeyboardAction& a) {
  nlohmann::json o;
  auto s = keys::keyname_json::json_put_key_list(o, "keys", a.keys);
  if (s) s = json::json_put_f64(o, "duration", a.duration);
  return finish(std::move(o), std::move(s));
}

json::Result<nlohmann::json> serialize_sound_action(const SoundAction& a) {
  nlohmann::json o;
  asset_ref::json_put_asset_ref(o, "audio", a.audio);
  auto s = json::json_put_f32(o, "volume", a.volume);
  if (s) s = json::json_put_f32_pair(o, "cut", a.cut);
  return finish(std::move(o), std::move(s));
}

json::Result<nlohmann::json> serialize_widget_action(const WidgetAction& a) {
  nlohmann::json o;
  json::json_put_json_object(o, "event", a.event);
  json::json_put_optional_uuid(o, "target", a.target);
  return o;
}

json::Result<nlohmann::json> serialize_webhook_action(const WebhookAction& a) {
  nlohmann::json o;
  json::json_put_string(o, "url", a.url);
  return o;
}

}  // namespace vortiq::records::action
