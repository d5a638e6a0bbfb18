// The leaf steps of an instruction tree. Each is read from an object (keys in any order, unknown keys
// skipped) or an array of its members in declaration order, and written in two forms: compact text in
// declaration order, and a JSON value whose keys come out sorted (32-bit floats widened exactly).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/keys/keyname/keyname.hpp"
#include "vortiq/records/asset_ref/asset_ref.hpp"

namespace vortiq::records::action {

using asset_ref::AssetRef;
using keys::keyname::KeyName;

struct CommandAction {
  std::string command;
  friend bool operator==(const CommandAction&, const CommandAction&) = default;
};

struct KeyboardAction {
  std::vector<KeyName> keys;  // pressed and released in this order; may repeat
  double duration = 0;        // seconds held
  friend bool operator==(const KeyboardAction&, const KeyboardAction&) = default;
};

struct SoundAction {
  AssetRef audio;
  float volume = 0;               // percent of the sound's own level; no range is enforced
  std::pair<float, float> cut{};  // kept and written back; playing does not use it
  friend bool operator==(const SoundAction&, const SoundAction&) = default;
};

struct WidgetAction {
  nlohmann::json event;  // interpreted by the widget it is applied to
  std::optional<json::Uuid> target;
  friend bool operator==(const WidgetAction&, const WidgetAction&) = default;
};

struct WebhookAction {
  std::string url;
  friend bool operator==(const WebhookAction&, const WebhookAction&) = default;
};

json::Result<CommandAction> deserialize_command_action(json::Reader& r);
json::Result<KeyboardAction> deserialize_keyboard_action(json::Reader& r);
// "audio" resolves its asset when read; a later failure gives the reference back.
json::Result<SoundAction> deserialize_sound_action(json::Reader& r);
// "target" may be left out of the object form (no target), not out of the array form.
json::Result<WidgetAction> deserialize_widget_action(json::Reader& r);
json::Result<WebhookAction> deserialize_webhook_action(json::Reader& r);

void write_command_action(json::TextWriter& w, const CommandAction& a);
void write_keyboard_action(json::TextWriter& w, const KeyboardAction& a);
void write_sound_action(json::TextWriter& w, const SoundAction& a);
void write_widget_action(json::TextWriter& w, const WidgetAction& a);
void write_webhook_action(json::TextWriter& w, const WebhookAction& a);

// The stored form, written as the JSON values below print (keys sorted, floats widened); a number that is not
// finite fails as it does in a value, leaving what was written incomplete.
json::Status write_stored_command_action(json::TextWriter& w, const CommandAction& a);
json::Status write_stored_keyboard_action(json::TextWriter& w, const KeyboardAction& a);
json::Status write_stored_sound_action(json::TextWriter& w, const SoundAction& a);
json::Status write_stored_widget_action(json::TextWriter& w, const WidgetAction& a);
json::Status write_stored_webhook_action(json::TextWriter& w, const WebhookAction& a);

// A value refuses a number that is not finite (the core's rule), so these can fail.
json::Result<nlohmann::json> serialize_command_action(const CommandAction& a);
json::Result<nlohmann::json> serialize_keyboard_action(const KeyboardAction& a);
json::Result<nlohmann::json> serialize_sound_action(const SoundAction& a);
json::Result<nlohmann::json> serialize_widget_action(const WidgetAction& a);
json::Result<nlohmann::json> serialize_webhook_action(const WebhookAction& a);

}  // namespace vortiq::records::action
